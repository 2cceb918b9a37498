#pragma once
// The seven shared states. Each but `BanderaCierre` carries its own lock; a
// code path holds at most one of them at a time, for a short piece of work,
// and never across a wait or a call into code that locks another.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/actualizador/actualizacion.h"
#include "platform/procesos/procesos.h"
#include "platform/shell/app.h"

namespace tolvenar {

using actualizador::Actualizacion;

// A value behind its own lock. `con` is the only way in, so the lock is held
// exactly for the piece of work the caller hands it.
template <class T>
class Cerrojo {
 public:
  Cerrojo() = default;
  explicit Cerrojo(T inicial) : valor_(std::move(inicial)) {}

  template <class F>
  decltype(auto) con(F&& trabajo) {
    std::lock_guard cerrojo(mutex_);
    return std::forward<F>(trabajo)(valor_);
  }

 private:
  std::mutex mutex_;
  T valor_{};
};

struct ProcesoSidecar {
  std::string nombre;
  std::optional<procesos::Hijo> hijo;  // taken out when the program kills the child
  uint32_t pid = 0;
};

struct ProgresoDescarga {
  uint64_t recibido = 0;
  std::optional<uint64_t> total;
  bool terminado = false;
  uint8_t intento = 0;
};

struct DescargaGuardada {
  Actualizacion actualizacion;
  std::vector<unsigned char> instalador;
};

using Instante = std::chrono::steady_clock::time_point;

struct ListaSidecars { Cerrojo<std::vector<ProcesoSidecar>> lista; };
struct BanderaCierre { std::atomic<bool> activa{false}; };
// Keyed by the constant names of the sidecar table, held without copying.
struct HistorialCaidas { Cerrojo<std::unordered_map<std::string_view, std::vector<Instante>>> caidas; };
struct ActualizacionDisponible { Cerrojo<std::optional<Actualizacion>> valor; };
struct ActualizacionDescargada { Cerrojo<std::optional<DescargaGuardada>> valor; };
struct DescargaEnCurso { Cerrojo<bool> valor; };
struct ProgresoDescargaEstado { Cerrojo<ProgresoDescarga> valor; };

// The command-argument keys under which the shell hands the states to the
// page commands.
inline constexpr std::string_view CLAVE_DISPONIBLE = "disponible";
inline constexpr std::string_view CLAVE_ESTADO_DISPONIBLE = "estadoDisponible";
inline constexpr std::string_view CLAVE_DESCARGADA = "descargada";
inline constexpr std::string_view CLAVE_ESTADO_DESCARGADA = "estadoDescargada";
inline constexpr std::string_view CLAVE_EN_CURSO = "enCurso";
inline constexpr std::string_view CLAVE_PROGRESO = "progreso";

// Creates the seven states, each at its initial value, in the order the
// setup step gives them to the shell.
void gestionar_estados_compartidos(const shell::App& app);

}  // namespace tolvenar

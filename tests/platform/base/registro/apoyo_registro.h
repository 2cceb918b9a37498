#pragma once
// Helpers of the log tests: a captured standard stream, a clock the test
// drives, the settings of a log folder and a look at what it holds.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "apoyo/apoyo.h"
#include "apoyo/captura.h"
#include "platform/base/registro/registro.h"
#include "platform/base/registro/rotacion.h"
#include "platform/base/registro/sistema.h"

namespace tolvenar::pruebas {

namespace fs = std::filesystem;

// Long enough for standard output's thread to be scheduled on a loaded
// machine; the wait ends as soon as the queue is written.
inline constexpr std::chrono::seconds PLAZO_SALIDA{120};

// A standard stream captured (apoyo/captura.h) the way the log needs it:
// standard output is written by the facility's own thread, so what it
// queued goes out before the stream changes hands and before a test reads it.
class CapturaRegistro : public CapturaFd {
 public:
  explicit CapturaRegistro(int fd) : CapturaFd(fd, [] { (void)registro::vaciar_salida(PLAZO_SALIDA); }) {}
};

// A clock that stands still, or moves one second on every reading, so that
// rotations get the names a test expects; and a monotonic one that moves
// only when the test moves it, for the waits between rotation attempts.
struct RelojPrueba {
  std::atomic<std::time_t> ahora;
  std::atomic<bool> avanza{false};
  std::atomic<int64_t> monotono_ms{0};
  std::time_t leer() { return avanza ? ahora.fetch_add(1) : ahora.load(); }
  std::chrono::steady_clock::time_point leer_monotono() const {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(monotono_ms.load()));
  }
  void pasar(std::chrono::milliseconds tiempo) { monotono_ms += tiempo.count(); }
};

// 2026-03-01 18:04:09 in local time.
inline std::time_t momento_fijo() {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 1;
  t.tm_hour = 18;
  t.tm_min = 4;
  t.tm_sec = 9;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

inline std::string nombre_en(std::time_t cuando, const std::string& base = "Tolvenar") {
  std::tm local{};
  ::localtime_r(&cuando, &local);
  return registro::nombre_rotado(base, local);
}

inline registro::Sistema sistema_con_reloj(std::shared_ptr<RelojPrueba> reloj) {
  auto so = registro::sistema_real();
  so.reloj = [reloj] { return reloj->leer(); };
  so.reloj_monotono = [reloj] { return reloj->leer_monotono(); };
  return so;
}

inline registro::Ajustes ajustes_en(const fs::path& carpeta, uint64_t maximo, size_t conservados,
                                    registro::Nivel nivel = registro::Nivel::Info) {
  return registro::Ajustes{
      .nivel = nivel,
      .archivo = {.carpeta = carpeta, .nombre_base = "Tolvenar", .tamano_maximo = maximo, .conservados = conservados}};
}

// The names in a folder, sorted.
inline std::vector<std::string> nombres_en(const fs::path& carpeta) {
  std::vector<std::string> nombres;
  for (const auto& e : fs::directory_iterator(carpeta)) nombres.push_back(e.path().filename().string());
  std::sort(nombres.begin(), nombres.end());
  return nombres;
}

// The rotated files of "Tolvenar" in a folder, oldest first.
inline std::vector<std::string> rotados_en(const fs::path& carpeta) {
  std::vector<std::string> rotados;
  for (const auto& n : nombres_en(carpeta)) {
    if (registro::sello_de_rotado("Tolvenar", n)) rotados.push_back(n);
  }
  return rotados;
}

// Every file that the rotation of "Tolvenar" made, ".bak" ones included,
// oldest first: what counts towards the files kept.
inline std::vector<std::string> todos_los_rotados_en(const fs::path& carpeta) {
  std::vector<std::pair<registro::PuestoRotado, std::string>> rotados;
  for (const auto& n : nombres_en(carpeta)) {
    if (auto p = registro::puesto_de_rotado("Tolvenar", n)) rotados.emplace_back(*p, n);
  }
  std::sort(rotados.begin(), rotados.end());
  std::vector<std::string> nombres;
  for (auto& [p, n] : rotados) nombres.push_back(n);
  return nombres;
}

// Closes the file target at scope exit, before the temporary folder goes.
struct ArchivoInstalado {
  ~ArchivoInstalado() { registro::quitar_archivo(); }
};

}  // namespace tolvenar::pruebas

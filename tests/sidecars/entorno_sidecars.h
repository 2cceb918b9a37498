#pragma once
// What the sidecar tests share: the records the program logged, an
// application handle with its own data folder and resource folder, and a
// clean-up that leaves no child and no pending restart behind.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "apoyo/apoyo.h"
#include "common/estados.h"
#include "platform/base/registro/registro.h"
#include "platform/shell/app.h"

namespace tolvenar::pruebas {

struct Registro {
  registro::Nivel nivel;
  std::string mensaje;
};

// Every record of the target "app_lib" logged while it lives. `al_registrar`
// runs inside the logger, on the thread that logged: a test uses it to act
// at an exact point of the supervisor's path. It must not log.
class Registros {
 public:
  explicit Registros(std::function<void(std::string_view)> al_registrar = {});
  ~Registros();
  Registros(const Registros&) = delete;
  Registros& operator=(const Registros&) = delete;

  [[nodiscard]] std::vector<Registro> todos() const;
  [[nodiscard]] std::vector<std::string> mensajes() const;
  [[nodiscard]] size_t contar(std::string_view mensaje) const;
  [[nodiscard]] size_t contar(registro::Nivel nivel, std::string_view mensaje) const;
  [[nodiscard]] size_t contar_con_prefijo(std::string_view prefijo) const;
  [[nodiscard]] bool esperar(std::string_view mensaje, size_t veces = 1,
                             std::chrono::milliseconds limite = std::chrono::seconds(20)) const;
  [[nodiscard]] bool esperar_prefijo(std::string_view prefijo, size_t veces = 1,
                                     std::chrono::milliseconds limite = std::chrono::seconds(20)) const;
  // The pids of every "Proceso {} iniciado (pid {})." record, in order.
  [[nodiscard]] std::vector<uint32_t> pids_iniciados(std::string_view nombre) const;

 private:
  mutable std::mutex mutex_;
  std::vector<Registro> registros_;
  std::function<void(std::string_view)> al_registrar_;
  int id_ = 0;
};

// A fresh data folder for each test (its own identifier under one
// XDG_DATA_HOME set once per process, before any worker reads it).
struct OpcionesApp {
  std::optional<std::filesystem::path> recursos;  // none: the folder of the test program
  bool con_lista = true;
  bool con_bandera = true;
  bool con_historial = true;
};

[[nodiscard]] shell::App crear_app_de_prueba(const OpcionesApp& opciones);

// The records currently listed, as (name, pid).
[[nodiscard]] std::vector<std::pair<std::string, uint32_t>> listados(const shell::App& app);

// Whether a process with this pid still exists (zombies count as gone only
// once reaped, which the facility's waiter does).
[[nodiscard]] bool proceso_vivo(uint32_t pid);

// Stops everything a test started: sets the stop flag (so no supervisor
// restarts anything), kills every listed child and every process group whose
// leader was logged as started, waits for the list to empty and for any
// restart pause to run out.
void limpiar_sidecars(const shell::App& app, const Registros& registros,
                      std::chrono::milliseconds pausa_pendiente = std::chrono::milliseconds(0));

// A script that crashes (exit 3) on its first `caidas` starts and then stays
// alive until its standard input closes. Each start appends its pid to the
// file "arranques-<script>" in TOLVENAR_DATOS.
[[nodiscard]] std::string script_que_cae(int caidas);

// The pids that a script_que_cae saved as `script` recorded for `app`.
[[nodiscard]] std::vector<uint32_t> arranques_registrados(const shell::App& app, std::string_view script);

}  // namespace tolvenar::pruebas

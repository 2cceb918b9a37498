#pragma once
// Application handles for the tests: an identifier (and so a data folder)
// of their own, the states the code under test uses, and exits recorded
// instead of ending the test program.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/app.h"

namespace tolvenar::pruebas {

struct OpcionesApp {
  // None: a fresh one per application, under a HOME and an XDG_DATA_HOME set
  // once per test program, before any worker reads the environment. A test
  // that names its own sets those itself.
  std::optional<std::string> identificador{};
  // None: the folder of the test program, where the build put the companions.
  std::optional<std::filesystem::path> recursos{};
  bool con_lista = true;
  bool con_bandera = true;
  bool con_historial = true;
  bool estados_update = false;  // the available, downloaded, in-progress and progress states
};

[[nodiscard]] shell::App crear_app_de_prueba(const OpcionesApp& opciones = {});

// "dev.kovaltis.tolvenar.prueba-<pid>-<n>", never the same twice in a process.
[[nodiscard]] std::string identificador_nuevo();

// Inline, with the shell's header alone: the Qt test programs record the
// exits of their shell without the states above.
struct SalidasRegistradas {
  std::mutex mutex;
  std::vector<int> codigos;
};

// From here the exits of `app` are recorded. The record lives in the app's
// states, so a task that outlives its test still finds it.
inline void registrar_salidas(const shell::App& app) {
  app.gestionar<SalidasRegistradas>();
  // Exits come from the event loop's thread or a worker; both are recorded.
  app.datos().al_salir = [registradas = app.estado<SalidasRegistradas>()](int codigo) {
    std::lock_guard cerrojo(registradas->mutex);
    registradas->codigos.push_back(codigo);
  };
}

// The exit codes recorded so far, oldest first.
[[nodiscard]] inline std::vector<int> salidas(const shell::App& app) {
  auto registradas = app.estado<SalidasRegistradas>();
  if (!registradas) return {};
  std::lock_guard cerrojo(registradas->mutex);
  return registradas->codigos;
}

inline void olvidar_salidas(const shell::App& app) {
  if (auto registradas = app.estado<SalidasRegistradas>()) {
    std::lock_guard cerrojo(registradas->mutex);
    registradas->codigos.clear();
  }
}

}  // namespace tolvenar::pruebas

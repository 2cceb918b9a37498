#pragma once
// The application handle: what background tasks and callbacks hold to reach
// the shell. It is Qt-free so that the supervisor and the update service can
// be built and tested without an event loop; the Qt shell fills in the hooks.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/estados.h"

namespace tolvenar::shell {

struct IdentidadApp {
  std::string identificador;      // dev.kovaltis.tolvenar: names folders and the instance guard
  std::string nombre_producto;    // Tolvenar: names the log file
  // Set only where the program must run its children from another folder
  // (tests); otherwise the folder of the running executable.
  std::optional<std::filesystem::path> carpeta_recursos;
};

struct DatosApp;
// The Qt side's own record (qt/shell_qt.h), known here by name only.
struct ShellQt;

class App {
 public:
  explicit App(std::shared_ptr<DatosApp> datos);

  template <class T, class... Args>
  bool gestionar(Args&&... args) const {
    return estados().template gestionar<T>(std::forward<Args>(args)...);
  }
  template <class T>
  [[nodiscard]] std::shared_ptr<T> estado() const {
    return estados().template buscar<T>();
  }
  template <class T>
  [[nodiscard]] std::expected<std::shared_ptr<T>, std::string> argumento(std::string_view clave,
                                                                        std::string_view comando) const {
    return estados().template argumento<T>(clave, comando);
  }

  [[nodiscard]] const IdentidadApp& identidad() const;
  [[nodiscard]] std::expected<std::filesystem::path, std::string> carpeta_recursos() const;
  // $XDG_DATA_HOME (else ~/.local/share) joined with the identifier.
  [[nodiscard]] std::expected<std::filesystem::path, std::string> carpeta_datos_app() const;
  // The data folder joined with "logs": Linux has no roaming/local split.
  [[nodiscard]] std::expected<std::filesystem::path, std::string> carpeta_logs_app() const;

  // Asks the event loop to end and the process to exit with `codigo`.
  void salir(int codigo) const;

  [[nodiscard]] DatosApp& datos() const { return *datos_; }
  [[nodiscard]] const std::shared_ptr<DatosApp>& compartido() const { return datos_; }

 private:
  [[nodiscard]] AlmacenEstados& estados() const;
  std::shared_ptr<DatosApp> datos_;
};

struct DatosApp {
  IdentidadApp identidad;
  AlmacenEstados estados;
  // Installed by the Qt shell; a test installs its own to observe exits.
  std::function<void(int)> al_salir;
  // The Qt side of the shell (windows, tray, bridge); absent without one.
  std::shared_ptr<ShellQt> qt;
};

[[nodiscard]] App crear_app(IdentidadApp identidad);

// Folder helpers shared with the instance guard. Each fails with a text
// saying what could not be resolved.
[[nodiscard]] std::expected<std::filesystem::path, std::string> carpeta_ejecutable();
[[nodiscard]] std::expected<std::filesystem::path, std::string> carpeta_datos_usuario();

// This process's command line, its program path first. Read from the system,
// so that nothing of the program needs main's argv.
[[nodiscard]] std::vector<std::string> argumentos_proceso();

}  // namespace tolvenar::shell

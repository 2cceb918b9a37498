/*
 * Implements the application handle over a shared DatosApp, plus the folder helpers it relies on.
 * Resources come from the identity's override, or else from the executable's folder. Data lives in
 * the user data folder joined with the identifier, and logs live in a "logs" folder inside that.
 */
#include "platform/shell/app.h"

#include <cstdlib>

#include "platform/base/sistema/sistema.h"

namespace tolvenar::shell {

namespace fs = std::filesystem;

App::App(std::shared_ptr<DatosApp> datos) : datos_(std::move(datos)) {}

AlmacenEstados& App::estados() const { return datos_->estados; }

const IdentidadApp& App::identidad() const { return datos_->identidad; }

// The errno-style error becomes text through the system helper, prefixed with what could not be
// resolved.
std::expected<fs::path, std::string> carpeta_ejecutable() {
  auto carpeta = sistema::carpeta_del_ejecutable();
  if (!carpeta)
    return std::unexpected("cannot resolve the running executable: " + sistema::texto_errno(carpeta.error()));
  return *carpeta;
}

// Falls back to HOME/.local/share. If XDG_DATA_HOME is unusable and HOME is unset or empty, the
// call fails.
std::expected<fs::path, std::string> carpeta_datos_usuario() {
  // An empty or relative XDG_DATA_HOME is invalid and must be ignored.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && fs::path(xdg).is_absolute())
    return fs::path(xdg);
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::unexpected(std::string("cannot resolve the data folder: HOME is not set"));
  return fs::path(home) / ".local" / "share";
}

std::vector<std::string> argumentos_proceso() { return sistema::argumentos_del_proceso(); }

std::expected<fs::path, std::string> App::carpeta_recursos() const {
  if (datos_->identidad.carpeta_recursos) return *datos_->identidad.carpeta_recursos;
  return carpeta_ejecutable();
}

std::expected<fs::path, std::string> App::carpeta_datos_app() const {
  auto base = carpeta_datos_usuario();
  if (!base) return std::unexpected(base.error());
  return *base / datos_->identidad.identificador;
}

std::expected<fs::path, std::string> App::carpeta_logs_app() const {
  auto datos = carpeta_datos_app();
  if (!datos) return std::unexpected(datos.error());
  return *datos / "logs";
}

// An installed al_salir replaces std::exit entirely, so with a hook this call returns to its
// caller; without one the process ends here.
void App::salir(int codigo) const {
  if (datos_->al_salir) {
    datos_->al_salir(codigo);
    return;
  }
  std::exit(codigo);
}

App crear_app(IdentidadApp identidad) {
  auto datos = std::make_shared<DatosApp>();
  datos->identidad = std::move(identidad);
  return App(std::move(datos));
}

}  // namespace tolvenar::shell

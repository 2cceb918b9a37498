#include "platform/shell/app.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace tolvenar::shell {

namespace fs = std::filesystem;

App::App(std::shared_ptr<Nucleo> nucleo) : nucleo_(std::move(nucleo)) {}

AlmacenEstados& App::estados() const { return nucleo_->estados; }

const IdentidadApp& App::identidad() const { return nucleo_->identidad; }

std::expected<fs::path, std::string> carpeta_ejecutable() {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("cannot resolve the running executable: " + ec.message());
  return exe.parent_path();
}

std::expected<fs::path, std::string> carpeta_datos_usuario() {
  // An empty or relative XDG_DATA_HOME is invalid and must be ignored.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && fs::path(xdg).is_absolute())
    return fs::path(xdg);
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::unexpected(std::string("cannot resolve the data folder: HOME is not set"));
  return fs::path(home) / ".local" / "share";
}

std::vector<std::string> argumentos_proceso() {
  std::string crudo;
  if (FILE* f = std::fopen("/proc/self/cmdline", "rbe")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) crudo.append(buf, n);
    std::fclose(f);
  }
  std::vector<std::string> args;
  for (size_t inicio = 0; inicio < crudo.size();) {
    auto fin = crudo.find('\0', inicio);
    if (fin == std::string::npos) fin = crudo.size();
    args.push_back(crudo.substr(inicio, fin - inicio));
    inicio = fin + 1;
  }
  return args;
}

std::expected<fs::path, std::string> App::carpeta_recursos() const {
  if (nucleo_->identidad.carpeta_recursos) return *nucleo_->identidad.carpeta_recursos;
  return carpeta_ejecutable();
}

std::expected<fs::path, std::string> App::carpeta_datos_app() const {
  auto base = carpeta_datos_usuario();
  if (!base) return std::unexpected(base.error());
  return *base / nucleo_->identidad.identificador;
}

std::expected<fs::path, std::string> App::carpeta_logs_app() const {
  auto datos = carpeta_datos_app();
  if (!datos) return std::unexpected(datos.error());
  return *datos / "logs";
}

void App::salir(int codigo) const {
  if (nucleo_->al_salir) {
    nucleo_->al_salir(codigo);
    return;
  }
  std::exit(codigo);
}

App crear_app(IdentidadApp identidad) {
  auto nucleo = std::make_shared<Nucleo>();
  nucleo->identidad = std::move(identidad);
  return App(std::move(nucleo));
}

}  // namespace tolvenar::shell

/*
 * Sets up the process for the Qt shell tests: an offscreen platform, temporary runtime and data
 * folders, and one shell built once per process and never destroyed, whose exits are recorded
 * instead of ending the test program.
 */
#include "apoyo/shell_qt_prueba.h"

#include <unistd.h>

#include <cstdlib>

#include "apoyo/apoyo.h"
#include "apoyo/app_prueba.h"

namespace tolvenar::pruebas {

const std::filesystem::path& preparar_entorno_qt() {
  static CarpetaTemporal carpeta;
  static const bool puesto = [] {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Only when running as root is the web engine's sandbox turned off.
    if (::getuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    ::setenv("XDG_RUNTIME_DIR", carpeta.ruta().c_str(), 1);
    ::setenv("XDG_DATA_HOME", carpeta.ruta().c_str(), 1);
    return true;
  }();
  (void)puesto;
  return carpeta.ruta();
}

ContextoApp contexto_de_prueba(const std::string& identificador) {
  auto contexto = construir_contexto(RECURSOS_EMBEBIDOS());
  if (!contexto) std::abort();
  contexto->configuracion.identificador = identificador;
  return std::move(*contexto);
}

shell::ShellConstruido& shell_de_prueba(const std::function<void(shell::Constructor&)>& preparar) {
  // Built on the first call only: preparar runs then, and any later call gets the same shell
  // whatever it passes.
  static shell::ShellConstruido* construido = [&] {
    (void)preparar_entorno_qt();
    shell::Constructor c;
    if (preparar) preparar(c);
    auto a = c.construir(contexto_de_prueba("dev.kovaltis.tolvenar.prueba" + std::to_string(::getpid())));
    if (!a) std::abort();
    // Never destroyed: the program ends without tearing the engine down.
    auto* nueva = new shell::ShellConstruido(std::move(*a));
    registrar_salidas(nueva->app());
    return nueva;
  }();
  return *construido;
}

}  // namespace tolvenar::pruebas

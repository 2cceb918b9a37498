/*
 * Builds the app tests' one shell::Aplicacion on first call and keeps it for the rest of the
 * process. It sets up the Qt and XDG environment, builds the context from embedded resources under
 * an identifier unique to this process, and installs the program's handlers. The exit hook is
 * replaced so that exit codes go into salidas_registradas. If building fails at any step, the
 * process aborts.
 */
#include "shell_prueba.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "app/callbacks.h"
#include "apoyo/apoyo.h"

namespace tolvenar::pruebas {

std::vector<int>& salidas_registradas() {
  static std::vector<int> salidas;
  return salidas;
}

shell::Aplicacion& aplicacion_de_prueba() {
  static shell::Aplicacion* aplicacion = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (getuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    static CarpetaTemporal carpeta;
    setenv("XDG_RUNTIME_DIR", carpeta.ruta().c_str(), 1);
    setenv("XDG_DATA_HOME", carpeta.ruta().c_str(), 1);
    auto ctx = construir_contexto(RECURSOS_EMBEBIDOS());
    if (!ctx) std::abort();
    // The pid suffix keeps test processes running at the same time from sharing an identifier.
    ctx->configuracion.identificador = "dev.kovaltis.tolvenar.prueba" + std::to_string(getpid());
    shell::Constructor c;
    c.manejador_comandos(despachar_comando).manejador_ventanas(manejar_evento_ventana);
    auto a = c.construir(std::move(*ctx));
    if (!a) std::abort();
    // Allocated and never deleted, so the shell is not torn down along with the other statics at
    // exit.
    auto* nueva = new shell::Aplicacion(std::move(*a));
    // Exits come from the event loop's thread or a worker; both are recorded.
    static std::mutex m;
    nueva->app().nucleo().al_salir = [](int codigo) {
      std::lock_guard l(m);
      salidas_registradas().push_back(codigo);
    };
    return nueva;
  }();
  return *aplicacion;
}

}  // namespace tolvenar::pruebas

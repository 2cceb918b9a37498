#include "app/salida/cerrar.h"

#include "platform/procesos/arbol.h"

namespace tolvenar {

runtime::Tarea<void> cerrar_app(shell::App app, AjustesApagado ajustes) {
  // The answer only matters before an installation; an exit goes on anyway.
  (void)co_await detener_sidecars(app, ajustes);
  // A helper of a companion that crashed earlier is no longer under any
  // listed companion; the program adopted it, and it must not outlive the stop.
  procesos::terminar_restantes();
  app.salir(0);
}

}  // namespace tolvenar

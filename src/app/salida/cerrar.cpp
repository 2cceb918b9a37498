#include "app/salida/cerrar.h"

namespace tolvenar {

runtime::Tarea<void> cerrar_app(shell::App app, AjustesApagado ajustes) {
  // The answer only matters before an installation; an exit goes on anyway.
  (void)co_await detener_sidecars(app, ajustes);
  app.salir(0);
}

}  // namespace tolvenar

#include "apoyo/app_prueba.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "apoyo/apoyo.h"
#include "common/estados.h"

namespace tolvenar::pruebas {

namespace {

// Changing the environment while workers read it is a data race: set once,
// before the first application of the program exists.
void preparar_carpetas_de_usuario() {
  // Removed at exit, after every test has stopped its children.
  static CarpetaTemporal base;
  static const bool puestas = ::setenv("XDG_DATA_HOME", (base.ruta() / "xdg").c_str(), 1) == 0 &&
                              ::setenv("HOME", (base.ruta() / "home").c_str(), 1) == 0;
  (void)puestas;
}

}  // namespace

std::string identificador_nuevo() {
  static std::atomic<int> contador{0};
  return "dev.kovaltis.tolvenar.prueba-" + std::to_string(::getpid()) + "-" + std::to_string(contador++);
}

shell::App crear_app_de_prueba(const OpcionesApp& opciones) {
  if (!opciones.identificador) preparar_carpetas_de_usuario();
  auto app = shell::crear_app({opciones.identificador.value_or(identificador_nuevo()), "Tolvenar", opciones.recursos});
  if (opciones.con_lista) app.gestionar<ListaSidecars>();
  if (opciones.con_bandera) app.gestionar<BanderaCierre>();
  if (opciones.con_historial) app.gestionar<HistorialCaidas>();
  if (opciones.estados_update) {
    app.gestionar<ActualizacionDisponible>();
    app.gestionar<ActualizacionDescargada>();
    app.gestionar<DescargaEnCurso>();
    app.gestionar<ProgresoDescargaEstado>();
  }
  registrar_salidas(app);
  return app;
}

}  // namespace tolvenar::pruebas

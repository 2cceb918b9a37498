/*
 * Registers each of the seven shared states with the shell at its default value, before any task
 * looks one up.
 */
#include "common/estados.h"

namespace tolvenar {

void gestionar_estados_compartidos(const shell::App& app) {
  app.gestionar<ListaSidecars>();
  app.gestionar<BanderaCierre>();
  app.gestionar<HistorialCaidas>();
  app.gestionar<ActualizacionDisponible>();
  app.gestionar<ActualizacionDescargada>();
  app.gestionar<DescargaEnCurso>();
  app.gestionar<ProgresoDescargaEstado>();
}

}  // namespace tolvenar

/*
 * Looks up the updater settings in the app's state store, and fails with a message when the
 * program has stored none.
 */
#include "platform/shell/ajustes_actualizador.h"

namespace tolvenar::shell {

std::expected<std::shared_ptr<const actualizador::Configuracion>, std::string> configuracion_actualizador(
    const App& app) {
  if (auto configuracion = app.estado<actualizador::Configuracion>()) return configuracion;
  return std::unexpected(std::string("cannot build an updater: the application keeps no updater settings"));
}

}  // namespace tolvenar::shell

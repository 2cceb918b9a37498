#pragma once
// The settings every updater of the program starts from: the endpoints, the
// public key, the install mode and the clean-up before an installer takes
// over. The program reads them from its context and keeps them in the app's
// state store once its shell is built; the page facility and the update
// service both look them up here, so that a test can point either at a
// server of its own.

#include <expected>
#include <memory>
#include <string>

#include "platform/actualizador/actualizador.h"
#include "platform/shell/app.h"

namespace tolvenar::shell {

// Fails when the program keeps none: then there is no updater to build.
[[nodiscard]] std::expected<std::shared_ptr<const actualizador::Configuracion>, std::string> configuracion_actualizador(
    const App& app);

}  // namespace tolvenar::shell

#pragma once
// The updater's settings as the application context states them: the
// `updater` entry of its plugin configuration and the package's version,
// with this process's own arguments and start-up environment for the
// installer.

#include <expected>
#include <string>

#include "manifest/contexto.h"
#include "platform/actualizador/actualizador.h"

namespace tolvenar {

// Fails, naming the setting, when the entry or one of its values is missing
// or not of its kind.
[[nodiscard]] std::expected<actualizador::Configuracion, std::string> leer_configuracion_actualizador(
    const ContextoApp& contexto);

}  // namespace tolvenar

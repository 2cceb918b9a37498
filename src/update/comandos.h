#pragma once
// The two page commands answered by a background task.

#include <expected>
#include <string>

#include "platform/runtime/runtime.h"
#include "platform/shell/app.h"

namespace tolvenar {

// Each answers the JSON text "null" or the error text that rejects the call.
runtime::Tarea<std::expected<std::string, std::string>> descargar_actualizacion(shell::App app);
runtime::Tarea<std::expected<std::string, std::string>> aplicar_actualizacion_descargada(shell::App app);

}  // namespace tolvenar

#include "update/comandos.h"

namespace tolvenar {

// The download and the installation are not part of this build yet; the
// page gets a plain refusal instead of a call that never ends.
constexpr const char* ACTUALIZACION_NO_DISPONIBLE = "Esta versión de Tolvenar todavía no puede descargar actualizaciones.";

runtime::Tarea<std::expected<std::string, std::string>> descargar_actualizacion(shell::App app) {
  (void)app;
  co_return std::unexpected(std::string(ACTUALIZACION_NO_DISPONIBLE));
}

runtime::Tarea<std::expected<std::string, std::string>> aplicar_actualizacion_descargada(shell::App app) {
  (void)app;
  co_return std::unexpected(std::string(ACTUALIZACION_NO_DISPONIBLE));
}

}  // namespace tolvenar

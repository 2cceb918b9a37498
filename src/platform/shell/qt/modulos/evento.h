#pragma once
// The event module: page listeners by event name, and the shell's own
// window events delivered to them through the callback channel.

#include <string_view>

#include <nlohmann/json.hpp>

namespace tolvenar::shell {

struct ShellQt;

// The names of the window events the shell emits itself; a page may listen
// to them but not emit them.
inline constexpr std::string_view PREFIJO_EVENTOS_SHELL = "tolvenar://";
inline constexpr std::string_view EVENTO_REDIMENSIONADA = "tolvenar://resized";
inline constexpr std::string_view EVENTO_MOVIDA = "tolvenar://moved";
inline constexpr std::string_view EVENTO_ENFOCADA = "tolvenar://focus";
inline constexpr std::string_view EVENTO_DESENFOCADA = "tolvenar://blur";
inline constexpr std::string_view EVENTO_ESCALA = "tolvenar://scale-change";
inline constexpr std::string_view EVENTO_TEMA = "tolvenar://theme-changed";
inline constexpr std::string_view EVENTO_SOLICITUD_CIERRE = "tolvenar://close-requested";
inline constexpr std::string_view EVENTO_DESTRUIDA = "tolvenar://destroyed";

// Delivers `nombre` with `carga` to the listeners of the window `etiqueta`:
// those living in it that named no target, and those anywhere whose target
// is that window. Event loop only.
void emitir_a_ventana(ShellQt& n, std::string_view etiqueta, std::string_view nombre,
                      const nlohmann::ordered_json& carga);

}  // namespace tolvenar::shell

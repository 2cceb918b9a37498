#pragma once
// The program's three windows, built once the companion servers are up.

#include <string_view>

#include "platform/base/runtime/runtime.h"
#include "platform/shell/shell.h"

namespace tolvenar {

inline constexpr std::string_view URL_LOGIN = "http://localhost:3211/login.html";
inline constexpr std::string_view URL_TTS = "http://localhost:3211/tts-motor.html";
inline constexpr std::string_view URL_SONIDOS = "http://localhost:3210/widgets/sonidos.html";
// Logical (device-independent) pixels.
inline constexpr shell::Tamano TAMANO_VENTANA{1200.0, 800.0};
inline constexpr shell::Tamano TAMANO_MINIMO_VENTANA{900.0, 600.0};
inline constexpr std::string_view ARGS_NAVEGADOR_SONIDOS =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --autoplay-policy=no-user-gesture-required";

// Started by the setup step after the tray: the servers first, then the
// windows in order.
runtime::Tarea<void> abrir_ventanas(shell::App app);

// The windows alone, for a shell whose servers are already up.
void construir_ventanas(const shell::App& app);

}  // namespace tolvenar

#pragma once
// The update checks: once at start, and periodically.

#include <chrono>

#include "platform/runtime/runtime.h"
#include "platform/shell/app.h"

namespace tolvenar {

inline constexpr std::chrono::seconds INTERVALO_CHEQUEO{1800};

// Start-up task A: sleeps `INTERVALO_CHEQUEO`, checks, forever.
runtime::Tarea<void> chequear_periodicamente(shell::App app);
// Start-up task B: one check.
runtime::Tarea<void> chequear_al_iniciar(shell::App app);

}  // namespace tolvenar

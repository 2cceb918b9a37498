#pragma once
// The program's orderly exit: the companions are stopped, then the process
// ends with 0.

#include "platform/base/runtime/runtime.h"
#include "platform/shell/app.h"
#include "sidecars/detener.h"

namespace tolvenar {

// The program exits with 0 whether or not the stop could confirm the end of
// every sidecar.
runtime::Tarea<void> cerrar_app(shell::App app, AjustesApagado ajustes = {});

}  // namespace tolvenar

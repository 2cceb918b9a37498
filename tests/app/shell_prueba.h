#pragma once
// The one shell of a test process, as the program has one: Qt allows a
// single application object per process.

#include "platform/shell/shell.h"

namespace tolvenar::pruebas {

// Built on first use, offscreen, with a private runtime and data folder and
// an identifier of its own; exits are recorded instead of ending the process.
[[nodiscard]] shell::Aplicacion& aplicacion_de_prueba();
[[nodiscard]] std::vector<int>& salidas_registradas();

}  // namespace tolvenar::pruebas

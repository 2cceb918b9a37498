#pragma once
// The one offscreen shell of this test program (Qt allows one application
// object), with the updater facility registered and a hidden window `main`
// whose page calls the resource commands through the real command table.

#include <nlohmann/json.hpp>

#include <string>

#include "platform/shell/qt/shell_qt.h"

namespace tolvenar::shell::pruebas {

[[nodiscard]] ShellQt& shell_qt_de_prueba();

struct RespuestaPagina {
  bool ok = false;
  nlohmann::json valor;
  std::string error;
};

// Calls `plugin:<clave>` from the window `ventana`, for the commands that answer at once.
[[nodiscard]] RespuestaPagina llamar(const std::string& clave, const nlohmann::json& args,
                                     const std::string& ventana = "main");

}  // namespace tolvenar::shell::pruebas

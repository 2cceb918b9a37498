#pragma once
// The one Qt shell of a test program, as the program has one: Qt allows a
// single application object per process.

#include <filesystem>
#include <functional>
#include <string>

#include "platform/shell/shell.h"

namespace tolvenar::pruebas {

// Offscreen, without the engine's sandbox when run as root, and with a
// private XDG_RUNTIME_DIR and XDG_DATA_HOME: set once per test program,
// before the first shell. Answers that private folder.
const std::filesystem::path& preparar_entorno_qt();

// The built-in context under `identificador`.
[[nodiscard]] ContextoApp contexto_de_prueba(const std::string& identificador);

// Built on the first call, in the environment above, under an identifier of
// this process, after `preparar` has set up the constructor; later calls
// answer the same shell. Its exits are recorded (see app_prueba.h).
[[nodiscard]] shell::ShellConstruido& shell_de_prueba(const std::function<void(shell::Constructor&)>& preparar = {});

}  // namespace tolvenar::pruebas

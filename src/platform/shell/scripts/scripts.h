#pragma once
// The page scripts of the shell and its facilities, embedded at build time.

#include <array>
#include <string_view>

namespace tolvenar::shell {

// In injection order: core page API, then dialog, log, opener, shell, updater.
[[nodiscard]] std::array<std::string_view, 6> scripts_pagina();

enum class ScriptPagina { Nucleo, Dialog, Log, Opener, Shell, Updater };
// One of them, for the unit that owns it.
[[nodiscard]] std::string_view script_pagina(ScriptPagina cual);

}  // namespace tolvenar::shell

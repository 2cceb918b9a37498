#pragma once
// The page scripts of the shell and its facilities, embedded at build time
// with the context's other resources, so that the context and every unit of
// the shell read the same bytes.

#include <string_view>

namespace tolvenar {

enum class ScriptPagina { Api, Dialog, Log, Opener, Shell, Updater };
// One of them, for the unit that owns it.
[[nodiscard]] std::string_view script_pagina(ScriptPagina cual);

}  // namespace tolvenar

// The child-process facility as pages see it: its page API and its link
// script. It serves the program's own companions (src/platform/procesos);
// it offers pages no command, so nothing a page sends can start, signal or
// feed a process.

#include "platform/shell/qt/unidad.h"
#include "manifest/scripts.h"

namespace tolvenar::shell {

std::expected<Unidad, std::string> facilidad_procesos(ShellQt&, const Facilidad& f) {
  Unidad u;
  u.nombre = f.nombre;
  u.script = script_pagina(ScriptPagina::Shell);
  return u;
}

}  // namespace tolvenar::shell

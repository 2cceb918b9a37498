// The updater facility as pages see it: its page API. Its page commands are
// not served yet: until they are, every key "plugin:updater|…" is answered
// "Command … not found". The program's own update service does not go
// through here.

#include "platform/shell/qt/unidad.h"
#include "platform/shell/scripts/scripts.h"

namespace tolvenar::shell {

std::expected<Unidad, std::string> facilidad_actualizador(NucleoQt&, const Facilidad& f) {
  Unidad u;
  u.nombre = f.nombre;
  u.script = script_pagina(ScriptPagina::Updater);
  return u;
}

}  // namespace tolvenar::shell

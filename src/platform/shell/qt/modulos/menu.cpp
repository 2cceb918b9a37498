// The menu module. Its commands are not served yet: until they are, every
// key "plugin:menu|…" is answered "Command … not found".

#include "platform/shell/qt/unidad.h"

namespace tolvenar::shell {

Unidad modulo_menu(NucleoQt&) {
  Unidad u;
  u.nombre = "menu";
  return u;
}

}  // namespace tolvenar::shell

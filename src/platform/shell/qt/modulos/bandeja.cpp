// The tray module. Its commands are not served yet: until they are, every
// key "plugin:tray|…" is answered "Command … not found".

#include "platform/shell/qt/unidad.h"

namespace tolvenar::shell {

Unidad modulo_bandeja(NucleoQt&) {
  Unidad u;
  u.nombre = "tray";
  return u;
}

}  // namespace tolvenar::shell

// The resources module. Its commands are not served yet: until they are, every
// key "plugin:resources|…" is answered "Command … not found".

#include "platform/shell/qt/unidad.h"

namespace tolvenar::shell {

Unidad modulo_recursos(NucleoQt&) {
  Unidad u;
  u.nombre = "resources";
  return u;
}

}  // namespace tolvenar::shell

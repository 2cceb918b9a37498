// The image module. Its commands are not served yet: until they are, every
// key "plugin:image|…" is answered "Command … not found".

#include "platform/shell/qt/unidad.h"

namespace tolvenar::shell {

Unidad modulo_imagen(NucleoQt&) {
  Unidad u;
  u.nombre = "image";
  return u;
}

}  // namespace tolvenar::shell

// The Linux form of the updater's platform facts. Only values that differ
// between operating systems live here.

#if !defined(__linux__)
#error "plataforma_posix.cpp describes the Linux build only"
#endif

#include "platform/actualizador/plataforma.h"

namespace tolvenar::actualizador {

const Plataforma& plataforma_actual() {
  static constexpr Plataforma LINUX{"linux", "x86_64", "run", {"linux-x86_64-run", "linux-x86_64"}};
  return LINUX;
}

bool instalable_aqui(FormatoPaquete formato) {
  return formato == FormatoPaquete::Ejecutable || formato == FormatoPaquete::Guion;
}

}  // namespace tolvenar::actualizador

// The Linux form of the download's memory advice.

#if !defined(__linux__)
#error "memoria_posix.cpp describes the Linux build only"
#endif

#include "platform/actualizador/memoria.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace tolvenar::actualizador {

void anunciar_llenado(void* inicio, size_t largo) {
  constexpr uintptr_t ENORME = 2 * 1024 * 1024;
  // Only whole huge pages inside the region: madvise wants a page-aligned
  // start, and advice past the region would reach memory that is not ours.
  auto desde = (reinterpret_cast<uintptr_t>(inicio) + ENORME - 1) & ~(ENORME - 1);
  auto hasta = (reinterpret_cast<uintptr_t>(inicio) + largo) & ~(ENORME - 1);
  if (hasta <= desde) return;
  // EINVAL on a kernel without transparent huge pages: the pages stay small.
  (void)::madvise(reinterpret_cast<void*>(desde), hasta - desde, MADV_HUGEPAGE);
}

}  // namespace tolvenar::actualizador

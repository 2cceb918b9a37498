#include "update/chequeo.h"

namespace tolvenar {

// The release check itself (manifest request, IPv4 first, the skip rules)
// is not part of this build yet: both tasks keep their place and timing in
// the start-up order and check nothing.

runtime::Tarea<void> chequear_periodicamente(shell::App app) {
  (void)app;
  for (;;) co_await runtime::dormir(INTERVALO_CHEQUEO);
}

runtime::Tarea<void> chequear_al_iniciar(shell::App app) {
  (void)app;
  co_return;
}

}  // namespace tolvenar

#include "app/ejecutar.h"
#include "platform/procesos/propio.h"

// The process's main function: everything happens inside `ejecutar`, which
// never returns; should it ever, the process ends with exit code 0. The
// process set-up comes first, before any thread exists and before Qt or the
// web engine touch the environment or the signals.
int main() {
  tolvenar::procesos::preparar_proceso();
  tolvenar::punto_de_entrada();
  return 0;
}

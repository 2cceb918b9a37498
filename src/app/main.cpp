#include "app/ejecutar.h"

// The process's main function: everything happens inside `ejecutar`, which
// never returns; should it ever, the process ends with exit code 0.
int main() {
  tolvenar::punto_de_entrada();
  return 0;
}

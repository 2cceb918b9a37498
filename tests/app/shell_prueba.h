#pragma once
// The shell of the app tests: the kit's one shell of the process, with the
// program's own command and window handlers.

#include "app/callbacks.h"
#include "apoyo/shell_qt_prueba.h"

namespace tolvenar::pruebas {

[[nodiscard]] inline shell::ShellConstruido& shell_del_programa() {
  return shell_de_prueba([](shell::Constructor& c) {
    c.manejador_comandos(despachar_comando).manejador_ventanas(manejar_evento_ventana);
  });
}

}  // namespace tolvenar::pruebas

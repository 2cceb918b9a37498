// Installs the resource modules' commands under their keys.

#include "platform/shell/qt/modulos/bandeja_pagina.h"
#include "platform/shell/qt/modulos/imagen.h"
#include "platform/shell/qt/modulos/menu.h"
#include "platform/shell/qt/modulos/recursos.h"

namespace tolvenar::shell {

// Casts the shared slot back to the table. It yields an empty pointer until
// registrar_comandos_recursos has stored one, so callers must test it.
std::shared_ptr<RecursosQt> recursos_qt(NucleoQt& n) { return std::static_pointer_cast<RecursosQt>(n.recursos); }

void registrar_comandos_recursos(NucleoQt& n) {
  auto r = std::make_shared<RecursosQt>();
  // The menu and tray hooks go into al_quitar before the table is published in n.recursos, so no
  // command can free a resource while those hooks are missing.
  instalar_avisos_menu(*r);
  instalar_avisos_bandeja(*r);
  n.recursos = r;
  auto poner = [&n](std::string_view modulo, std::map<std::string, ComandoShell, std::less<>> comandos) {
    // Keys take the form "plugin:<module>|<name>", for example "plugin:resources|close". An
    // existing entry under the same key is overwritten.
    for (auto& [nombre, c] : comandos) n.comandos_shell["plugin:" + std::string(modulo) + "|" + nombre] = std::move(c);
  };
  poner("resources", comandos_recursos());
  poner("image", comandos_imagen());
  poner("menu", comandos_menu());
  poner("tray", comandos_bandeja());
}

void dejar_pagina_recursos(NucleoQt& n, std::string_view ventana) {
  // Does nothing when the table was never registered.
  if (auto r = recursos_qt(n)) liberar_pagina(n, *r, ventana);
}

}  // namespace tolvenar::shell

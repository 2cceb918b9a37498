// The commands of the core modules and facilities that the shell serves
// itself. A granted key missing here is answered "Command {} not found".

#include <QWindow>

#include <nlohmann/json.hpp>

#include "platform/shell/qt/nucleo_qt.h"
#include "platform/shell/qt/ventanas.h"

namespace tolvenar::shell {
namespace {

using Json = nlohmann::ordered_json;

std::string texto_json(const std::string& s) { return Json(s).dump(-1, ' ', false, Json::error_handler_t::replace); }

// Window commands act on the calling window.
ComandoShell en_ventana(void (*accion)(VentanaQt&)) {
  return [accion](NucleoQt& n, Invocacion& inv) {
    auto* v = ventana_qt(n, inv.ventana);
    if (!v) {
      inv.respuesta.rechazar("window not found");
      return;
    }
    accion(*v);
    inv.respuesta.resolver("null");
  };
}

}  // namespace

void registrar_comandos_shell(NucleoQt& n) {
  auto& c = n.comandos_shell;
  c["plugin:app|version"] = [](NucleoQt& n, Invocacion& inv) {
    inv.respuesta.resolver(texto_json(n.contexto.paquete.version.texto()));
  };
  c["plugin:app|name"] = [](NucleoQt& n, Invocacion& inv) { inv.respuesta.resolver(texto_json(n.contexto.paquete.nombre)); };
  c["plugin:app|identifier"] = [](NucleoQt& n, Invocacion& inv) {
    inv.respuesta.resolver(texto_json(n.contexto.configuracion.identificador));
  };
  c["plugin:window|minimize"] = en_ventana([](VentanaQt& v) { v.showMinimized(); });
  c["plugin:window|toggle_maximize"] = en_ventana([](VentanaQt& v) { v.isMaximized() ? v.showNormal() : v.showMaximized(); });
  // A close request, handled like the window's own close button.
  c["plugin:window|close"] = en_ventana([](VentanaQt& v) { v.close(); });
  c["plugin:window|start_dragging"] = en_ventana([](VentanaQt& v) {
    if (auto* w = v.windowHandle()) (void)w->startSystemMove();  // false only where the platform has no move
  });
}

}  // namespace tolvenar::shell

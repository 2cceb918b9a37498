// The webview module. Each window hosts one web view under the window's own
// label; its position is relative to the window's client area.

#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QWindow>

#include <map>
#include <memory>

#include "platform/shell/qt/argumentos.h"
#include "platform/shell/qt/modulos/geometria.h"
#include "platform/shell/qt/shell_qt.h"
#include "platform/shell/qt/ventanas.h"

namespace tolvenar::shell {
namespace {

using Json = JsonOrdenado;

struct EstadoVistas {
  // The developer tools shown for a window's view, by the window's label.
  std::map<std::string, QPointer<QWebEngineView>, std::less<>> herramientas;
  // The tools' own pages live in a profile without the shell's scripts and
  // bridge, so they can never call a command.
  QWebEngineProfile* perfil_herramientas = nullptr;
};

double escala(const VentanaQt& v) { return v.windowHandle() ? v.windowHandle()->devicePixelRatio() : v.devicePixelRatioF(); }

template <class F>
ComandoUnidad con_vista(F lectura) {
  return [lectura](ShellQt& n, Invocacion& inv) {
    auto args = argumentos_objeto(inv);
    if (!args) return inv.respuesta.rechazar(args.error());
    if (auto propia = etiqueta_propia(inv, *args); !propia) return inv.respuesta.rechazar(propia.error());
    auto* v = ventana_qt(n, inv.ventana);
    if (!v || !v->vista()) return inv.respuesta.rechazar("the calling webview no longer exists");
    inv.respuesta.resolver(a_json(lectura(*v)));
  };
}

void todas(ShellQt& n, Invocacion& inv) {
  Json lista = Json::array();
  for (const auto& [etiqueta, v] : n.ventanas)
    if (v) lista.push_back({{"label", etiqueta}, {"windowLabel", etiqueta}});
  inv.respuesta.resolver(a_json(lista));
}

// Opens the engine's developer tools for the calling view in a window of
// their own, or closes them when they are open.
bool alternar_herramientas(EstadoVistas& e, ShellQt& n, VentanaQt& v) {
  auto& abiertas = e.herramientas[v.etiqueta()];
  if (abiertas) {
    v.vista()->page()->setDevToolsPage(nullptr);
    abiertas->close();
    abiertas = nullptr;
    return false;
  }
  if (!e.perfil_herramientas) e.perfil_herramientas = new QWebEngineProfile(n.qapp.get());
  auto* herramientas = new QWebEngineView(e.perfil_herramientas, nullptr);
  herramientas->setAttribute(Qt::WA_DeleteOnClose);
  herramientas->setWindowTitle(QStringLiteral("DevTools — ") + QString::fromStdString(v.etiqueta()));
  herramientas->resize(900, 600);
  v.vista()->page()->setDevToolsPage(herramientas->page());
  // The tools go with the window they inspect.
  QObject::connect(&v, &QObject::destroyed, herramientas, &QObject::deleteLater);
  herramientas->show();
  abiertas = herramientas;
  return true;
}

}  // namespace

Unidad modulo_vista_web(ShellQt&) {
  auto e = std::make_shared<EstadoVistas>();
  Unidad u;
  u.nombre = "webview";
  u.comandos["get_all_webviews"] = todas;
  u.comandos["webview_position"] = con_vista([](VentanaQt& v) {
    return posicion_fisica(v.vista()->mapTo(&v, QPoint(0, 0)), escala(v));
  });
  u.comandos["webview_size"] = con_vista([](VentanaQt& v) { return tamano_fisico(v.vista()->size(), escala(v)); });
  u.comandos["internal_toggle_devtools"] = [e](ShellQt& n, Invocacion& inv) {
    auto args = argumentos_objeto(inv);
    if (!args) return inv.respuesta.rechazar(args.error());
    if (auto propia = etiqueta_propia(inv, *args); !propia) return inv.respuesta.rechazar(propia.error());
    auto* v = ventana_qt(n, inv.ventana);
    if (!v || !v->vista()) return inv.respuesta.rechazar("the calling webview no longer exists");
    inv.respuesta.resolver(alternar_herramientas(*e, n, *v) ? "true" : "false");
  };
  u.estado = e;
  return u;
}

}  // namespace tolvenar::shell

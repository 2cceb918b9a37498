// The window module: the calling window's state and the few actions a page
// may take on it. Sizes and positions are physical pixels: Qt's
// device-independent ones times the window's scale factor.

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <cmath>

#include <fmt/format.h>

#include "platform/shell/qt/argumentos.h"
#include "platform/shell/qt/modulos/geometria.h"
#include "platform/shell/qt/shell_qt.h"
#include "platform/shell/qt/ventanas.h"

namespace tolvenar::shell {
namespace {

using Json = JsonOrdenado;

// A getter of the calling window, after the check of its `label`.
using Lectura = Json (*)(VentanaQt&);
using Accion = void (*)(VentanaQt&);

// The calling window, once the page's `label` names it; nullptr when the
// call has been rejected instead.
VentanaQt* ventana_llamante(ShellQt& n, Invocacion& inv) {
  auto args = argumentos_objeto(inv);
  std::expected<void, std::string> propia = args ? etiqueta_propia(inv, *args) : std::unexpected(args.error());
  if (!propia) {
    inv.respuesta.rechazar(propia.error());
    return nullptr;
  }
  auto* v = ventana_qt(n, inv.ventana);
  if (!v) inv.respuesta.rechazar("the calling window no longer exists");
  return v;
}

ComandoUnidad leer(Lectura lectura) {
  return [lectura](ShellQt& n, Invocacion& inv) {
    if (auto* v = ventana_llamante(n, inv)) inv.respuesta.resolver(a_json(lectura(*v)));
  };
}

ComandoUnidad actuar(Accion accion) {
  return [accion](ShellQt& n, Invocacion& inv) {
    auto* v = ventana_llamante(n, inv);
    if (!v) return;
    accion(*v);
    inv.respuesta.resolver("null");
  };
}

// Without customize hints the window manager offers every button; with
// them, only those whose hint is set.
bool con_boton(const VentanaQt& v, Qt::WindowType boton) {
  auto f = v.windowFlags();
  return !(f & Qt::CustomizeWindowHint) || (f & boton);
}

bool redimensionable(const VentanaQt& v) { return v.minimumSize() != v.maximumSize(); }

double escala(const VentanaQt& v) { return v.windowHandle() ? v.windowHandle()->devicePixelRatio() : v.devicePixelRatioF(); }

Json posicion_interior(VentanaQt& v) { return posicion_fisica(v.mapToGlobal(QPoint(0, 0)), escala(v)); }
Json posicion_exterior(VentanaQt& v) { return posicion_fisica(v.frameGeometry().topLeft(), escala(v)); }
Json tamano_interior(VentanaQt& v) { return tamano_fisico(v.size(), escala(v)); }
Json tamano_exterior(VentanaQt& v) { return tamano_fisico(v.frameGeometry().size(), escala(v)); }

void alternar_maximizada(VentanaQt& v) { v.isMaximized() ? v.showNormal() : v.showMaximized(); }

// A window-manager move lasts until the button that started it comes up.
// Started with no button held, it would take the window until the next
// click, and swallow that click: the page asks too late or by mistake.
void arrastrar(ShellQt& n, Invocacion& inv) {
  auto* v = ventana_llamante(n, inv);
  if (!v) return;
  if (!(QGuiApplication::mouseButtons() & Qt::LeftButton))
    return inv.respuesta.rechazar("start_dragging needs the primary mouse button held down");
  if (auto* w = v->windowHandle()) (void)w->startSystemMove();  // false only where the platform has no move
  inv.respuesta.resolver("null");
}

void comando_monitor_de_punto(ShellQt&, Invocacion& inv) {
  auto args = argumentos_objeto(inv);
  if (!args) return inv.respuesta.rechazar(args.error());
  auto x = argumento_numero(inv, *args, "x");
  if (!x) return inv.respuesta.rechazar(x.error());
  auto y = argumento_numero(inv, *args, "y");
  if (!y) return inv.respuesta.rechazar(y.error());
  inv.respuesta.resolver(a_json(monitor_en_punto_fisico(*x, *y)));
}

void comando_monitores(ShellQt&, Invocacion& inv) {
  Json lista = Json::array();
  for (auto* pantalla : QGuiApplication::screens()) lista.push_back(monitor(*pantalla));
  inv.respuesta.resolver(a_json(lista));
}

void comando_principal(ShellQt&, Invocacion& inv) {
  auto* p = QGuiApplication::primaryScreen();
  inv.respuesta.resolver(a_json(p ? monitor(*p) : Json(nullptr)));
}

void comando_cursor(ShellQt&, Invocacion& inv) {
  QPoint punto = QCursor::pos();
  auto* pantalla = QGuiApplication::screenAt(punto);
  inv.respuesta.resolver(a_json(posicion_fisica(punto, pantalla ? pantalla->devicePixelRatio() : 1.0)));
}

void comando_todas(ShellQt& n, Invocacion& inv) {
  Json etiquetas = Json::array();
  for (const auto& [etiqueta, v] : n.ventanas)
    if (v) etiquetas.push_back(etiqueta);
  inv.respuesta.resolver(a_json(etiquetas));
}

// Mobile-only identifiers: a desktop window has neither, and a page that
// asks learns so instead of getting an invented value.
ComandoUnidad solo_en(std::string_view comando, std::string_view plataforma) {
  auto texto = fmt::format("{} is not available on Linux: it exists only on {}", comando, plataforma);
  return [texto](ShellQt&, Invocacion& inv) { inv.respuesta.rechazar(texto); };
}

void lecturas(Unidad& u) {
  auto& c = u.comandos;
  c["scale_factor"] = leer([](VentanaQt& v) { return Json(escala(v)); });
  c["inner_position"] = leer(posicion_interior);
  c["outer_position"] = leer(posicion_exterior);
  c["inner_size"] = leer(tamano_interior);
  c["outer_size"] = leer(tamano_exterior);
  c["is_fullscreen"] = leer([](VentanaQt& v) { return Json(v.isFullScreen()); });
  c["is_minimized"] = leer([](VentanaQt& v) { return Json(v.isMinimized()); });
  c["is_maximized"] = leer([](VentanaQt& v) { return Json(v.isMaximized()); });
  c["is_focused"] = leer([](VentanaQt& v) { return Json(v.isActiveWindow()); });
  c["is_decorated"] = leer([](VentanaQt& v) { return Json(!(v.windowFlags() & Qt::FramelessWindowHint)); });
  c["is_resizable"] = leer([](VentanaQt& v) { return Json(redimensionable(v)); });
  c["is_maximizable"] = leer([](VentanaQt& v) { return Json(redimensionable(v) && con_boton(v, Qt::WindowMaximizeButtonHint)); });
  c["is_minimizable"] = leer([](VentanaQt& v) { return Json(con_boton(v, Qt::WindowMinimizeButtonHint)); });
  c["is_closable"] = leer([](VentanaQt& v) { return Json(con_boton(v, Qt::WindowCloseButtonHint)); });
  c["is_visible"] = leer([](VentanaQt& v) { return Json(v.isVisible()); });
  c["is_enabled"] = leer([](VentanaQt& v) { return Json(v.isEnabled()); });
  c["is_always_on_top"] = leer([](VentanaQt& v) { return Json(bool(v.windowFlags() & Qt::WindowStaysOnTopHint)); });
  c["title"] = leer([](VentanaQt& v) { return Json(v.windowTitle().toStdString()); });
  c["theme"] = leer([](VentanaQt& v) { return Json(tema(v)); });
  c["current_monitor"] = leer([](VentanaQt& v) {
    auto* p = v.screen();
    return p ? monitor(*p) : Json(nullptr);
  });
}

}  // namespace

Unidad modulo_ventana(ShellQt&) {
  Unidad u;
  u.nombre = "window";
  lecturas(u);
  auto& c = u.comandos;
  c["get_all_windows"] = comando_todas;
  c["available_monitors"] = comando_monitores;
  c["primary_monitor"] = comando_principal;
  c["monitor_from_point"] = comando_monitor_de_punto;
  c["cursor_position"] = comando_cursor;
  c["activity_name"] = solo_en("activity_name", "Android");
  c["scene_identifier"] = solo_en("scene_identifier", "iOS");
  c["minimize"] = actuar([](VentanaQt& v) { v.showMinimized(); });
  c["toggle_maximize"] = actuar(alternar_maximizada);
  // The title bar's double click: a window of fixed size stays as it is.
  c["internal_toggle_maximize"] = actuar([](VentanaQt& v) {
    if (redimensionable(v) && con_boton(v, Qt::WindowMaximizeButtonHint)) alternar_maximizada(v);
  });
  // A close request, handled like the window's own close button.
  c["close"] = actuar([](VentanaQt& v) { v.close(); });
  c["start_dragging"] = arrastrar;
  return u;
}

}  // namespace tolvenar::shell

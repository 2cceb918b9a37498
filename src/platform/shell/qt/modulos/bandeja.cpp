/*
 * Gives pages their own tray icons. Each icon is a BandejaPaginaQt kept in the resource table
 * under the calling page's owner and the Bandeja class, and commands refer to it by its rid or by
 * its page-chosen id. Each command body parses its arguments from the Llamada and is wrapped by
 * comando_de_recursos in comandos_bandeja. Clicks look the icon up again in the table on every
 * activation, so an icon that has been freed is never touched. The removal hook from
 * instalar_avisos_bandeja detaches a tray's menu when that menu's resource goes away.
 */
#include "platform/shell/qt/modulos/bandeja.h"

#include <QCursor>
#include <QMenu>
#include <QPixmap>

#include <filesystem>

#include <fmt/format.h>

#include "platform/shell/qt/canal.h"
#include "platform/shell/qt/modulos/imagen.h"
#include "platform/shell/qt/modulos/menu.h"
#include "platform/shell/qt/ventanas.h"

namespace tolvenar::shell {
namespace {

using Json = nlohmann::ordered_json;

// Compact dump with non-ASCII kept as is; invalid UTF-8 is replaced instead of throwing, so a bad
// id or name cannot abort a reply.
std::string a_json(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The program icon's RGBA buffer has rows of ancho*4 bytes, so a 32-pixel-wide icon has 128-byte
// rows. QImage only wraps that buffer, so copy() detaches the pixels before the pixmap outlives
// the call. With no rgba the result is an empty QIcon.
QIcon icono_programa(const ShellQt& n) {
  const auto& i = n.contexto.icono;
  if (!i.rgba) return {};
  QImage imagen(i.rgba->data(), i.ancho, i.alto, i.ancho * 4, QImage::Format_RGBA8888);
  return QIcon(QPixmap::fromImage(imagen.copy()));
}

// Trigger, DoubleClick and Unknown all report "Left"; only Context and MiddleClick are told apart.
const char* boton(QSystemTrayIcon::ActivationReason razon) {
  switch (razon) {
    case QSystemTrayIcon::Context: return "Right";
    case QSystemTrayIcon::MiddleClick: return "Middle";
    default: return "Left";
  }
}

// Clicks go to the page that made the icon, and only while it is there.
void conectar(ShellQt& n, BandejaPaginaQt& b, std::uint64_t rid, DuenoRecurso d) {
  // The icon is both sender and context, so the connection ends when the icon is destroyed. The
  // lambda captures rid and owner, never the struct, and re-resolves both each time.
  QObject::connect(b.icono.get(), &QSystemTrayIcon::activated, b.icono.get(),
                   [&n, rid, d](QSystemTrayIcon::ActivationReason razon) {
    auto r = recursos_qt(n);
    if (!r) return;
    auto x = r->tabla.buscar(d, rid);
    if (!x) return;
    auto& viva = *static_cast<BandejaPaginaQt*>((*x)->objeto.get());
    // A left click with the menu flag set pops the context menu up at the cursor. The page still
    // gets its Click event below.
    if (razon == QSystemTrayIcon::Trigger && viva.menu_con_clic_izquierdo && viva.icono->contextMenu())
      viva.icono->contextMenu()->popup(QCursor::pos());
    auto* v = ventana_qt(n, d.ventana);
    if (!v || !viva.callback) return;
    auto pos = QCursor::pos();
    Json evento{{"type", razon == QSystemTrayIcon::DoubleClick ? "DoubleClick" : "Click"},
                {"id", viva.id},
                {"button", boton(razon)},
                {"position", Json{{"x", pos.x()}, {"y", pos.y()}}}};
    // For example {"type":"Click","id":"3","button":"Left","position":{"x":10,"y":20}} goes to the
    // frame that made the icon.
    llamar_callback(*v, *viva.callback, a_json(evento), d.marco);
  });
}

// Resolves "rid" against the caller's resources, accepting only the Bandeja class. The raw pointer
// stays valid only while that resource lives.
std::expected<std::pair<std::uint64_t, BandejaPaginaQt*>, std::string> bandeja_de_args(Llamada& l) {
  auto id = campo_id(l.args, "rid");
  if (!id) return std::unexpected(id.error());
  auto b = recurso_como<BandejaPaginaQt>(l, *id, {ClaseRecurso::Bandeja});
  if (!b) return std::unexpected(b.error());
  return std::pair{*id, b->get()};
}

// An absent field falls back to the program's own icon; otherwise the id must name an image
// resource.
std::expected<QIcon, std::string> icono_de_args(Llamada& l, const char* campo) {
  auto icono = campo_id_opcional(l.args, campo);
  if (!icono) return std::unexpected(icono.error());
  if (!*icono) return icono_programa(l.n);
  return icono_de_imagen(l, **icono);
}

// Writes the menu rid out even when it is absent (nullopt), so a caller storing it clears any
// earlier menu. An absent menu yields nullptr.
std::expected<QMenu*, std::string> menu_de_args(Llamada& l, std::optional<std::uint64_t>* rid) {
  auto menu = campo_id_opcional(l.args, "menu");
  if (!menu) return std::unexpected(menu.error());
  *rid = *menu;
  if (!*menu) return nullptr;
  return menu_qt_de(l, **menu);
}

// A title is text beside the icon in the macOS menu bar; neither kind of
// Linux tray shows one, so a title is refused rather than dropped unseen.
std::expected<void, std::string> sin_titulo(Llamada& l) {
  auto titulo = campo_texto_opcional(l.args, "title");
  if (!titulo) return std::unexpected(titulo.error());
  if (*titulo && !(*titulo)->empty())
    return std::unexpected(std::string("a tray icon shows no title on Linux; use a tooltip instead"));
  return {};
}

// An absent field passes through as nullopt. The error_code overload makes an unreadable path
// count as not a folder instead of throwing.
std::expected<std::optional<std::string>, std::string> carpeta_de_args(Llamada& l, const char* campo) {
  auto ruta = campo_texto_opcional(l.args, campo);
  if (!ruta || !*ruta) return ruta;
  std::error_code e;
  if (!std::filesystem::path(**ruta).is_absolute() || !std::filesystem::is_directory(**ruta, e))
    return std::unexpected(
        fmt::format("invalid args `{}`: `{}` is not an absolute path of a folder", campo, **ruta));
  return ruta;
}

// Every argument is checked before anything is created, so a refused call leaves no half-made icon
// behind. Uniqueness is checked only for an explicit id, and only among this owner's trays.
Resultado nueva(Llamada& l) {
  auto id = campo_texto_opcional(l.args, "id", 256);
  if (!id) return std::unexpected(id.error());
  if (*id)
    for (auto* x : l.r.tabla.de_clase(l.dueno, ClaseRecurso::Bandeja))
      if (static_cast<BandejaPaginaQt*>(x->objeto.get())->id == **id)
        return std::unexpected(fmt::format("a tray icon with id `{}` already exists", **id));
  auto icono = icono_de_args(l, "icon");
  if (!icono) return std::unexpected(icono.error());
  std::optional<std::uint64_t> menu_rid;
  auto menu = menu_de_args(l, &menu_rid);
  if (!menu) return std::unexpected(menu.error());
  auto tooltip = campo_texto_opcional(l.args, "tooltip");
  if (!tooltip) return std::unexpected(tooltip.error());
  if (auto ok = sin_titulo(l); !ok) return std::unexpected(ok.error());
  auto izquierdo = campo_bool_opcional(l.args, "showMenuOnLeftClick");
  if (!izquierdo) return std::unexpected(izquierdo.error());
  auto callback = campo_id_opcional(l.args, "handler");
  if (!callback) return std::unexpected(callback.error());
  auto carpeta = carpeta_de_args(l, "tempDirPath");
  if (!carpeta) return std::unexpected(carpeta.error());

  // The cast in the click handler and in por_id depends on a Bandeja resource always holding this
  // type.
  auto b = std::make_shared<BandejaPaginaQt>();
  b->icono.reset(new QSystemTrayIcon(*icono));
  b->menu = menu_rid;
  b->callback = *callback;
  b->menu_con_clic_izquierdo = izquierdo->value_or(true);
  b->carpeta_temporal = *carpeta;
  if (*menu) b->icono->setContextMenu(*menu);
  if (*tooltip) b->icono->setToolTip(QString::fromStdString(**tooltip));
  auto rid = agregar_recurso(l, ClaseRecurso::Bandeja, b);
  if (!rid) return std::unexpected(rid.error());
  // The default id needs the rid, so it is set after the resource is added; rid 7 gives the id
  // "7".
  b->id = id->value_or(std::to_string(*rid));
  // Connects only once the resource is in the table, because the handler finds the icon through
  // the table; the icon is shown last.
  conectar(l.n, *b, *rid, l.dueno);
  b->icono->show();
  return a_json(Json{{"rid", *rid}, {"id", b->id}});
}

// Linear search over the caller's trays only, so one page cannot find another page's icon by id.
Recurso* por_id(Llamada& l, const std::string& id) {
  for (auto* x : l.r.tabla.de_clase(l.dueno, ClaseRecurso::Bandeja))
    if (static_cast<BandejaPaginaQt*>(x->objeto.get())->id == id) return x;
  return nullptr;
}

Resultado obtener(Llamada& l) {
  auto id = campo_texto(l.args, "id", 256);
  if (!id) return std::unexpected(id.error());
  auto* x = por_id(l, *id);
  // A missing id is not an error here: the reply is JSON null.
  return x ? a_json(Json{{"rid", x->id}, {"id", *id}}) : "null";
}

Resultado quitar(Llamada& l) {
  auto id = campo_texto(l.args, "id", 256);
  if (!id) return std::unexpected(id.error());
  auto* x = por_id(l, *id);
  if (!x) return std::unexpected(fmt::format("no tray icon with id `{}`", *id));
  // Removal goes through liberar_recurso, so the al_quitar hooks run as they would for any freed
  // resource.
  if (auto r = liberar_recurso(l.n, l.r, l.dueno, x->id); !r) return std::unexpected(r.error());
  return "null";
}

// Shared wrapper for the set_* commands: resolve "rid", apply the change, and reply null. Any
// error from either step becomes the command's rejection.
template <class F>
CuerpoComando sobre_bandeja(F cambio) {
  return [cambio](Llamada& l) -> Resultado {
    auto b = bandeja_de_args(l);
    if (!b) return std::unexpected(b.error());
    if (auto ok = cambio(l, *b->second); !ok) return std::unexpected(ok.error());
    return "null";
  };
}

using Cambio = std::expected<void, std::string>;

Cambio poner_icono(Llamada& l, BandejaPaginaQt& b) {
  auto icono = icono_de_args(l, "icon");
  if (!icono) return std::unexpected(icono.error());
  b.icono->setIcon(*icono);
  return {};
}

Cambio poner_menu(Llamada& l, BandejaPaginaQt& b) {
  std::optional<std::uint64_t> rid;
  auto menu = menu_de_args(l, &rid);
  if (!menu) return std::unexpected(menu.error());
  b.menu = rid;
  b.icono->setContextMenu(*menu);
  return {};
}

Cambio poner_tooltip(Llamada& l, BandejaPaginaQt& b) {
  auto t = campo_texto_opcional(l.args, "tooltip");
  if (!t) return std::unexpected(t.error());
  // An absent tooltip clears it by setting the empty string.
  b.icono->setToolTip(QString::fromStdString(t->value_or("")));
  return {};
}

Cambio poner_visible(Llamada& l, BandejaPaginaQt& b) {
  auto v = campo_bool(l.args, "visible");
  if (!v) return std::unexpected(v.error());
  b.icono->setVisible(*v);
  return {};
}

// Template icons are a macOS notion (a shape the menu bar tints); a Linux
// tray shows the icon as it is, so the flag is checked and changes nothing.
Cambio como_plantilla(Llamada& l, BandejaPaginaQt&) {
  auto v = campo_bool(l.args, "asTemplate");
  if (!v) return std::unexpected(v.error());
  return {};
}

Cambio icono_como_plantilla(Llamada& l, BandejaPaginaQt& b) {
  if (auto ok = como_plantilla(l, b); !ok) return ok;
  return poner_icono(l, b);
}

// Succeeds only when the title is absent or empty.
Cambio poner_titulo(Llamada& l, BandejaPaginaQt&) { return sin_titulo(l); }

// Qt hands the tray its pixmaps itself and writes no icon files, so the
// folder is checked and kept, and nothing is written there.
Cambio poner_carpeta_temporal(Llamada& l, BandejaPaginaQt& b) {
  auto carpeta = carpeta_de_args(l, "path");
  if (!carpeta) return std::unexpected(carpeta.error());
  b.carpeta_temporal = *carpeta;
  return {};
}

Cambio menu_con_clic_izquierdo(Llamada& l, BandejaPaginaQt& b) {
  auto v = campo_bool(l.args, "onLeft");
  if (!v) return std::unexpected(v.error());
  b.menu_con_clic_izquierdo = *v;
  return {};
}

}  // namespace

// Runs whenever one of owner d's resources is freed. Any of d's trays whose menu rid equals the
// freed id drops its context menu, so the icon no longer points at the removed menu.
void instalar_avisos_bandeja(RecursosQt& r) {
  r.al_quitar.push_back([](ShellQt& n, const DuenoRecurso& d, std::uint64_t id) {
    auto rq = recursos_qt(n);
    if (!rq) return;
    for (auto* x : rq->tabla.de_clase(d, ClaseRecurso::Bandeja)) {
      auto& b = *static_cast<BandejaPaginaQt*>(x->objeto.get());
      if (b.menu != id) continue;
      b.menu.reset();
      b.icono->setContextMenu(nullptr);
    }
  });
}

// Bodies are gathered first and then each one is wrapped by comando_de_recursos. The wrapper, not
// each body, supplies the Llamada's resource context.
std::map<std::string, ComandoUnidad, std::less<>> comandos_bandeja() {
  std::map<std::string, CuerpoComando, std::less<>> cuerpos{
      {"new", nueva},
      {"get_by_id", obtener},
      {"remove_by_id", quitar},
      {"set_icon", sobre_bandeja(poner_icono)},
      {"set_menu", sobre_bandeja(poner_menu)},
      {"set_tooltip", sobre_bandeja(poner_tooltip)},
      {"set_title", sobre_bandeja(poner_titulo)},
      {"set_visible", sobre_bandeja(poner_visible)},
      {"set_temp_dir_path", sobre_bandeja(poner_carpeta_temporal)},
      {"set_icon_as_template", sobre_bandeja(como_plantilla)},
      {"set_icon_with_as_template", sobre_bandeja(icono_como_plantilla)},
      {"set_show_menu_on_left_click", sobre_bandeja(menu_con_clic_izquierdo)},
  };
  std::map<std::string, ComandoUnidad, std::less<>> c;
  for (auto& [nombre, cuerpo] : cuerpos) c.emplace(nombre, comando_de_recursos(std::move(cuerpo)));
  return c;
}

// Registers the commands under the module name "tray".
Unidad modulo_bandeja(ShellQt&) {
  Unidad u;
  u.nombre = "tray";
  u.comandos = comandos_bandeja();
  return u;
}

}  // namespace tolvenar::shell

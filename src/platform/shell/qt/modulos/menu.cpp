/*
 * Keeps menus, submenus and menu items as resources of the page that made them, shown through Qt
 * menus, menu bars and popups. A container (menu or submenu) holds the ordered ids of its
 * children, and every change to that list is followed by reconstruir, which rebuilds its QMenu and
 * every live menu bar from the ids. Every nesting, size and duplicate check runs before a list
 * changes. Triggered items reach the page's callback only while that page is still current. A
 * removal hook drops freed ids from every container of the page, so lists never show freed items.
 */
#include "platform/shell/qt/modulos/menu.h"

#include <QApplication>
#include <QKeySequence>
#include <QLayout>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "platform/shell/qt/canal.h"
#include "platform/shell/qt/modulos/imagen.h"
#include "platform/shell/qt/ventanas.h"

namespace tolvenar::shell {

// The bars are QPointers: ones already destroyed with their window are null and skipped.
// deleteLater lets Qt destroy a live bar outside any code still using it.
ContenedorMenuQt::~ContenedorMenuQt() {
  for (auto& b : barras)
    if (b) b->deleteLater();
}

namespace {

using Json = nlohmann::ordered_json;

// error_handler_t::replace substitutes invalid UTF-8 in page text instead of throwing while
// dumping.
std::string a_json(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Only these two kinds hold a child list; contenedor casts resource objects of these kinds to
// ContenedorMenuQt.
constexpr std::array CONTENEDORES{ClaseRecurso::Menu, ClaseRecurso::Submenu};
// A Menu is not listed: it can only be a top level, shown as a bar or popup, never placed inside
// another list.
constexpr std::array HIJOS{ClaseRecurso::Submenu, ClaseRecurso::Elemento, ClaseRecurso::Casilla,
                           ClaseRecurso::ElementoIcono, ClaseRecurso::Predefinido};

bool es_hijo_posible(ClaseRecurso c) { return std::find(HIJOS.begin(), HIJOS.end(), c) != HIJOS.end(); }

// ---- predefined items ------------------------------------------------------

struct Predefinido {
  std::string_view tipo;
  std::string_view texto;
};
// What a Linux desktop has; the application-object items of another
// platform (services, hide others, show all...) are refused by name.
constexpr std::array PREDEFINIDOS{
    Predefinido{"Separator", ""},          Predefinido{"Copy", "Copiar"},
    Predefinido{"Cut", "Cortar"},          Predefinido{"Paste", "Pegar"},
    Predefinido{"SelectAll", "Seleccionar todo"}, Predefinido{"Undo", "Deshacer"},
    Predefinido{"Redo", "Rehacer"},        Predefinido{"Minimize", "Minimizar"},
    Predefinido{"Maximize", "Maximizar"},  Predefinido{"Fullscreen", "Pantalla completa"},
    Predefinido{"Hide", "Ocultar"},        Predefinido{"CloseWindow", "Cerrar ventana"},
    Predefinido{"Quit", "Salir"},
};

// A linear search over the thirteen entries; null means the name is refused.
const Predefinido* predefinido(std::string_view tipo) {
  for (const auto& p : PREDEFINIDOS)
    if (p.tipo == tipo) return &p;
  return nullptr;
}

// The window an edit or window item acts on: the one the user is in, else
// the page's own.
VentanaQt* ventana_destino(ShellQt& n, const DuenoRecurso& d) {
  // The active window is used only when it is one of the shell's VentanaQt windows; otherwise the
  // action falls back to the window of the page that made the item.
  if (auto* activa = qobject_cast<VentanaQt*>(QApplication::activeWindow())) return activa;
  return ventana_qt(n, d.ventana);
}

void ejecutar_predefinido(ShellQt& n, const DuenoRecurso& d, std::string_view tipo) {
  // Quit is handled first because it needs no window at all.
  if (tipo == "Quit") {
    solicitar_salida(n.app());
    return;
  }
  auto* v = ventana_destino(n, d);
  if (!v) return;
  // The edit items trigger the web page's own actions, so they act on that page's focus and
  // selection.
  auto editar = [v](QWebEnginePage::WebAction a) { v->vista()->page()->triggerAction(a); };
  if (tipo == "Copy") editar(QWebEnginePage::Copy);
  else if (tipo == "Cut") editar(QWebEnginePage::Cut);
  else if (tipo == "Paste") editar(QWebEnginePage::Paste);
  else if (tipo == "SelectAll") editar(QWebEnginePage::SelectAll);
  else if (tipo == "Undo") editar(QWebEnginePage::Undo);
  else if (tipo == "Redo") editar(QWebEnginePage::Redo);
  else if (tipo == "Minimize") v->showMinimized();
  else if (tipo == "Maximize") v->isMaximized() ? v->showNormal() : v->showMaximized();
  else if (tipo == "Fullscreen") v->isFullScreen() ? v->showNormal() : v->showFullScreen();
  else if (tipo == "Hide") v->hide();
  // The same road as the window's own close button.
  else if (tipo == "CloseWindow") v->close();
}

// An action reaches only the page that made the item: after a navigation the
// old document's callbacks are gone.
void conectar(ShellQt& n, QAction* accion, DuenoRecurso d, std::string id, std::optional<std::uint64_t> callback,
              std::string tipo_predefinido) {
  // The action is the connection's context object, so the connection ends when the action is
  // destroyed. The owner, id and kind are copied into the lambda; the shell is held by reference.
  QObject::connect(accion, &QAction::triggered, accion, [&n, d, id, callback, tipo_predefinido] {
    auto r = recursos_qt(n);
    // vigente fails once the owning document is gone, for example after a navigation. The click is
    // then ignored, including any predefined action.
    if (!r || !r->tabla.vigente(d)) return;
    // A predefined item runs its built-in action before any page callback.
    if (!tipo_predefinido.empty()) ejecutar_predefinido(n, d, tipo_predefinido);
    auto* v = ventana_qt(n, d.ventana);
    // The callback receives the item's id as a JSON string, delivered to the frame that made the
    // item.
    if (callback && v) llamar_callback(*v, *callback, a_json(Json(id)), d.marco);
  });
}

// ---- the tree --------------------------------------------------------------

Recurso* recurso_de(RecursosQt& r, const DuenoRecurso& d, std::uint64_t id) {
  // Null when `id` is unknown to this owner, so ids from other pages are not found.
  auto x = r.tabla.buscar(d, id);
  return x ? *x : nullptr;
}

ContenedorMenuQt* contenedor(Recurso* x) {
  if (!x || (x->clase != ClaseRecurso::Menu && x->clase != ClaseRecurso::Submenu)) return nullptr;
  return static_cast<ContenedorMenuQt*>(x->objeto.get());
}

QAction* accion_de(Recurso* x) {
  if (!x) return nullptr;
  // A submenu enters its parent's list through its QMenu's own action. A top-level Menu has no
  // such action and answers null.
  if (x->clase == ClaseRecurso::Submenu) return contenedor(x)->menu->menuAction();
  if (x->clase == ClaseRecurso::Menu) return nullptr;
  // Every other kind is an ElementoMenuQt whose action it owns.
  return static_cast<ElementoMenuQt*>(x->objeto.get())->accion.get();
}

std::string id_de(Recurso* x) {
  // Containers and items keep their id in different structs, so the kind decides which one is
  // read.
  if (auto* c = contenedor(x)) return c->id;
  return static_cast<ElementoMenuQt*>(x->objeto.get())->id;
}

// The menu's Qt widgets show its list again. The actions belong to their
// items, not to the menu, so clearing deletes none.
void reconstruir(RecursosQt& r, const DuenoRecurso& d, ContenedorMenuQt& c) {
  QList<QAction*> acciones;
  // Ids that no longer resolve are skipped, so a stale id shows as nothing rather than failing.
  for (auto h : c.hijos)
    if (auto* a = accion_de(recurso_de(r, d, h))) acciones.push_back(a);
  // clear() removes actions from the menu without deleting them, because the items own them.
  c.menu->clear();
  c.menu->addActions(acciones);
  // Bars destroyed with their window drop out here, so the list does not grow with closed windows.
  std::erase_if(c.barras, [](const QPointer<QMenuBar>& b) { return b.isNull(); });
  for (auto& b : c.barras) {
    b->clear();
    b->addActions(acciones);
  }
}

std::vector<std::pair<std::uint64_t, ContenedorMenuQt*>> contenedores(RecursosQt& r, const DuenoRecurso& d) {
  std::vector<std::pair<std::uint64_t, ContenedorMenuQt*>> lista;
  for (auto clase : CONTENEDORES)
    for (auto* x : r.tabla.de_clase(d, clase)) lista.emplace_back(x->id, contenedor(x));
  return lista;
}

// Submenus below `id` on its longest way down (0 for an item).
std::size_t altura(RecursosQt& r, const DuenoRecurso& d, std::uint64_t id) {
  // An item, or an unknown id, is 0. A submenu holding only items is also 0, and a submenu holding
  // that one is 1.
  auto* c = contenedor(recurso_de(r, d, id));
  if (!c) return 0;
  std::size_t h = 0;
  for (auto hijo : c->hijos)
    if (contenedor(recurso_de(r, d, hijo))) h = std::max(h, 1 + altura(r, d, hijo));
  return h;
}

// Submenus on the longest way from the top down to `id`, itself included:
// how deep its items sit once the menu it ends in is shown.
std::size_t nivel(RecursosQt& r, const DuenoRecurso& d, std::uint64_t id) {
  auto* x = recurso_de(r, d, id);
  std::size_t arriba = 0;
  for (auto [pid, c] : contenedores(r, d))
    if (std::find(c->hijos.begin(), c->hijos.end(), id) != c->hijos.end()) arriba = std::max(arriba, nivel(r, d, pid));
  return arriba + (x && x->clase == ClaseRecurso::Submenu ? 1 : 0);
}

bool contiene(RecursosQt& r, const DuenoRecurso& d, std::uint64_t arriba, std::uint64_t buscado) {
  // True for the id itself, so putting a submenu into itself is caught too.
  if (arriba == buscado) return true;
  auto* c = contenedor(recurso_de(r, d, arriba));
  if (!c) return false;
  // A depth-first search through nested submenus for `buscado`.
  return std::any_of(c->hijos.begin(), c->hijos.end(), [&](auto h) { return contiene(r, d, h, buscado); });
}

// Every check comes before the first change, so a refused call changes nothing.
std::expected<void, std::string> comprobar_hijos(Llamada& l, std::uint64_t padre, const ContenedorMenuQt& c,
                                                 const std::vector<std::uint64_t>& nuevos) {
  // Counts the existing and new children together, so one call cannot push a list over the limit.
  if (c.hijos.size() + nuevos.size() > MAX_ELEMENTOS_MENU)
    return std::unexpected(fmt::format("cannot add to menu {}: a menu holds at most {} items", padre, MAX_ELEMENTOS_MENU));
  auto arriba = nivel(l.r, l.dueno, padre);
  for (std::size_t i = 0; i < nuevos.size(); ++i) {
    auto h = nuevos[i];
    auto* x = recurso_de(l.r, l.dueno, h);
    if (!x) return std::unexpected(error_recurso_desconocido(h));
    if (!es_hijo_posible(x->clase)) return std::unexpected(error_clase(h, x->clase, "menu item or submenu"));
    // Refuses an id already in this list, or one repeated earlier in the same call; later
    // occurrences are the ones rejected.
    if (std::find(c.hijos.begin(), c.hijos.end(), h) != c.hijos.end() ||
        std::find(nuevos.begin(), nuevos.begin() + static_cast<std::ptrdiff_t>(i), h) != nuevos.begin() + static_cast<std::ptrdiff_t>(i))
      return std::unexpected(fmt::format("item {} is already in menu {}", h, padre));
    // Items can neither make a cycle nor add depth, so the remaining checks apply only to
    // submenus.
    if (x->clase != ClaseRecurso::Submenu) continue;
    // If `padre` is reachable from submenu `h`, placing `h` under `padre` would close a loop that
    // reconstruir and nivel would follow forever.
    if (contiene(l.r, l.dueno, h, padre))
      return std::unexpected(fmt::format("cannot put submenu {} inside itself", h));
    // The depth after insertion is the parent's level, plus one for `h`, plus the submenus below
    // `h`. A parent at level 1 taking a submenu whose altura is 1 reaches 3.
    if (arriba + 1 + altura(l.r, l.dueno, h) > MAX_PROFUNDIDAD_MENU)
      return std::unexpected(fmt::format("cannot nest menus more than {} levels deep", MAX_PROFUNDIDAD_MENU));
  }
  return {};
}

// Accepts either a menu or a submenu id and answers the id with its container.
std::expected<std::pair<std::uint64_t, ContenedorMenuQt*>, std::string> contenedor_de_args(Llamada& l) {
  auto id = campo_id(l.args, "rid");
  if (!id) return std::unexpected(id.error());
  auto c = recurso_como<ContenedorMenuQt>(l, *id, {ClaseRecurso::Menu, ClaseRecurso::Submenu});
  if (!c) return std::unexpected(c.error());
  return std::pair{*id, c->get()};
}

// `posicion` must be at most the current list size; each caller passes 0, the size, or a position
// already bounded by it.
std::expected<std::size_t, std::string> poner_hijos(Llamada& l, std::uint64_t padre, ContenedorMenuQt& c,
                                                    std::vector<std::uint64_t> nuevos, std::size_t posicion) {
  if (auto ok = comprobar_hijos(l, padre, c, nuevos); !ok) return std::unexpected(ok.error());
  // The new ids go in as one block in their given order, then the widgets are rebuilt. The answer
  // is the new list length.
  c.hijos.insert(c.hijos.begin() + static_cast<std::ptrdiff_t>(posicion), nuevos.begin(), nuevos.end());
  reconstruir(l.r, l.dueno, c);
  return c.hijos.size();
}

Json descripcion(Recurso* x) {
  // `kind` is the resource class's name, so the page can tell submenus, check items and predefined
  // items apart.
  return Json{{"rid", x->id}, {"id", id_de(x)}, {"kind", std::string(nombre_clase(x->clase))}};
}


// ---- creating --------------------------------------------------------------

// "CmdOrCtrl+Q" and the other cross-platform spellings, in Qt's words.
std::expected<QKeySequence, std::string> acelerador(const std::string& texto) {
  // The Ctrl spellings are replaced before the Meta ones, so the "Cmd" in "CmdOrCtrl" is never
  // turned into Meta. For example, "CmdOrCtrl+Shift+Q" becomes "Ctrl+Shift+Q".
  QString t = QString::fromStdString(texto);
  for (const char* ctrl : {"CommandOrControl", "CmdOrControl", "CmdOrCtrl"}) t.replace(ctrl, "Ctrl", Qt::CaseInsensitive);
  for (const char* meta : {"Command", "Cmd", "Super"}) t.replace(meta, "Meta", Qt::CaseInsensitive);
  t.replace("Option", "Alt", Qt::CaseInsensitive);
  QKeySequence ks = QKeySequence::fromString(t, QKeySequence::PortableText);
  // Only a single recognised chord is accepted: empty text, a multi-chord sequence such as
  // "Ctrl+K, Ctrl+C", or an unknown key is refused.
  if (ks.isEmpty() || ks.count() != 1 || ks[0].key() == Qt::Key_unknown)
    return std::unexpected(fmt::format("invalid accelerator `{}`", texto));
  return ks;
}

// Options shared by every kind; each stays empty when the page leaves it out, and the creators
// apply their own defaults.
struct OpcionesElemento {
  std::optional<std::string> id;
  std::optional<std::string> texto;
  std::optional<bool> habilitado;
  std::optional<std::uint64_t> callback;
  std::optional<std::string> acelerador;
};

// Every field is read before anything is built, so a bad field fails the call without creating a
// resource.
std::expected<OpcionesElemento, std::string> leer_opciones(const JsonPagina& a) {
  OpcionesElemento o;
  auto id = campo_texto_opcional(a, "id", 256);
  if (!id) return std::unexpected(id.error());
  auto texto = campo_texto_opcional(a, "text");
  if (!texto) return std::unexpected(texto.error());
  auto habilitado = campo_bool_opcional(a, "enabled");
  if (!habilitado) return std::unexpected(habilitado.error());
  auto callback = campo_id_opcional(a, "handler");
  if (!callback) return std::unexpected(callback.error());
  auto acel = campo_texto_opcional(a, "accelerator", 64);
  if (!acel) return std::unexpected(acel.error());
  return OpcionesElemento{*id, *texto, *habilitado, *callback, *acel};
}

// When the page gave no id, the resource number becomes the id. It is written through `id` into
// the object already stored, so id_de always has text.
Resultado registrar(Llamada& l, ClaseRecurso clase, std::shared_ptr<void> objeto, std::string* id) {
  auto rid = agregar_recurso(l, clase, std::move(objeto));
  if (!rid) return std::unexpected(rid.error());
  if (id->empty()) *id = std::to_string(*rid);
  return a_json(Json{{"rid", *rid}, {"id", *id}});
}

Resultado nuevo_contenedor(Llamada& l, ClaseRecurso clase, const OpcionesElemento& o) {
  std::optional<std::vector<std::uint64_t>> items;
  // The item list is validated before anything is created; a missing or null `items` makes an
  // empty container.
  if (l.args.contains("items") && !l.args["items"].is_null()) {
    auto lista = campo_ids(l.args, "items", MAX_ELEMENTOS_MENU);
    if (!lista) return std::unexpected(lista.error());
    items = std::move(*lista);
  }
  auto c = std::make_shared<ContenedorMenuQt>();
  c->id = o.id.value_or("");
  // The container owns its QMenu; the title and enabled state sit on the QMenu and on its action,
  // which a parent lists.
  c->menu.reset(new QMenu());
  c->menu->setTitle(QString::fromStdString(o.texto.value_or("")));
  c->menu->menuAction()->setEnabled(o.habilitado.value_or(true));
  auto* crudo = c.get();
  auto hecho = registrar(l, clase, c, &crudo->id);
  if (!hecho || !items) return hecho;
  // The new number is read back from registrar's JSON answer, which always carries `rid`.
  auto rid = Json::parse(*hecho)["rid"].get<std::uint64_t>();
  // Children go in only after registration, because the checks need the container's own id to
  // detect cycles.
  if (auto puestos = poner_hijos(l, rid, *crudo, std::move(*items), 0); !puestos) {
    (void)l.r.tabla.quitar(l.dueno, rid);  // made a moment ago and listed nowhere
    return std::unexpected(puestos.error());
  }
  return hecho;
}

Resultado nuevo_elemento(Llamada& l, ClaseRecurso clase, const OpcionesElemento& o) {
  auto e = std::make_shared<ElementoMenuQt>();
  e->accion.reset(new QAction(QString::fromStdString(o.texto.value_or(""))));
  e->accion->setEnabled(o.habilitado.value_or(true));
  // The accelerator and icon are resolved before registration, so a refusal leaves no half-made
  // item behind.
  if (o.acelerador) {
    auto ks = acelerador(*o.acelerador);
    if (!ks) return std::unexpected(ks.error());
    e->accion->setShortcut(*ks);
  }
  if (clase == ClaseRecurso::Casilla) {
    auto marcado = campo_bool_opcional(l.args, "checked");
    if (!marcado) return std::unexpected(marcado.error());
    e->accion->setCheckable(true);
    // A check item starts unchecked unless `checked` is given.
    e->accion->setChecked(marcado->value_or(false));
  }
  if (clase == ClaseRecurso::ElementoIcono) {
    auto icono = campo_id_opcional(l.args, "icon");
    if (!icono) return std::unexpected(icono.error());
    // An absent or null `icon` leaves the item without an icon; an id that is not an image of this
    // page fails the call.
    if (*icono) {
      auto qicono = icono_de_imagen(l, **icono);
      if (!qicono) return std::unexpected(qicono.error());
      e->accion->setIcon(*qicono);
    }
  }
  e->id = o.id.value_or("");
  auto* crudo = e.get();
  auto hecho = registrar(l, clase, e, &crudo->id);
  // The trigger is connected only once the item exists as a resource, with the page's own callback
  // and no predefined kind.
  if (hecho) conectar(l.n, crudo->accion.get(), l.dueno, crudo->id, o.callback, "");
  return hecho;
}

Resultado nuevo_predefinido(Llamada& l, const OpcionesElemento& o) {
  auto tipo = campo_texto(l.args, "item", 64);
  if (!tipo) return std::unexpected(tipo.error());
  const auto* p = predefinido(*tipo);
  if (!p) return std::unexpected(fmt::format("the predefined menu item `{}` does not exist on Linux", *tipo));
  auto e = std::make_shared<ElementoMenuQt>();
  // The page's `text` overrides the table's label; a separator's empty label is kept.
  e->accion.reset(new QAction(QString::fromStdString(o.texto.value_or(std::string(p->texto)))));
  e->accion->setSeparator(p->tipo == "Separator");
  e->predefinido = std::string(p->tipo);
  e->id = o.id.value_or("");
  auto* crudo = e.get();
  auto hecho = registrar(l, ClaseRecurso::Predefinido, e, &crudo->id);
  // Separators cannot be triggered and get no connection. Other predefined items run their
  // built-in action, and no page callback is passed to them.
  if (hecho && !e->accion->isSeparator()) conectar(l.n, crudo->accion.get(), l.dueno, crudo->id, std::nullopt, crudo->predefinido);
  return hecho;
}

// The shared options are read for every kind before the kind is dispatched; an unknown kind is
// refused only afterwards.
Resultado nuevo(Llamada& l) {
  auto tipo = campo_texto(l.args, "kind", 64);
  if (!tipo) return std::unexpected(tipo.error());
  auto o = leer_opciones(l.args);
  if (!o) return std::unexpected(o.error());
  if (*tipo == "Menu") return nuevo_contenedor(l, ClaseRecurso::Menu, *o);
  if (*tipo == "Submenu") return nuevo_contenedor(l, ClaseRecurso::Submenu, *o);
  if (*tipo == "MenuItem") return nuevo_elemento(l, ClaseRecurso::Elemento, *o);
  if (*tipo == "CheckMenuItem") return nuevo_elemento(l, ClaseRecurso::Casilla, *o);
  if (*tipo == "IconMenuItem") return nuevo_elemento(l, ClaseRecurso::ElementoIcono, *o);
  if (*tipo == "PredefinedMenuItem") return nuevo_predefinido(l, *o);
  return std::unexpected(fmt::format("invalid args `kind`: unknown menu kind `{}`", *tipo));
}

// The menu of a desktop application on Linux: file, edit and window items.
// Its submenus and items are the menu's own: closing it frees them, and a
// failure half-way frees what was made so far.
Resultado por_defecto(Llamada& l) {
  // Every resource made so far, in order of creation, so a failure can free them and success can
  // hand them to the menu.
  std::vector<std::uint64_t> hechos;
  auto hacer = [&l, &hechos](Json args) -> std::expected<std::uint64_t, std::string> {
    // Each part is made through `nuevo` with the caller's shell, resources, window and owner, just
    // as if the page had asked for it.
    Llamada sub{l.n, l.r, l.ventana, l.dueno, std::move(args)};
    auto r = nuevo(sub);
    if (!r) return std::unexpected(r.error());
    auto id = Json::parse(*r)["rid"].get<std::uint64_t>();
    hechos.push_back(id);
    return id;
  };
  auto deshacer = [&l, &hechos] {
    // Freed newest first, so each submenu goes before its items; the removal hook takes every
    // freed id out of any list still holding it.
    for (auto it = hechos.rbegin(); it != hechos.rend(); ++it) (void)liberar_recurso(l.n, l.r, l.dueno, *it);
  };
  auto submenu = [&](const char* texto, std::initializer_list<const char*> tipos) -> std::expected<std::uint64_t, std::string> {
    Json items = Json::array();
    for (const char* t : tipos) {
      auto id = hacer(Json{{"kind", "PredefinedMenuItem"}, {"item", t}});
      // If an item fails, the submenu is not made; the items made before it stay in `hechos` for
      // deshacer.
      if (!id) return id;
      items.push_back(*id);
    }
    return hacer(Json{{"kind", "Submenu"}, {"text", texto}, {"items", items}});
  };
  // All three submenus are attempted before any result is checked, so the first error is reported
  // only after the later parts are tried too.
  std::vector<std::expected<std::uint64_t, std::string>> partes{
      submenu("Archivo", {"CloseWindow", "Quit"}),
      submenu("Editar", {"Undo", "Redo", "Separator", "Cut", "Copy", "Paste", "SelectAll"}),
      submenu("Ventana", {"Minimize", "Maximize", "Separator", "CloseWindow"})};
  Json items = Json::array();
  for (auto& p : partes) {
    if (!p) {
      deshacer();
      return std::unexpected(p.error());
    }
    items.push_back(*p);
  }
  // On success `hechos` holds 13 predefined items and 3 submenus, then the menu itself.
  auto menu = hacer(Json{{"kind", "Menu"}, {"items", items}});
  if (!menu) {
    deshacer();
    return std::unexpected(menu.error());
  }
  // The menu's own id is removed so the menu does not list itself among the resources it owns.
  hechos.pop_back();
  // These 16 resources become the menu's own, so freeing the menu frees them.
  if (auto x = l.r.tabla.buscar(l.dueno, *menu)) (*x)->propios = std::move(hechos);
  return a_json(Json{{"rid", *menu}, {"id", std::to_string(*menu)}});
}

// ---- lists -----------------------------------------------------------------

Resultado agregar_al_final(Llamada& l, bool al_principio) {
  auto c = contenedor_de_args(l);
  if (!c) return std::unexpected(c.error());
  auto items = campo_ids(l.args, "items", MAX_ELEMENTOS_MENU);
  if (!items) return std::unexpected(items.error());
  // Prepending inserts the whole list at 0 with its order kept; appending inserts it at the
  // current end.
  auto r = poner_hijos(l, c->first, *c->second, std::move(*items), al_principio ? 0 : c->second->hijos.size());
  if (!r) return std::unexpected(r.error());
  return "null";
}

Resultado insertar(Llamada& l) {
  auto c = contenedor_de_args(l);
  if (!c) return std::unexpected(c.error());
  auto items = campo_ids(l.args, "items", MAX_ELEMENTOS_MENU);
  if (!items) return std::unexpected(items.error());
  // Position may equal the list size, which appends; anything larger is refused by campo_entero.
  auto pos = campo_entero(l.args, "position", 0, static_cast<std::int64_t>(c->second->hijos.size()));
  if (!pos) return std::unexpected(pos.error());
  auto r = poner_hijos(l, c->first, *c->second, std::move(*items), static_cast<std::size_t>(*pos));
  if (!r) return std::unexpected(r.error());
  return "null";
}

Resultado quitar(Llamada& l) {
  auto c = contenedor_de_args(l);
  if (!c) return std::unexpected(c.error());
  auto item = campo_id(l.args, "item");
  if (!item) return std::unexpected(item.error());
  auto& hijos = c->second->hijos;
  auto it = std::find(hijos.begin(), hijos.end(), *item);
  // Only the list changes: the item stays a resource and may be placed again. Duplicates are
  // refused on insertion, so one erase removes it from this list.
  if (it == hijos.end()) return std::unexpected(fmt::format("item {} is not in menu {}", *item, c->first));
  hijos.erase(it);
  reconstruir(l.r, l.dueno, *c->second);
  return "null";
}

Resultado quitar_en(Llamada& l) {
  auto c = contenedor_de_args(l);
  if (!c) return std::unexpected(c.error());
  auto pos = campo_entero(l.args, "position", 0, std::numeric_limits<std::int32_t>::max());
  if (!pos) return std::unexpected(pos.error());
  auto& hijos = c->second->hijos;
  // A position past the end is not an error and answers null, with nothing changed.
  if (static_cast<std::size_t>(*pos) >= hijos.size()) return "null";
  auto id = hijos[static_cast<std::size_t>(*pos)];
  hijos.erase(hijos.begin() + *pos);
  reconstruir(l.r, l.dueno, *c->second);
  // The description is taken after removal; the resource itself is still alive, so it is normally
  // found.
  auto* x = recurso_de(l.r, l.dueno, id);
  return x ? a_json(descripcion(x)) : "null";
}

Resultado elementos(Llamada& l) {
  auto c = contenedor_de_args(l);
  if (!c) return std::unexpected(c.error());
  Json lista = Json::array();
  for (auto h : c->second->hijos)
    if (auto* x = recurso_de(l.r, l.dueno, h)) lista.push_back(descripcion(x));
  return a_json(lista);
}

// Depth-first in list order: the first match wins, including one inside nested submenus before
// later siblings.
Recurso* buscar_por_id(RecursosQt& r, const DuenoRecurso& d, const ContenedorMenuQt& c, const std::string& id) {
  for (auto h : c.hijos) {
    auto* x = recurso_de(r, d, h);
    if (!x) continue;
    if (id_de(x) == id) return x;
    if (auto* sub = contenedor(x))
      if (auto* hallado = buscar_por_id(r, d, *sub, id)) return hallado;
  }
  return nullptr;
}

Resultado obtener(Llamada& l) {
  auto c = contenedor_de_args(l);
  if (!c) return std::unexpected(c.error());
  auto id = campo_texto(l.args, "id", 256);
  if (!id) return std::unexpected(id.error());
  auto* x = buscar_por_id(l.r, l.dueno, *c->second, *id);
  return x ? a_json(descripcion(x)) : "null";
}

// ---- showing ---------------------------------------------------------------

// A page shows menus in its own window only: it cannot reach into another.
std::expected<void, std::string> solo_su_ventana(Llamada& l) {
  auto ventana = campo_texto_opcional(l.args, "window", 256);
  if (!ventana) return std::unexpected(ventana.error());
  // An absent `window` means the caller's own; naming any other label is refused.
  if (*ventana && **ventana != l.ventana.etiqueta())
    return std::unexpected(fmt::format("a page shows menus in its own window only, not in `{}`", **ventana));
  return {};
}

Resultado emerger(Llamada& l) {
  auto c = contenedor_de_args(l);
  if (!c) return std::unexpected(c.error());
  if (auto ok = solo_su_ventana(l); !ok) return std::unexpected(ok.error());
  QPoint donde = QCursor::pos();
  // Without `at`, the menu opens at the mouse cursor.
  if (l.args.contains("at") && !l.args["at"].is_null()) {
    const auto& at = l.args["at"];
    if (!at.is_object()) return std::unexpected(std::string("invalid args `at`: expected {x, y}"));
    // The bound keeps both coordinates well inside int, so the casts below are exact.
    constexpr std::int64_t LIMITE = 100000;
    auto x = campo_entero(at, "x", -LIMITE, LIMITE);
    if (!x) return std::unexpected(x.error());
    auto y = campo_entero(at, "y", -LIMITE, LIMITE);
    if (!y) return std::unexpected(y.error());
    // In the page's own coordinates, whatever sits above the view.
    donde = l.ventana.vista()->mapToGlobal(QPoint(static_cast<int>(*x), static_cast<int>(*y)));
  }
  // popup, not exec: a nested event loop would hold every other call until
  // the user closes the menu.
  c->second->menu->popup(donde);
  return "null";
}

// The menu number is stored on each bar, so a later replacement can tell which menu the old bar
// showed.
constexpr char PROPIEDAD_MENU[] = "tolvenar_menu_rid";

// Shows menu `rid` as the menu bar of `v`; answers the menu it replaced, if
// the same page made it.
Json poner_barra(Llamada& l, VentanaQt& v, std::uint64_t rid, ContenedorMenuQt& c) {
  Json previo = nullptr;
  auto* disposicion = v.layout();
  // The old bar is detached and deleted later. The menu it showed is answered only when this page
  // can still find it, so an id made by another page is never returned.
  if (auto* antes = qobject_cast<QMenuBar*>(disposicion->menuBar())) {
    auto anterior = antes->property(PROPIEDAD_MENU).toULongLong();
    if (recurso_de(l.r, l.dueno, anterior)) previo = anterior;
    disposicion->setMenuBar(nullptr);
    antes->deleteLater();
  }
  // The bar is a child of the window and is also recorded in the container, so later list changes
  // reach it through reconstruir.
  auto* barra = new QMenuBar(&v);
  barra->setProperty(PROPIEDAD_MENU, QVariant::fromValue<qulonglong>(rid));
  disposicion->setMenuBar(barra);
  c.barras.emplace_back(barra);
  reconstruir(l.r, l.dueno, c);
  return previo;
}

std::expected<std::pair<std::uint64_t, ContenedorMenuQt*>, std::string> menu_de_args(Llamada& l) {
  auto id = campo_id(l.args, "rid");
  if (!id) return std::unexpected(id.error());
  // Only a top-level Menu can become a menu bar; a submenu id is refused.
  auto c = recurso_como<ContenedorMenuQt>(l, *id, {ClaseRecurso::Menu});
  if (!c) return std::unexpected(c.error());
  return std::pair{*id, c->get()};
}

Resultado como_menu_ventana(Llamada& l) {
  auto c = menu_de_args(l);
  if (!c) return std::unexpected(c.error());
  if (auto ok = solo_su_ventana(l); !ok) return std::unexpected(ok.error());
  return a_json(poner_barra(l, l.ventana, c->first, *c->second));
}

// Linux has no menu bar of the application as a whole: the application's
// menu is the menu bar of each of its windows.
Resultado como_menu_app(Llamada& l) {
  auto c = menu_de_args(l);
  if (!c) return std::unexpected(c.error());
  Json previo = nullptr;
  // Each open window gets its own bar for the same menu, and windows already closed are skipped.
  // The answer is the menu replaced in the caller's own window.
  for (auto& [etiqueta, v] : l.n.ventanas) {
    if (!v) continue;
    auto p = poner_barra(l, *v, c->first, *c->second);
    if (v.data() == &l.ventana) previo = p;
  }
  return a_json(previo);
}

// The macOS application object has help and window menus; Linux has no
// such object, so these keep the submenu as it is and answer null.
Resultado rol_solo_macos(Llamada& l) {
  auto id = campo_id(l.args, "rid");
  if (!id) return std::unexpected(id.error());
  // The id is still checked to be a submenu of this page, so a wrong id fails here too.
  auto c = recurso_como<ContenedorMenuQt>(l, *id, {ClaseRecurso::Submenu});
  if (!c) return std::unexpected(c.error());
  return "null";
}

// ---- item properties -------------------------------------------------------

struct Objetivo {
  // The kind that matched, the resource and its Qt action; a Menu has no action, so none of the
  // lists below includes it.
  ClaseRecurso clase;
  Recurso* recurso;
  QAction* accion;
};

std::expected<Objetivo, std::string> objetivo(Llamada& l, std::initializer_list<ClaseRecurso> clases) {
  auto id = campo_id(l.args, "rid");
  if (!id) return std::unexpected(id.error());
  ClaseRecurso clase{};
  // Fails when `rid` is unknown or of a kind not in `clases`, and writes the matched kind into
  // `clase`.
  auto x = recurso_como<void>(l, *id, clases, &clase);
  if (!x) return std::unexpected(x.error());
  auto* r = recurso_de(l.r, l.dueno, *id);
  return Objetivo{clase, r, accion_de(r)};
}

// Every kind that appears in a menu as a titled entry.
constexpr std::initializer_list<ClaseRecurso> CON_TEXTO{ClaseRecurso::Submenu, ClaseRecurso::Elemento,
                                                        ClaseRecurso::Casilla, ClaseRecurso::ElementoIcono,
                                                        ClaseRecurso::Predefinido};
// Only ordinary, check and icon items accept shortcuts; submenus and predefined items do not.
constexpr std::initializer_list<ClaseRecurso> CON_ACELERADOR{ClaseRecurso::Elemento, ClaseRecurso::Casilla,
                                                             ClaseRecurso::ElementoIcono};

std::expected<Objetivo, std::string> sin_separador(std::expected<Objetivo, std::string> o) {
  // An error passes through unchanged; only a found separator is turned into an error.
  if (o && o->accion && o->accion->isSeparator())
    return std::unexpected(fmt::format("resource {} is a separator, which has no text or state", o->recurso->id));
  return o;
}

Resultado texto(Llamada& l) {
  auto o = sin_separador(objetivo(l, CON_TEXTO));
  if (!o) return std::unexpected(o.error());
  return a_json(Json(o->accion->text().toStdString()));
}

Resultado poner_texto(Llamada& l) {
  auto o = sin_separador(objetivo(l, CON_TEXTO));
  if (!o) return std::unexpected(o.error());
  auto t = campo_texto(l.args, "text");
  if (!t) return std::unexpected(t.error());
  o->accion->setText(QString::fromStdString(*t));
  // A submenu shows its text both on its action, as its parent lists it, and as its own menu's
  // title, so both are set.
  if (auto* c = contenedor(o->recurso)) c->menu->setTitle(QString::fromStdString(*t));
  return "null";
}

Resultado habilitado(Llamada& l) {
  auto o = sin_separador(objetivo(l, CON_TEXTO));
  if (!o) return std::unexpected(o.error());
  return o->accion->isEnabled() ? "true" : "false";
}

Resultado poner_habilitado(Llamada& l) {
  auto o = sin_separador(objetivo(l, CON_TEXTO));
  if (!o) return std::unexpected(o.error());
  auto b = campo_bool(l.args, "enabled");
  if (!b) return std::unexpected(b.error());
  o->accion->setEnabled(*b);
  return "null";
}

Resultado poner_acelerador(Llamada& l) {
  auto o = objetivo(l, CON_ACELERADOR);
  if (!o) return std::unexpected(o.error());
  auto t = campo_texto_opcional(l.args, "accelerator", 64);
  if (!t) return std::unexpected(t.error());
  // An absent or null `accelerator` removes any shortcut.
  if (!*t) {
    o->accion->setShortcut({});
    return "null";
  }
  auto ks = acelerador(**t);
  if (!ks) return std::unexpected(ks.error());
  o->accion->setShortcut(*ks);
  return "null";
}

Resultado marcado(Llamada& l) {
  auto o = objetivo(l, {ClaseRecurso::Casilla});
  if (!o) return std::unexpected(o.error());
  return o->accion->isChecked() ? "true" : "false";
}

Resultado poner_marcado(Llamada& l) {
  auto o = objetivo(l, {ClaseRecurso::Casilla});
  if (!o) return std::unexpected(o.error());
  auto b = campo_bool(l.args, "checked");
  if (!b) return std::unexpected(b.error());
  o->accion->setChecked(*b);
  return "null";
}

Resultado poner_icono(Llamada& l) {
  auto o = objetivo(l, {ClaseRecurso::ElementoIcono});
  if (!o) return std::unexpected(o.error());
  auto icono = campo_id_opcional(l.args, "icon");
  if (!icono) return std::unexpected(icono.error());
  // An absent or null `icon` clears the icon; otherwise the id must be an image of this page.
  if (!*icono) {
    o->accion->setIcon({});
    return "null";
  }
  auto q = icono_de_imagen(l, **icono);
  if (!q) return std::unexpected(q.error());
  o->accion->setIcon(*q);
  return "null";
}
}  // namespace

// Answers the QMenu of a menu or submenu of the caller's page; the container keeps ownership of
// it.
std::expected<QMenu*, std::string> menu_qt_de(Llamada& l, std::uint64_t id) {
  auto c = recurso_como<ContenedorMenuQt>(l, id, {ClaseRecurso::Menu, ClaseRecurso::Submenu});
  if (!c) return std::unexpected(c.error());
  return (*c)->menu.get();
}

void instalar_avisos_menu(RecursosQt& r) {
  // Runs whenever a resource of page `d` is removed, and takes its id out of every container of
  // that page. Only the lists that changed are rebuilt.
  r.al_quitar.push_back([](ShellQt& n, const DuenoRecurso& d, std::uint64_t id) {
    auto rq = recursos_qt(n);
    if (!rq) return;
    for (auto [pid, c] : contenedores(*rq, d)) {
      auto antes = c->hijos.size();
      std::erase(c->hijos, id);
      if (c->hijos.size() != antes) reconstruir(*rq, d, *c);
    }
  });
}

}  // namespace tolvenar::shell

namespace tolvenar::shell {

std::map<std::string, ComandoUnidad, std::less<>> comandos_menu() {
  // Each body below is wrapped by comando_de_recursos; the keys are the command names a page
  // calls.
  std::map<std::string, CuerpoComando, std::less<>> cuerpos{
      {"new", nuevo},
      {"create_default", por_defecto},
      {"append", [](Llamada& l) { return agregar_al_final(l, false); }},
      {"prepend", [](Llamada& l) { return agregar_al_final(l, true); }},
      {"insert", insertar},
      {"remove", quitar},
      {"remove_at", quitar_en},
      {"items", elementos},
      {"get", obtener},
      {"popup", emerger},
      {"set_as_window_menu", como_menu_ventana},
      {"set_as_app_menu", como_menu_app},
      {"set_as_help_menu_for_nsapp", rol_solo_macos},
      {"set_as_windows_menu_for_nsapp", rol_solo_macos},
      {"text", texto},
      {"set_text", poner_texto},
      {"is_enabled", habilitado},
      {"set_enabled", poner_habilitado},
      {"set_accelerator", poner_acelerador},
      {"is_checked", marcado},
      {"set_checked", poner_marcado},
      {"set_icon", poner_icono},
  };
  std::map<std::string, ComandoUnidad, std::less<>> c;
  for (auto& [nombre, cuerpo] : cuerpos) c.emplace(nombre, comando_de_recursos(std::move(cuerpo)));
  return c;
}

Unidad modulo_menu(ShellQt&) {
  Unidad u;
  u.nombre = "menu";
  u.comandos = comandos_menu();
  return u;
}

}  // namespace tolvenar::shell

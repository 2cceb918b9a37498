/*
 * Builds tray icons and their context menus. Items and menus are validated first as plain values,
 * with no empty id or text and no duplicate id in one menu. construir_bandeja then turns a Menu
 * into Qt objects on the event loop and sends each triggered item to the handler with its id.
 */
#include <QAction>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <fmt/format.h>

#include "platform/shell/qt/shell_qt.h"

namespace tolvenar::shell {

std::expected<ElementoMenu, std::string> crear_elemento_menu(std::string id, std::string texto, bool habilitado,
                                                            std::optional<std::string> acelerador) {
  if (id.empty()) return std::unexpected(std::string("cannot create a menu item without an id"));
  if (texto.empty()) return std::unexpected(fmt::format("cannot create the menu item `{}` without a text", id));
  return ElementoMenu{std::move(id), std::move(texto), habilitado, std::move(acelerador)};
}

std::expected<Menu, std::string> crear_menu(std::vector<ElementoMenu> elementos) {
  // A pairwise scan over all items, quadratic but fine at menu sizes, so that each id names one
  // item and the handler can tell which one fired.
  for (size_t i = 0; i < elementos.size(); ++i)
    for (size_t j = i + 1; j < elementos.size(); ++j)
      if (elementos[i].id == elementos[j].id)
        return std::unexpected(fmt::format("cannot create a menu with two items `{}`", elementos[i].id));
  return Menu{std::move(elementos)};
}

std::expected<void, std::string> construir_bandeja(const App& app, const Icono& icono, Menu menu,
                                                   ManejadorMenu manejador) {
  if (!en_hilo_del_bucle()) return std::unexpected(std::string("the tray icon is built on the event loop only"));
  if (!icono.rgba) return std::unexpected(std::string("cannot build the tray icon without an icon"));
  auto& n = shell_qt(app);
  // The QImage wraps the RGBA buffer without owning it: each row is ancho*4 bytes.
  QImage imagen(icono.rgba->data(), icono.ancho, icono.alto, icono.ancho * 4, QImage::Format_RGBA8888);
  // copy() detaches the pixels from icono's buffer. The icon is parented to the QApplication, so
  // it lives as long as the application does.
  auto* bandeja = new QSystemTrayIcon(QIcon(QPixmap::fromImage(imagen.copy())), n.qapp.get());
  auto* menu_qt = new QMenu();
  for (const auto& e : menu.elementos) {
    auto* accion = menu_qt->addAction(QString::fromStdString(e.texto));
    accion->setObjectName(QString::fromStdString(e.id));
    accion->setEnabled(e.habilitado);
    if (e.acelerador) accion->setShortcut(QKeySequence(QString::fromStdString(*e.acelerador)));
    // The lambda holds copies of app, the id and the handler. Using the icon as the context object
    // drops the connection when the icon is destroyed.
    QObject::connect(accion, &QAction::triggered, bandeja, [app, id = e.id, manejador] { manejador(app, id); });
  }
  bandeja->setContextMenu(menu_qt);
  bandeja->show();
  // Kept in the shell state so the icon can be reached later.
  n.bandejas.push_back(bandeja);
  return {};
}

}  // namespace tolvenar::shell

#pragma once
// `menu`: menus a page builds from items, submenus, check items, icon items
// and predefined items, popped up in its window, shown as a window's menu
// bar or as a tray icon's menu. Item actions reach the page through the
// callback channel.

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/qt/modulos/recursos.h"

namespace tolvenar::shell {

// Bounds what a page can nest and list; deeper or longer menus are refused.
inline constexpr std::size_t MAX_ELEMENTOS_MENU = 512;
inline constexpr std::size_t MAX_PROFUNDIDAD_MENU = 8;

struct ElementoMenuQt {
  std::string id;  // the page's own name of the item, what its action reports
  PtrQt<QAction> accion;
  std::string predefinido;  // the kind of a predefined item
};

struct ContenedorMenuQt {
  std::string id;
  PtrQt<QMenu> menu;
  std::vector<std::uint64_t> hijos;
  std::vector<QPointer<QMenuBar>> barras;  // the windows that show it as their menu bar
  ~ContenedorMenuQt();
};

// The Qt menu of menu or submenu `id` of the caller's page (a tray icon's menu).
[[nodiscard]] std::expected<QMenu*, std::string> menu_qt_de(Llamada& l, std::uint64_t id);

// The commands, and the hook that keeps menus consistent when one of their
// items is freed; `resources` must be installed first.
[[nodiscard]] std::map<std::string, ComandoUnidad, std::less<>> comandos_menu();
void instalar_avisos_menu(RecursosQt& r);

}  // namespace tolvenar::shell

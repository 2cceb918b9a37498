#pragma once
// `tray`: tray icons a page makes, with their icon, menu, tooltip and
// visibility; clicks reach the page through the callback channel. The
// program's own tray icon is not one of them and no page can reach it.

#include <QSystemTrayIcon>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/shell/qt/modulos/recursos.h"

namespace tolvenar::shell {

struct BandejaPaginaQt {
  std::string id;
  PtrQt<QSystemTrayIcon> icono;
  std::optional<std::uint64_t> menu;
  std::optional<std::uint64_t> callback;
  bool menu_con_clic_izquierdo = true;
  std::optional<std::string> carpeta_temporal;
};

[[nodiscard]] std::map<std::string, ComandoUnidad, std::less<>> comandos_bandeja();
void instalar_avisos_bandeja(RecursosQt& r);

}  // namespace tolvenar::shell

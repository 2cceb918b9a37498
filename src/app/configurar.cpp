/*
 * Runs the setup step in a fixed order. The logger and the pages' log facility are installed
 * before anything writes a record. The resource and data folders are then resolved and logged, and
 * the shared states are created. After that the background tasks are launched and the tray is
 * built. Any failure returns the callee's error text unchanged, and none of the later steps run.
 */
#include "app/configurar.h"

#include "app/callbacks.h"
#include "app/ventanas.h"
#include "common/estados.h"
#include "common/log.h"
#include "common/rutas.h"
#include "manifest/contexto.h"
#include "platform/base/registro/registro.h"
#include "platform/base/runtime/runtime.h"
#include "platform/shell/shell.h"
#include "update/chequeo.h"

namespace tolvenar {

std::expected<void, std::string> configurar_app(const shell::App& app) {
  auto carpeta_logs = app.carpeta_logs_app();
  if (!carpeta_logs) return std::unexpected(carpeta_logs.error());
  registro::Ajustes ajustes;
  ajustes.nivel = registro::Nivel::Info;
  // The file settings take the log folder, the product name, the 5,000,000-byte size limit and the
  // count of 8 kept logs, in that order.
  ajustes.archivo = {*carpeta_logs, app.identidad().nombre_producto, TAMANO_MAX_LOG, LOGS_CONSERVADOS};
  if (auto r = registro::instalar(ajustes); !r) return std::unexpected(r.error());
  // The pages' log API comes with the logger it writes to.
  if (auto r = shell::agregar_facilidad(app, shell::registro_paginas()); !r) return std::unexpected(r.error());

  auto recursos = app.carpeta_recursos();
  if (!recursos) return std::unexpected(recursos.error());
  auto texto_recursos = ruta_a_texto(*recursos);

  auto datos = carpeta_datos(app);
  if (!datos) return std::unexpected(datos.error());

  log::info("Recursos en: {}", texto_recursos);
  log::info("Datos de usuario en: {}", *datos);

  // Every state exists before the first task starts, so no lookup misses.
  gestionar_estados_compartidos(app);

  runtime::lanzar(chequear_periodicamente(app));

  auto salir = shell::crear_elemento_menu("salir", "Salir de Tolvenar", true, std::nullopt);
  if (!salir) return std::unexpected(salir.error());
  auto menu = shell::crear_menu({std::move(*salir)});
  if (!menu) return std::unexpected(menu.error());
  if (auto r = shell::construir_bandeja(app, ICONO_VENTANA(), std::move(*menu), manejar_menu_bandeja); !r)
    return std::unexpected(r.error());

  // Launched only after the tray is built, so a failed tray build returns before the startup check
  // or the windows begin.
  runtime::lanzar(chequear_al_iniciar(app));
  runtime::lanzar(abrir_ventanas(app));
  return {};
}

}  // namespace tolvenar

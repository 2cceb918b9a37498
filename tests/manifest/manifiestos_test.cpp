#include "manifest/permisos.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tolvenar {
namespace {

using Lista = std::vector<std::string>;

// The identifier rule, written out here on its own so the tables below stay
// in the form the manifests are documented in.
std::string permitir(const std::string& comando) {
  std::string id = "allow-" + comando;
  for (char& c : id)
    if (c == '_') c = '-';
  return id;
}

std::string denegar(const std::string& comando) { return "deny-" + permitir(comando).substr(6); }

struct CasoManifiesto {
  const char* clave;
  Lista comandos;  // each stands for its allow- and deny- permission
  size_t permisos;
  std::optional<Lista> defecto;
};

const std::vector<CasoManifiesto>& casos() {
  static const std::vector<CasoManifiesto> c = {
      {"__app-acl__",
       {"aplicar_actualizacion_descargada", "descargar_actualizacion", "estado_actualizacion", "progreso_descarga"},
       8,
       std::nullopt},
      {"core",
       {},
       0,
       Lista{"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
             "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
             "core:tray:default"}},
      {"core:app",
       {"app_hide", "app_show", "bundle_type", "default_window_icon", "fetch_data_store_identifiers", "identifier",
        "name", "register_listener", "remove_data_store", "remove_listener", "set_app_theme", "set_dock_visibility",
        "shell_version", "supports_multiple_windows", "version"},
       30,
       Lista{"allow-version", "allow-name", "allow-shell-version", "allow-identifier", "allow-bundle-type",
             "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows"}},
      {"core:event",
       {"emit", "emit_to", "listen", "unlisten"},
       8,
       Lista{"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
      {"core:image",
       {"from_bytes", "from_path", "new", "rgba", "size"},
       10,
       Lista{"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
      {"core:menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
        "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
        "text"},
       44,
       Lista{"allow-new", "allow-append", "allow-prepend", "allow-insert", "allow-remove", "allow-remove-at",
             "allow-items", "allow-get", "allow-popup", "allow-create-default", "allow-set-as-app-menu",
             "allow-set-as-window-menu", "allow-text", "allow-set-text", "allow-is-enabled", "allow-set-enabled",
             "allow-set-accelerator", "allow-set-as-windows-menu-for-nsapp", "allow-set-as-help-menu-for-nsapp",
             "allow-is-checked", "allow-set-checked", "allow-set-icon"}},
      {"core:path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
       16,
       Lista{"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join", "allow-dirname",
             "allow-extname", "allow-basename", "allow-is-absolute"}},
      {"core:resources", {"close"}, 2, Lista{"allow-close"}},
      {"core:tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
        "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
       24,
       Lista{"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu",
             "allow-set-tooltip", "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path",
             "allow-set-icon-as-template", "allow-set-icon-with-as-template", "allow-set-show-menu-on-left-click"}},
      {"core:webview",
       {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
        "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize", "set_webview_background_color",
        "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
        "webview_hide", "webview_position", "webview_show", "webview_size"},
       36,
       Lista{"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
             "allow-internal-toggle-devtools"}},
      {"core:window",
       {"activity_name", "available_monitors", "center", "close", "create", "current_monitor", "cursor_position",
        "destroy", "get_all_windows", "hide", "inner_position", "inner_size", "internal_toggle_maximize",
        "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
        "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible", "maximize",
        "minimize", "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
        "request_user_attention", "scale_factor", "scene_identifier", "set_always_on_bottom", "set_always_on_top",
        "set_background_color", "set_badge_count", "set_badge_label", "set_closable", "set_content_protected",
        "set_cursor_grab", "set_cursor_icon", "set_cursor_position", "set_cursor_visible", "set_decorations",
        "set_effects", "set_enabled", "set_focus", "set_focusable", "set_fullscreen", "set_icon",
        "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size", "set_minimizable",
        "set_overlay_icon", "set_position", "set_progress_bar", "set_resizable", "set_shadow",
        "set_simple_fullscreen", "set_size", "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
        "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging", "start_resize_dragging",
        "theme", "title", "toggle_maximize", "unmaximize", "unminimize"},
       156,
       Lista{"allow-get-all-windows", "allow-scale-factor", "allow-inner-position", "allow-outer-position",
             "allow-inner-size", "allow-outer-size", "allow-is-fullscreen", "allow-is-minimized",
             "allow-is-maximized", "allow-is-focused", "allow-is-decorated", "allow-is-resizable",
             "allow-is-maximizable", "allow-is-minimizable", "allow-is-closable", "allow-is-visible",
             "allow-is-enabled", "allow-title", "allow-current-monitor", "allow-primary-monitor",
             "allow-monitor-from-point", "allow-available-monitors", "allow-cursor-position", "allow-theme",
             "allow-is-always-on-top", "allow-activity-name", "allow-scene-identifier",
             "allow-internal-toggle-maximize"}},
      {"dialog", {"message", "open", "save"}, 10, Lista{"allow-message", "allow-save", "allow-open"}},
      {"log", {"log"}, 2, Lista{"allow-log"}},
      {"opener",
       {"open_path", "open_url", "reveal_item_in_dir"},
       7,
       Lista{"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}},
      {"shell", {"execute", "kill", "open", "spawn", "stdin_write"}, 10, Lista{"allow-open"}},
      {"updater",
       {"check", "download", "download_and_install", "install"},
       8,
       Lista{"allow-check", "allow-download", "allow-install", "allow-download-and-install"}},
  };
  return c;
}

const TablaManifiestos& tabla() {
  static const TablaManifiestos t = construir_manifiestos();
  return t;
}

void comprobar_un_comando(const Permiso& p, const Lista& permitidos, const Lista& denegados) {
  EXPECT_EQ(p.comandos_permitidos, permitidos);
  EXPECT_EQ(p.comandos_denegados, denegados);
  EXPECT_FALSE(p.descripcion.has_value());
  EXPECT_FALSE(p.ambito_permitido.has_value());
  EXPECT_FALSE(p.ambito_denegado.has_value());
  EXPECT_FALSE(p.plataformas.has_value());
  EXPECT_FALSE(p.version.has_value());
}

TEST(Manifiestos, SonDieciseisEnOrdenDeClave) {
  Lista claves;
  for (const auto& [clave, m] : tabla()) claves.push_back(clave);
  const Lista esperadas = {"__app-acl__", "core",         "core:app",     "core:event", "core:image", "core:menu",
                           "core:path",   "core:resources", "core:tray", "core:webview", "core:window", "dialog",
                           "log",         "opener",       "shell",        "updater"};
  EXPECT_EQ(claves, esperadas);
  EXPECT_FALSE(tabla().contains("single-instance"));
}

TEST(Manifiestos, CadaUnoTieneSusComandosYSuConjuntoPorDefecto) {
  for (const auto& caso : casos()) {
    SCOPED_TRACE(caso.clave);
    const auto it = tabla().find(caso.clave);
    ASSERT_NE(it, tabla().end());
    const ManifiestoPermisos& m = it->second;
    EXPECT_EQ(m.permisos.size(), caso.permisos);
    EXPECT_TRUE(m.conjuntos.empty());
    EXPECT_FALSE(m.esquema_ambito_global.has_value());
    for (const auto& [id, permiso] : m.permisos) EXPECT_EQ(id, permiso.identificador);
    for (const auto& comando : caso.comandos) {
      SCOPED_TRACE(comando);
      const auto a = m.permisos.find(permitir(comando));
      const auto d = m.permisos.find(denegar(comando));
      ASSERT_NE(a, m.permisos.end());
      ASSERT_NE(d, m.permisos.end());
      comprobar_un_comando(a->second, {comando}, {});
      comprobar_un_comando(d->second, {}, {comando});
    }
    ASSERT_EQ(m.conjunto_defecto.has_value(), caso.defecto.has_value());
    if (!caso.defecto) continue;
    EXPECT_EQ(m.conjunto_defecto->identificador, "default");
    EXPECT_EQ(m.conjunto_defecto->descripcion, "");
    EXPECT_EQ(m.conjunto_defecto->miembros, *caso.defecto);
  }
}

TEST(Manifiestos, LosConjuntosDeLosIntegradosSoloNombranPermisosAllowPropios) {
  for (const auto& caso : casos()) {
    const std::string clave = caso.clave;
    if (!clave.starts_with("core:")) continue;
    SCOPED_TRACE(clave);
    for (const auto& miembro : caso.defecto.value()) {
      EXPECT_TRUE(miembro.starts_with("allow-")) << miembro;
      EXPECT_TRUE(tabla().at(clave).permisos.contains(miembro)) << miembro;
    }
  }
}

TEST(Manifiestos, LosPermisosSeRecorrenEnOrdenDeBytes) {
  Lista evento;
  for (const auto& [id, p] : tabla().at("core:event").permisos) evento.push_back(id);
  EXPECT_EQ(evento, (Lista{"allow-emit", "allow-emit-to", "allow-listen", "allow-unlisten", "deny-emit",
                           "deny-emit-to", "deny-listen", "deny-unlisten"}));

  auto it = tabla().at("core:webview").permisos.begin();
  EXPECT_EQ((it++)->first, "allow-clear-all-browsing-data");
  EXPECT_EQ((it++)->first, "allow-create-webview");
  EXPECT_EQ((it++)->first, "allow-create-webview-window");

  const auto& ventana = tabla().at("core:window").permisos;
  EXPECT_EQ(std::next(ventana.find("allow-set-size"))->first, "allow-set-size-constraints");
  EXPECT_EQ(std::next(ventana.find("allow-set-title"))->first, "allow-set-title-bar-style");
}

TEST(Manifiestos, LaReglaDeIdentificadoresCambiaCadaGuionBajo) {
  const struct {
    const char* comando;
    const char* permitir;
    const char* denegar;
  } casos_regla[] = {
      {"estado_actualizacion", "allow-estado-actualizacion", "deny-estado-actualizacion"},
      {"log", "allow-log", "deny-log"},
      {"set_webview_background_color", "allow-set-webview-background-color", "deny-set-webview-background-color"},
      {"stdin_write", "allow-stdin-write", "deny-stdin-write"},
      {"download_and_install", "allow-download-and-install", "deny-download-and-install"},
  };
  for (const auto& c : casos_regla) {
    SCOPED_TRACE(c.comando);
    EXPECT_EQ(identificador_permitir(c.comando), c.permitir);
    EXPECT_EQ(identificador_denegar(c.comando), c.denegar);
  }
}

TEST(Manifiestos, DialogTieneAskYConfirmComoOtrosNombresDeMessage) {
  const auto& dialog = tabla().at("dialog").permisos;
  for (const char* id : {"allow-ask", "allow-confirm", "allow-message"}) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(dialog.contains(id));
    comprobar_un_comando(dialog.at(id), {"message"}, {});
  }
  for (const char* id : {"deny-ask", "deny-confirm", "deny-message"}) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(dialog.contains(id));
    comprobar_un_comando(dialog.at(id), {}, {"message"});
  }
}

TEST(Manifiestos, AllowDefaultUrlsEsElUnicoPermisoConAmbito) {
  const Permiso& urls = tabla().at("opener").permisos.at("allow-default-urls");
  EXPECT_TRUE(urls.comandos_permitidos.empty());
  EXPECT_TRUE(urls.comandos_denegados.empty());
  EXPECT_FALSE(urls.ambito_denegado.has_value());
  ASSERT_TRUE(urls.ambito_permitido.has_value());
  const std::vector<ValorAmbito> esperados = {
      ValorAmbito::object({{"url", "mailto:*"}}), ValorAmbito::object({{"url", "tel:*"}}),
      ValorAmbito::object({{"url", "http://*"}}), ValorAmbito::object({{"url", "https://*"}})};
  EXPECT_EQ(*urls.ambito_permitido, esperados);
  EXPECT_FALSE(tabla().at("opener").permisos.contains("deny-default-urls"));

  int con_ambito = 0;
  for (const auto& [clave, m] : tabla())
    for (const auto& [id, p] : m.permisos) con_ambito += p.ambito_permitido || p.ambito_denegado;
  EXPECT_EQ(con_ambito, 1);
}

TEST(Referencias, SeDividenEnElUltimoDosPuntos) {
  const struct {
    const char* referencia;
    const char* manifiesto;
    const char* identificador;
  } casos_ref[] = {
      {"core:path:default", "core:path", "default"},
      {"core:default", "core", "default"},
      {"core:window:allow-close", "core:window", "allow-close"},
      {"allow-estado-actualizacion", "PORDEFECTO", "allow-estado-actualizacion"},
      {"a:b:c:d", "a:b:c", "d"},
      {":x", "", "x"},
  };
  for (const auto& c : casos_ref) {
    SCOPED_TRACE(c.referencia);
    const Referencia r = dividir_referencia(c.referencia, "PORDEFECTO");
    EXPECT_EQ(r.manifiesto, c.manifiesto);
    EXPECT_EQ(r.identificador, c.identificador);
  }
}

std::vector<std::pair<std::string, std::string>> expandir(const TablaManifiestos& t, const std::string& ref) {
  auto r = expandir_referencia(t, ref);
  EXPECT_TRUE(r.has_value()) << ref << ": " << (r ? "" : r.error());
  std::vector<std::pair<std::string, std::string>> salida;
  if (r)
    for (const auto& a : *r) salida.emplace_back(a.manifiesto, a.permiso->identificador);
  return salida;
}

TEST(Referencias, ElConjuntoCoreSeExpandeEnElOrdenDeSusMiembros) {
  std::vector<std::pair<std::string, std::string>> esperado;
  for (const char* modulo : {"core:path", "core:event", "core:window", "core:webview", "core:app", "core:image",
                             "core:resources", "core:menu", "core:tray"})
    for (const auto& caso : casos())
      if (std::string(caso.clave) == modulo)
        for (const auto& miembro : *caso.defecto) esperado.emplace_back(modulo, miembro);
  ASSERT_EQ(esperado.size(), 92u);
  EXPECT_EQ(expandir(tabla(), "core:default"), esperado);
}

TEST(Referencias, UnMiembroSueltoEsDeSuPropioManifiesto) {
  using Par = std::pair<std::string, std::string>;
  EXPECT_EQ(expandir(tabla(), "dialog:default"),
            (std::vector<Par>{{"dialog", "allow-message"}, {"dialog", "allow-save"}, {"dialog", "allow-open"}}));
  EXPECT_EQ(expandir(tabla(), "allow-progreso-descarga"), (std::vector<Par>{{"__app-acl__", "allow-progreso-descarga"}}));
  EXPECT_EQ(expandir(tabla(), "core:resources:allow-close"), (std::vector<Par>{{"core:resources", "allow-close"}}));
}

TEST(Referencias, LoQueNoExisteOSeContieneEsError) {
  TablaManifiestos t = tabla();
  t["ciclo"].conjunto_defecto = ConjuntoPermisos{"default", "", {"allow-x", "ciclo:default"}};
  t["ciclo"].permisos.emplace("allow-x", permiso_que_permite("allow-x", "x"));
  t["ida"].conjunto_defecto = ConjuntoPermisos{"default", "", {"vuelta:default"}};
  t["vuelta"].conjunto_defecto = ConjuntoPermisos{"default", "", {"ida:default"}};
  // The same set twice in a row is no cycle.
  t["doble"].conjunto_defecto = ConjuntoPermisos{"default", "", {"ciclo:allow-x", "log:default", "log:default"}};
  for (const char* ref : {"nada:default", "core:window:allow-nada", "allow-log", "__app-acl__:default", "ciclo:default",
                          "ida:default", "core:", "", "log:allow-log:"}) {
    SCOPED_TRACE(ref);
    EXPECT_FALSE(expandir_referencia(t, ref).has_value());
  }
  auto doble = expandir_referencia(t, "doble:default");
  ASSERT_TRUE(doble.has_value()) << doble.error();
  EXPECT_EQ(doble->size(), 3u);
}

}  // namespace
}  // namespace tolvenar

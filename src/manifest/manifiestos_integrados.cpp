// The built-in modules' manifests: the umbrella `core` and its nine
// modules. Every permission here follows the identifier rule, so each module
// is written as its command list and its default set, in stored order.

#include "manifest/permisos.h"

namespace tolvenar {
namespace {

// Declares no commands of its own, only a default set whose members are the default sets of the
// nine modules that agregar_manifiestos_integrados registers under "core:<module>".
ManifiestoPermisos manifiesto_core() {
  ManifiestoPermisos m;
  // Built directly rather than through manifiesto_por_regla, because core has no command list to
  // derive permissions from.
  m.conjunto_defecto = ConjuntoPermisos{
      .identificador = std::string(CONJUNTO_DEFECTO),
      .descripcion = "",
      .miembros = {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
                   "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
                   "core:tray:default"},
  };
  // The permission map stays empty, so core grants nothing except through the members of its
  // default set.
  return m;
}

// The first list holds the commands, and the second holds the default set's members in stored
// order. Each member names a command with an "allow-" prefix and dashes, so allow-shell-version
// stands for shell_version. Here the default leaves out app_hide, app_show, set_app_theme,
// set_dock_visibility and the data-store and window-icon commands, which must be granted one by
// one.
ManifiestoPermisos manifiesto_app() {
  return manifiesto_por_regla(
      {"app_hide", "app_show", "bundle_type", "default_window_icon", "fetch_data_store_identifiers", "identifier",
       "name", "register_listener", "remove_data_store", "remove_listener", "set_app_theme", "set_dock_visibility",
       "shell_version", "supports_multiple_windows", "version"},
      {"allow-version", "allow-name", "allow-shell-version", "allow-identifier", "allow-bundle-type",
       "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows"});
}

// The default set covers all four event commands.
ManifiestoPermisos manifiesto_event() {
  return manifiesto_por_regla({"emit", "emit_to", "listen", "unlisten"},
                              {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"});
}

// The default set covers every image command, in an order different from the command list.
ManifiestoPermisos manifiesto_image() {
  return manifiesto_por_regla({"from_bytes", "from_path", "new", "rgba", "size"},
                              {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"});
}

// All 22 menu commands are in the default set, including the ones named for nsapp.
ManifiestoPermisos manifiesto_menu() {
  return manifiesto_por_regla(
      {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
       "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
       "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
       "text"},
      {"allow-new", "allow-append", "allow-prepend", "allow-insert", "allow-remove", "allow-remove-at",
       "allow-items", "allow-get", "allow-popup", "allow-create-default", "allow-set-as-app-menu",
       "allow-set-as-window-menu", "allow-text", "allow-set-text", "allow-is-enabled", "allow-set-enabled",
       "allow-set-accelerator", "allow-set-as-windows-menu-for-nsapp", "allow-set-as-help-menu-for-nsapp",
       "allow-is-checked", "allow-set-checked", "allow-set-icon"});
}

// The default set covers all eight path commands.
ManifiestoPermisos manifiesto_path() {
  return manifiesto_por_regla({"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                               "resolve_directory"},
                              {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
                               "allow-dirname", "allow-extname", "allow-basename", "allow-is-absolute"});
}

// The only command here is close, and the default allows it.
ManifiestoPermisos manifiesto_resources() { return manifiesto_por_regla({"close"}, {"allow-close"}); }

// The default set allows every one of the twelve tray commands.
ManifiestoPermisos manifiesto_tray() {
  return manifiesto_por_regla(
      {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
       "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
      {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu",
       "allow-set-tooltip", "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path",
       "allow-set-icon-as-template", "allow-set-icon-with-as-template", "allow-set-show-menu-on-left-click"});
}

// The default set allows only listing webviews, reading a webview's position and size, and
// toggling devtools. Creating, closing, showing, hiding, resizing, reparenting, printing and
// clearing browsing data all need an explicit grant.
ManifiestoPermisos manifiesto_webview() {
  return manifiesto_por_regla(
      {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
       "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize", "set_webview_background_color",
       "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
       "webview_hide", "webview_position", "webview_show", "webview_size"},
      {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size", "allow-internal-toggle-devtools"});
}

// The default set holds reading commands, such as positions, sizes, the is_ states, monitors, the
// cursor position, the title and the theme, plus internal_toggle_maximize. Every set_ command, and
// create, close, destroy, show, hide, maximize and minimize, stays outside the default and needs
// its own grant.
ManifiestoPermisos manifiesto_window() {
  return manifiesto_por_regla(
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
      {"allow-get-all-windows",   "allow-scale-factor",       "allow-inner-position",  "allow-outer-position",
       "allow-inner-size",        "allow-outer-size",         "allow-is-fullscreen",   "allow-is-minimized",
       "allow-is-maximized",      "allow-is-focused",         "allow-is-decorated",    "allow-is-resizable",
       "allow-is-maximizable",    "allow-is-minimizable",     "allow-is-closable",     "allow-is-visible",
       "allow-is-enabled",        "allow-title",              "allow-current-monitor", "allow-primary-monitor",
       "allow-monitor-from-point", "allow-available-monitors", "allow-cursor-position", "allow-theme",
       "allow-is-always-on-top",  "allow-activity-name",      "allow-scene-identifier",
       "allow-internal-toggle-maximize"});
}

}  // namespace

// Each key is "core:" plus the module name, which matches the prefix used in core's default
// members, for example core:window for "core:window:default".
void agregar_manifiestos_integrados(TablaManifiestos& tabla) {
  tabla.emplace("core", manifiesto_core());
  tabla.emplace("core:app", manifiesto_app());
  tabla.emplace("core:event", manifiesto_event());
  tabla.emplace("core:image", manifiesto_image());
  tabla.emplace("core:menu", manifiesto_menu());
  tabla.emplace("core:path", manifiesto_path());
  tabla.emplace("core:resources", manifiesto_resources());
  tabla.emplace("core:tray", manifiesto_tray());
  tabla.emplace("core:webview", manifiesto_webview());
  tabla.emplace("core:window", manifiesto_window());
}

}  // namespace tolvenar

#include "manifest/autoridad.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tolvenar {
namespace {

using Lista = std::vector<std::string>;

const AutoridadComandos& autoridad() {
  static const std::shared_ptr<const AutoridadComandos> a = [] {
    auto r = construir_autoridad();
    if (!r) ADD_FAILURE() << r.error();
    return r ? *r : nullptr;
  }();
  if (!a) std::abort();
  return *a;
}

void agregar(Lista& claves, const std::string& prefijo, const Lista& comandos) {
  for (const auto& c : comandos) claves.push_back(prefijo + c);
}

// The 108 granted keys, by manifest, as documented.
Lista claves_concedidas() {
  Lista k;
  agregar(k, "", {"aplicar_actualizacion_descargada", "descargar_actualizacion", "estado_actualizacion",
                  "progreso_descarga"});
  agregar(k, "plugin:app|", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
                             "shell_version", "supports_multiple_windows", "version"});
  agregar(k, "plugin:event|", {"emit", "emit_to", "listen", "unlisten"});
  agregar(k, "plugin:image|", {"from_bytes", "from_path", "new", "rgba", "size"});
  agregar(k, "plugin:menu|",
          {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
           "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
           "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
           "set_text", "text"});
  agregar(k, "plugin:path|", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                              "resolve_directory"});
  agregar(k, "plugin:resources|", {"close"});
  agregar(k, "plugin:tray|",
          {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
           "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"});
  agregar(k, "plugin:webview|", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"});
  agregar(k, "plugin:window|",
          {"activity_name", "available_monitors", "close", "current_monitor", "cursor_position", "get_all_windows",
           "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
           "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
           "is_minimizable", "is_minimized", "is_resizable", "is_visible", "minimize", "monitor_from_point",
           "outer_position", "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "start_dragging",
           "theme", "title", "toggle_maximize"});
  agregar(k, "plugin:dialog|", {"open"});
  agregar(k, "plugin:opener|", {"open_path", "open_url", "reveal_item_in_dir"});
  agregar(k, "plugin:updater|", {"check", "download", "download_and_install", "install"});
  std::sort(k.begin(), k.end());
  return k;
}

const char* const VERSION = "plugin:app|version";
const char* const PAGINA_PRINCIPAL = "http://localhost:3211/login.html";

bool es_local(const ConcesionComando& c) { return std::holds_alternative<ContextoLocal>(c.contexto); }

size_t contar_concesiones(const ComandosPermitidos& tabla) {
  size_t n = 0;
  for (const auto& [clave, lista] : tabla) n += lista.size();
  return n;
}

TEST(ComandosPermitidos, SonLas108ClavesConSus218Concesiones) {
  Lista claves;
  for (const auto& [clave, lista] : autoridad().permitidos) claves.push_back(clave);
  const Lista esperadas = claves_concedidas();
  ASSERT_EQ(esperadas.size(), 108u);
  EXPECT_EQ(claves, esperadas);
  EXPECT_EQ(contar_concesiones(autoridad().permitidos), 218u);

  size_t locales = 0;
  for (const auto& [clave, lista] : autoridad().permitidos) {
    SCOPED_TRACE(clave);
    // Local then remote, once per reference that reaches the command.
    ASSERT_EQ(lista.size(), clave == VERSION ? 4u : 2u);
    for (size_t i = 0; i < lista.size(); ++i) {
      const ConcesionComando& c = lista[i];
      EXPECT_EQ(es_local(c), i % 2 == 0);
      locales += es_local(c);
      if (!es_local(c)) {
        const auto& remoto = std::get<ContextoRemoto>(c.contexto);
        EXPECT_EQ(remoto.patron, "http://localhost:3211/*");
        ASSERT_NE(remoto.compilado, nullptr);
        EXPECT_EQ(remoto.compilado->fuente, "http://localhost:3211/*");
      }
      ASSERT_EQ(c.ventanas.size(), 1u);
      EXPECT_EQ(c.ventanas[0].fuente, "main");
      EXPECT_TRUE(c.vistas_web.empty());
      EXPECT_FALSE(c.clave_ambito.has_value());
    }
  }
  EXPECT_EQ(locales, 109u);
}

TEST(ComandosPermitidos, LasDemasTablasSonLasDocumentadas) {
  const AutoridadComandos& a = autoridad();
  EXPECT_TRUE(a.denegados.empty());
  EXPECT_TRUE(a.ambitos_comando.empty());
  EXPECT_TRUE(a.acl_propia);
  EXPECT_EQ(a.manifiestos.size(), 16u);
  ASSERT_EQ(a.ambitos_globales.size(), 1u);
  const AmbitoResuelto* opener = ambito_global(a, "opener");
  ASSERT_NE(opener, nullptr);
  EXPECT_EQ(opener->permitidos,
            (std::vector<ValorAmbito>{ValorAmbito::object({{"url", "mailto:*"}}),
                                      ValorAmbito::object({{"url", "tel:*"}}),
                                      ValorAmbito::object({{"url", "http://*"}}),
                                      ValorAmbito::object({{"url", "https://*"}})}));
  EXPECT_TRUE(opener->denegados.empty());
  EXPECT_EQ(ambito_global(a, "shell"), nullptr);
}

std::expected<AclResuelta, std::string> resolver_con(const std::function<void(Capacidad&)>& cambiar,
                                                      const TablaManifiestos& manifiestos = construir_manifiestos()) {
  Capacidad c = capacidad_principal();
  cambiar(c);
  return resolver_capacidad(manifiestos, c);
}

TEST(ResolverCapacidad, CadaReferenciaQueAlcanzaUnComandoSumaSusConcesiones) {
  auto sin_version = resolver_con([](Capacidad& c) { std::erase(c.permisos, "core:app:allow-version"); });
  ASSERT_TRUE(sin_version.has_value()) << sin_version.error();
  EXPECT_EQ(sin_version->permitidos.size(), 108u);
  EXPECT_EQ(contar_concesiones(sin_version->permitidos), 216u);
  EXPECT_EQ(sin_version->permitidos.at(VERSION).size(), 2u);

  auto doble_app = resolver_con([](Capacidad& c) {
    std::erase(c.permisos, "core:app:allow-version");
    c.permisos.push_back("core:app:default");
  });
  ASSERT_TRUE(doble_app.has_value()) << doble_app.error();
  for (const auto& [clave, lista] : doble_app->permitidos) {
    SCOPED_TRACE(clave);
    EXPECT_EQ(lista.size(), clave.starts_with("plugin:app|") ? 4u : 2u);
  }

  auto solo_remoto = resolver_con([](Capacidad& c) {
    c.local = false;
    c.urls_remotas.push_back("http://localhost:3210/*");
  });
  ASSERT_TRUE(solo_remoto.has_value()) << solo_remoto.error();
  const auto& estado = solo_remoto->permitidos.at("estado_actualizacion");
  ASSERT_EQ(estado.size(), 2u);
  EXPECT_EQ(std::get<ContextoRemoto>(estado[1].contexto).patron, "http://localhost:3210/*");

  auto sin_contextos = resolver_con([](Capacidad& c) {
    c.local = false;
    c.urls_remotas.clear();
  });
  ASSERT_TRUE(sin_contextos.has_value()) << sin_contextos.error();
  EXPECT_TRUE(sin_contextos->permitidos.empty());
}

TEST(ResolverCapacidad, UnPermisoDenyVaALaTablaDeDenegados) {
  auto r = resolver_con([](Capacidad& c) { c.permisos.push_back("dialog:deny-ask"); });
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_TRUE(r->denegados.contains("plugin:dialog|message"));
  EXPECT_EQ(r->denegados.at("plugin:dialog|message").size(), 2u);
  EXPECT_FALSE(r->permitidos.contains("plugin:dialog|message"));
}

TEST(ResolverCapacidad, LoQueNoResuelveOCompilaEsError) {
  const std::function<void(Capacidad&)> cambios[] = {
      [](Capacidad& c) { c.permisos.push_back("allow-nada"); },
      [](Capacidad& c) { c.permisos.push_back("shell:default:"); },
      [](Capacidad& c) { c.ventanas = {"[main"}; },
      [](Capacidad& c) { c.vistas_web = {"a***"}; },
      [](Capacidad& c) { c.urls_remotas = {"/login.html"}; },
      [](Capacidad& c) { c.urls_remotas = {"http://localhost:3211/:pagina"}; },
  };
  for (size_t i = 0; i < std::size(cambios); ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(resolver_con(cambios[i]).has_value());
  }

  // A permission that would scope its own commands cannot be granted without
  // that scope, so it is refused outright.
  TablaManifiestos manifiestos = construir_manifiestos();
  Permiso& abrir = manifiestos.at("opener").permisos.at("allow-open-url");
  abrir.ambito_permitido = std::vector<ValorAmbito>{ValorAmbito::object({{"url", "https://*"}})};
  auto r = resolver_con([](Capacidad&) {}, manifiestos);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("opener:allow-open-url"), std::string::npos) << r.error();
}

std::string rechazo(const std::string& clave) { return "Command " + clave + " not allowed by ACL"; }

TEST(ComprobarLlamada, MainEnLaPaginaDelServidorPuedeLlamarCadaClave) {
  for (const auto& clave : claves_concedidas()) {
    SCOPED_TRACE(clave);
    auto r = comprobar_llamada(autoridad(), clave, "main", "main", OrigenRemoto{PAGINA_PRINCIPAL});
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_EQ(r->concesiones.size(), clave == VERSION ? 2u : 1u);
    for (const ConcesionComando* c : r->concesiones) EXPECT_FALSE(es_local(*c));
  }
}

TEST(ComprobarLlamada, ElContenidoLocalCoincideConLasConcesionesLocales) {
  for (const auto& clave : claves_concedidas()) {
    SCOPED_TRACE(clave);
    auto r = comprobar_llamada(autoridad(), clave, "main", "main", OrigenLocal{});
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_EQ(r->concesiones.size(), clave == VERSION ? 2u : 1u);
    for (const ConcesionComando* c : r->concesiones) EXPECT_TRUE(es_local(*c));
  }
}

TEST(ComprobarLlamada, OtraVentanaUOtroOrigenNoPuedenLlamarNada) {
  const struct {
    const char* ventana;
    const char* url;  // nullptr: local content
  } casos[] = {
      {"tts-motor", "http://localhost:3211/tts-motor.html"},
      {"sonidos-motor", "http://localhost:3210/widgets/sonidos.html"},
      {"tts-motor", nullptr},
      {"Main", PAGINA_PRINCIPAL},
      {"main2", PAGINA_PRINCIPAL},
      {"MAIN", nullptr},
      {"mai", PAGINA_PRINCIPAL},
      {"main ", PAGINA_PRINCIPAL},
      {"", PAGINA_PRINCIPAL},
      {"main", "http://localhost:3210/"},
      {"main", "http://127.0.0.1:3211/"},
      {"main", "https://localhost:3211/"},
      {"main", "http://localhost:3211.evil.test/"},
      {"main", "http://localhost:3211@evil.test/"},
      {"main", "http://localhost.evil.test:3211/"},
      {"main", "http://[::1]:3211/"},
      {"main", "http://evil.example/?x=http://localhost:3211/"},
      {"main", "http://localhost:32110/"},
      {"main", "about:blank"},
      {"main", ""},
      {"main", "null"},
  };
  for (const auto& clave : claves_concedidas()) {
    for (const auto& c : casos) {
      SCOPED_TRACE(clave + " / " + c.ventana + " / " + (c.url ? c.url : "local"));
      const OrigenLlamada origen = c.url ? OrigenLlamada{OrigenRemoto{c.url}} : OrigenLlamada{OrigenLocal{}};
      auto r = comprobar_llamada(autoridad(), clave, c.ventana, c.ventana, origen);
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), rechazo(clave));
    }
  }
}

TEST(ComprobarLlamada, SoloLasClavesConcedidasPasanEnMain) {
  const struct {
    const char* clave;
    bool permitida;
  } casos[] = {
      {"plugin:shell|open", false},
      {"plugin:shell|execute", false},
      {"plugin:shell|spawn", false},
      {"plugin:log|log", false},
      {"plugin:dialog|message", false},
      {"plugin:dialog|confirm", false},
      {"plugin:dialog|ask", false},
      {"plugin:dialog|save", false},
      {"plugin:dialog|open", true},
      {"plugin:opener|open_url", true},
      {"plugin:opener|open_path", true},
      {"plugin:window|set_title", false},
      {"plugin:window|set_size", false},
      {"plugin:window|maximize", false},
      {"plugin:window|start_resize_dragging", false},
      {"plugin:window|start_dragging", true},
      {"plugin:window|toggle_maximize", true},
      {"plugin:window|minimize", true},
      {"plugin:window|close", true},
      {"plugin:resources|close", true},
      {"plugin:webview|close", false},
      {"plugin:webview|print", false},
      {"plugin:app|app_hide", false},
      {"plugin:app|set_app_theme", false},
      {"plugin:image|close", false},
      {"estado_actualizacion", true},
      {"estado_actualizacionn", false},
      {"Estado_actualizacion", false},
      {"estado-actualizacion", false},
      {"allow-estado-actualizacion", false},
      {"plugin:__app-acl__|estado_actualizacion", false},
      {"plugin:core:window|close", false},
      {"plugin:window|close ", false},
      {" plugin:window|close", false},
      {"plugin:window|close|x", false},
      {"plugin:window", false},
      {"plugin:", false},
      {"", false},
      {"close", false},
      {"version", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.clave);
    auto r = comprobar_llamada(autoridad(), c.clave, "main", "main", OrigenRemoto{PAGINA_PRINCIPAL});
    EXPECT_EQ(r.has_value(), c.permitida);
    if (!r) {
      EXPECT_EQ(r.error(), rechazo(c.clave));
    }
  }
  // A NUL inside the key is compared as a byte and named in the refusal.
  const std::string con_nulo("plugin:window|close\0x", 21);
  auto r = comprobar_llamada(autoridad(), con_nulo, "main", "main", OrigenRemoto{PAGINA_PRINCIPAL});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), rechazo(con_nulo));
}

TEST(ComprobarLlamada, LaEtiquetaDeLaVistaWebNoSustituyeALaDeLaVentana) {
  // The grants name no webview patterns, so only the window label counts.
  auto r = comprobar_llamada(autoridad(), "estado_actualizacion", "tts-motor", "main", OrigenRemoto{PAGINA_PRINCIPAL});
  EXPECT_FALSE(r.has_value());
  auto s = comprobar_llamada(autoridad(), "estado_actualizacion", "main", "", OrigenRemoto{PAGINA_PRINCIPAL});
  EXPECT_TRUE(s.has_value());
}

TEST(ComprobarLlamada, DiceADondeVaLaLlamada) {
  const struct {
    const char* clave;
    bool es_plugin;
    const char* plugin;
    const char* comando;
  } casos[] = {
      {"plugin:window|close", true, "window", "close"},
      {"plugin:opener|open_url", true, "opener", "open_url"},
      {"estado_actualizacion", false, "", "estado_actualizacion"},
      {"plugin:window", true, "window", ""},
      {"plugin:a|b|c", true, "a", "b|c"},
      {"plugin:", true, "", ""},
      {"Plugin:window|close", false, "", "Plugin:window|close"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.clave);
    const DestinoLlamada d = dividir_clave(c.clave);
    EXPECT_EQ(d.es_plugin, c.es_plugin);
    EXPECT_EQ(d.plugin, c.plugin);
    EXPECT_EQ(d.comando, c.comando);
  }
  auto r = comprobar_llamada(autoridad(), "plugin:window|close", "main", "main", OrigenRemoto{PAGINA_PRINCIPAL});
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->destino.es_plugin);
  EXPECT_EQ(r->destino.plugin, "window");
  EXPECT_EQ(r->destino.comando, "close");
}

TEST(ComprobarLlamada, UnaClaveDenegadaSeRechazaAunqueEsteConcedida) {
  TablaManifiestos manifiestos = construir_manifiestos();
  Capacidad c = capacidad_principal();
  c.permisos.push_back("dialog:allow-message");
  c.permisos.push_back("dialog:deny-confirm");
  auto acl = resolver_capacidad(manifiestos, c);
  ASSERT_TRUE(acl.has_value()) << acl.error();
  ASSERT_TRUE(acl->permitidos.contains("plugin:dialog|message"));
  auto a = crear_autoridad(std::move(manifiestos), std::move(*acl));
  for (const OrigenLlamada& origen : {OrigenLlamada{OrigenLocal{}}, OrigenLlamada{OrigenRemoto{PAGINA_PRINCIPAL}}}) {
    auto r = comprobar_llamada(*a, "plugin:dialog|message", "main", "main", origen);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), rechazo("plugin:dialog|message"));
  }
}

TEST(ComprobarLlamada, SinAclPropiaSoloLasOrdenesDeLaAppDesdeContenidoLocalSaltanLaTabla) {
  AclResuelta vacia;
  vacia.acl_propia = false;
  auto a = crear_autoridad(construir_manifiestos(), std::move(vacia));

  auto local = comprobar_llamada(*a, "estado_actualizacion", "cualquiera", "", OrigenLocal{});
  ASSERT_TRUE(local.has_value());
  EXPECT_TRUE(local->concesiones.empty());
  EXPECT_FALSE(local->destino.es_plugin);
  EXPECT_EQ(local->destino.comando, "estado_actualizacion");

  EXPECT_FALSE(comprobar_llamada(*a, "estado_actualizacion", "main", "", OrigenRemoto{PAGINA_PRINCIPAL}).has_value());
  EXPECT_FALSE(comprobar_llamada(*a, "plugin:window|close", "main", "", OrigenLocal{}).has_value());

  // With the flag on, the same local call needs a grant.
  AclResuelta con_flag;
  con_flag.acl_propia = true;
  auto b = crear_autoridad(construir_manifiestos(), std::move(con_flag));
  EXPECT_FALSE(comprobar_llamada(*b, "estado_actualizacion", "main", "", OrigenLocal{}).has_value());
}

}  // namespace
}  // namespace tolvenar

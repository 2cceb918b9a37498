/*
 * Tests leer_configuracion_actualizador, which builds the updater's configuration from an
 * application context. The context is built from the program's embedded resources. One test
 * compares the result with the context's updater settings, the package version and the process
 * arguments. The other breaks one setting at a time and expects an error that names it.
 */
#include "update/configuracion.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/shell/app.h"

namespace tolvenar {
namespace {

using Json = nlohmann::ordered_json;
using Plugins = std::map<std::string, Json>;

ContextoApp contexto_del_programa() {
  auto c = construir_contexto(RECURSOS_EMBEBIDOS());
  // A failed build is recorded as a test failure, but an empty context is still returned, so the
  // calling test goes on and fails at its own checks.
  if (!c) ADD_FAILURE() << c.error();
  return c ? std::move(*c) : ContextoApp{};
}

TEST(LeerConfiguracionActualizador, TomaLosAjustesDelContextoYLosArgumentosDelProceso) {
  auto ctx = contexto_del_programa();
  auto conf = leer_configuracion_actualizador(ctx);
  ASSERT_TRUE(conf.has_value()) << conf.error();
  // at() throws if the updater entry is missing, which would fail this test with an exception.
  const auto& u = ctx.configuracion.ajustes_plugins.at("updater");
  EXPECT_EQ(conf->endpoints, u["endpoints"].get<std::vector<std::string>>());
  EXPECT_EQ(conf->clave_publica, u["pubkey"].get<std::string>());
  EXPECT_EQ(conf->modo_instalacion, "passive");
  EXPECT_EQ(conf->version_actual, ctx.paquete.version.texto());
  // The test program runs with arguments of its own (at least the filter
  // CTest passes): they are handed on, the program's path left out.
  auto args = shell::argumentos_proceso();
  ASSERT_GT(args.size(), 1u);
  // Everything after argv[0]: for arguments {prog, --gtest_filter=X}, only {--gtest_filter=X} is
  // expected.
  EXPECT_EQ(conf->argumentos_programa, std::vector<std::string>(args.begin() + 1, args.end()));
  EXPECT_TRUE(conf->antes_de_salir);
  // No extra CA and the default package limit when read from the program's own settings.
  EXPECT_FALSE(conf->ca_adicional.has_value());
  EXPECT_EQ(conf->max_paquete, actualizador::MAX_PAQUETE);
}

TEST(LeerConfiguracionActualizador, UnAjusteQueFaltaOEsDeOtraClaseSeNombraEnElError) {
  struct Caso {
    const char* nombre;
    std::function<void(Plugins&)> romper;
    const char* nombrado;
  };
  // An updater entry that is not an object is reported by the first field read from it, endpoints.
  // A missing windows object is reported by the full path windows.installMode.
  const Caso casos[] = {
      {"sin la entrada", [](Plugins& p) { p.erase("updater"); }, "`updater`"},
      {"la entrada no es un objeto", [](Plugins& p) { p["updater"] = Json::array(); }, "`endpoints`"},
      {"endpoints no es una lista", [](Plugins& p) { p["updater"]["endpoints"] = "https://a/latest.json"; },
       "`endpoints`"},
      {"un endpoint no es un texto", [](Plugins& p) { p["updater"]["endpoints"].push_back(7); }, "`endpoints`"},
      {"sin clave", [](Plugins& p) { p["updater"].erase("pubkey"); }, "`pubkey`"},
      {"sin windows", [](Plugins& p) { p["updater"].erase("windows"); }, "`windows.installMode`"},
      {"el modo no es un texto", [](Plugins& p) { p["updater"]["windows"]["installMode"] = 1; },
       "`windows.installMode`"},
  };
  const auto base = contexto_del_programa();
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    // Each case breaks a fresh copy of base, so exactly one setting is wrong at a time.
    auto ctx = base;
    c.romper(ctx.configuracion.ajustes_plugins);
    auto conf = leer_configuracion_actualizador(ctx);
    ASSERT_FALSE(conf.has_value());
    EXPECT_NE(conf.error().find(c.nombrado), std::string::npos) << conf.error();
  }
}

}  // namespace
}  // namespace tolvenar

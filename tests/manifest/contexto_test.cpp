#include "manifest/contexto.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/shell/recursos_locales.h"

namespace tolvenar {
namespace {

class Contexto : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto c = construir_contexto(RECURSOS_EMBEBIDOS());
    ASSERT_TRUE(c.has_value()) << c.error();
    ctx_ = new ContextoApp(std::move(*c));
  }
  static void TearDownTestSuite() { delete ctx_; }
  static ContextoApp* ctx_;
};
ContextoApp* Contexto::ctx_ = nullptr;

TEST_F(Contexto, ValoresDeIdentidadYPaquete) {
  const auto& c = ctx_->configuracion;
  const auto& p = ctx_->paquete;
  struct Caso {
    const char* nombre;
    std::string obtenido;
    std::string esperado;
  } casos[] = {
      {"producto", c.nombre_producto, "Tolvenar"},
      {"version", c.version, "0.1.70"},
      {"identificador", c.identificador, "dev.kovaltis.tolvenar"},
      {"frontend", c.carpeta_frontend, "../launcher"},
      {"paquete", p.nombre, "Tolvenar"},
      {"autores", p.autores, "Ruvo"},
      {"descripcion", p.descripcion, "Tolvenar \xE2\x80\x94 TikTok Live a Minecraft"},
      {"programa", p.nombre_programa, "tolvenar"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    EXPECT_EQ(caso.obtenido, caso.esperado);
  }
  EXPECT_EQ(p.descripcion.size(), 36u);
  EXPECT_EQ(p.autores.size(), 4u);
  EXPECT_EQ(c.iconos_paquete, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                         "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_EQ(c.programas_externos, std::vector<std::string>{"binaries/node"});
  EXPECT_TRUE(c.api_global);
}

TEST_F(Contexto, VersionAnalizadaComoSemantica) {
  const auto& v = ctx_->paquete.version;
  EXPECT_EQ(v.mayor, 0u);
  EXPECT_EQ(v.menor, 1u);
  EXPECT_EQ(v.parche, 70u);
  EXPECT_TRUE(v.prelanzamiento.empty());
  EXPECT_TRUE(v.compilacion.empty());
}

TEST_F(Contexto, AjustesDelActualizadorEnOrdenConUnSoloEndpoint) {
  const auto& plugins = ctx_->configuracion.ajustes_plugins;
  ASSERT_EQ(plugins.size(), 1u);
  const auto& u = plugins.at("updater");
  std::vector<std::string> claves;
  for (const auto& [k, _] : u.items()) claves.push_back(k);
  EXPECT_EQ(claves, (std::vector<std::string>{"endpoints", "pubkey", "windows"}));
  ASSERT_TRUE(u["endpoints"].is_array());
  ASSERT_EQ(u["endpoints"].size(), 1u);
  std::string url = u["endpoints"][0];
  EXPECT_TRUE(url.starts_with("https://")) << url;
  EXPECT_TRUE(url.ends_with("/actualizaciones/latest.json")) << url;
  EXPECT_EQ(url.find('?'), std::string::npos);
  EXPECT_EQ(url.find("{{"), std::string::npos);
  std::string clave = u["pubkey"];
  EXPECT_EQ(clave.size(), 152u);
  EXPECT_EQ(clave.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string::npos);
  EXPECT_EQ(u["windows"], (nlohmann::ordered_json{{"installMode", "passive"}}));
}

TEST_F(Contexto, ElRecursoEmbebidoEsLaPaginaDeInicio) {
  const auto& r = ctx_->recursos;
  ASSERT_EQ(r.recursos.size(), 1u);
  ASSERT_TRUE(r.recursos.contains("/index.html"));
  EXPECT_TRUE(r.hashes_csp.empty());
  EXPECT_TRUE(r.hashes_por_pagina.empty());
  auto pagina = shell::descomprimir_brotli(r.recursos.at("/index.html"));
  ASSERT_TRUE(pagina.has_value()) << pagina.error();
  EXPECT_LT(r.recursos.at("/index.html").size(), pagina->size());
  for (const char* trozo : {"<html lang=\"es\">", "<title>Tolvenar</title>", "background:#0a0a0b", "color:#98989f",
                            "system-ui,-apple-system,\"Segoe UI\",sans-serif", ".caja{text-align:center}",
                            "width:48px;height:48px;border-radius:12px;background:#ef4444", "font-weight:700",
                            "font-size:18px", "margin:0 auto 14px", ".texto{font-size:13px}",
                            "<div class=\"texto\">Iniciando Tolvenar\xE2\x80\xA6</div>"}) {
    SCOPED_TRACE(trozo);
    EXPECT_NE(pagina->find(trozo), std::string::npos);
  }
  EXPECT_EQ(pagina->find("<script"), std::string::npos);
  EXPECT_EQ(pagina->find("http"), std::string::npos);
}

TEST(DescomprimirBrotli, RechazaUnFlujoCortadoOBasura) {
  auto bueno = RECURSOS_EMBEBIDOS().recursos.at("/index.html");
  EXPECT_FALSE(shell::descomprimir_brotli(bueno.substr(0, bueno.size() / 2)).has_value());
  EXPECT_FALSE(shell::descomprimir_brotli("esto no es brotli en absoluto, es texto plano").has_value());
}

TEST_F(Contexto, IconoDe32x32RgbaCrudo) {
  const auto& i = ctx_->icono;
  ASSERT_NE(i.rgba, nullptr);
  EXPECT_EQ(i.ancho, 32);
  EXPECT_EQ(i.alto, 32);
  EXPECT_EQ(i.rgba->size(), 4096u);
  // Transparent corners, an opaque centre: a real icon, not a blank buffer.
  EXPECT_EQ((*i.rgba)[3], 0);
  EXPECT_EQ((*i.rgba)[(16 * 32 + 16) * 4 + 3], 0xff);
}

TEST_F(Contexto, SeisScriptsYLaAutoridad) {
  for (auto s : ctx_->scripts) EXPECT_FALSE(s.empty());
  EXPECT_NE(ctx_->scripts[0].find("__TOLVENAR__"), std::string_view::npos);
  ASSERT_NE(ctx_->autoridad, nullptr);
}

}  // namespace
}  // namespace tolvenar

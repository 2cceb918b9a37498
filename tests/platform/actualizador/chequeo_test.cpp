#include "platform/actualizador/actualizador.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "apoyo/registros.h"
#include "entorno_actualizador.h"
#include "platform/base/registro/registro.h"

namespace tolvenar::actualizador {
namespace {

using nlohmann::json;
using pruebas::configuracion_de_prueba;
using pruebas::ServidorHttps;

// The updater's own records, as the log receives them.
struct RegistrosActualizador {
  tolvenar::pruebas::Registros registros{"actualizador"};
  [[nodiscard]] std::vector<std::pair<registro::Nivel, std::string>> vistos() const {
    std::vector<std::pair<registro::Nivel, std::string>> pares;
    for (auto& r : registros.todos()) pares.emplace_back(r.nivel, r.mensaje);
    return pares;
  }
};

[[nodiscard]] std::expected<std::optional<Actualizacion>, std::string> chequear_en(
    std::vector<std::string> endpoints, std::optional<GanchoCliente> gancho = std::nullopt) {
  ConstructorActualizador constructor(configuracion_de_prueba(std::move(endpoints)));
  constructor.tiempo_limite(std::chrono::seconds(20));
  if (gancho) constructor.gancho(*gancho);
  auto actualizador = constructor.construir();
  if (!actualizador) return std::unexpected("build: " + actualizador.error());
  return actualizador->chequear();
}

AjustesCliente forzar_ipv4(AjustesCliente ajustes) {
  ajustes.direccion_local = "0.0.0.0";
  return ajustes;
}

json publicacion(const std::string& version, json resto = json::object()) {
  resto["version"] = version;
  return resto;
}

json entrada(const std::string& url) { return {{"url", url}, {"signature", "firma-de-" + url}}; }

constexpr const char* ESTADO_NO_EXITOSO = "update endpoint did not respond with a successful status code";

enum class Esperado { HayActualizacion, NadaNuevo, Fallo };

struct CasoManifiesto {
  const char* nombre;
  json ruta;  // the server's route
  Esperado esperado;
  std::string nueva = {};                 // the update found: its version, url, signature and notes
  std::string url = {};
  std::string firma = {};
  std::optional<std::string> notas = {};
  std::string registro = {};              // the Error record of a failure, up to its end
};

std::vector<CasoManifiesto> casos_manifiesto() {
  auto cuerpo = [](const json& m) { return json{{"cuerpo", m.dump()}}; };
  json ambas = {{"linux-x86_64-run", entrada("https://h/run")}, {"linux-x86_64", entrada("https://h/generico")},
                {"windows-x86_64-nsis", entrada("https://h/nsis")}};
  json de_respaldo = {{"linux-x86_64", entrada("https://h/generico")}, {"windows-x86_64", entrada("https://h/win")}};
  json solo_windows = {{"windows-x86_64", entrada("https://h/win")}};
  json arriba = {{"url", "https://h/arriba"}, {"signature", "s"}};
  auto con_fecha = [&](const char* fecha) {
    json m = arriba;
    m["pub_date"] = fecha;
    return m;
  };
  const std::string deserializar = "failed to deserialize update response: ";
  const std::string estado = ESTADO_NO_EXITOSO;
  using enum Esperado;
  return {
      {.nombre = "la clave de la plataforma primero",
       .ruta = cuerpo(publicacion("0.2.0", {{"platforms", ambas}, {"notes", "n"}})),
       .esperado = HayActualizacion, .nueva = "0.2.0", .url = "https://h/run", .firma = "firma-de-https://h/run",
       .notas = "n"},
      {.nombre = "la clave de respaldo", .ruta = cuerpo(publicacion("0.2.0", {{"platforms", de_respaldo}})),
       .esperado = HayActualizacion, .nueva = "0.2.0", .url = "https://h/generico",
       .firma = "firma-de-https://h/generico"},
      {.nombre = "sin entrada para linux", .ruta = cuerpo(publicacion("0.2.0", {{"platforms", solo_windows}})),
       .esperado = Fallo, .registro = deserializar},
      {.nombre = "url y firma arriba", .ruta = cuerpo(publicacion("0.2.0", arriba)), .esperado = HayActualizacion,
       .nueva = "0.2.0", .url = "https://h/arriba", .firma = "s"},
      {.nombre = "sin firma arriba", .ruta = cuerpo(publicacion("0.2.0", {{"url", "https://h/x"}})),
       .esperado = Fallo, .registro = deserializar},
      {.nombre = "sin url arriba", .ruta = cuerpo(publicacion("0.2.0", {{"signature", "s"}})), .esperado = Fallo,
       .registro = deserializar},
      {.nombre = "sin version", .ruta = cuerpo(arriba), .esperado = Fallo, .registro = deserializar},
      {.nombre = "version que no es semantica", .ruta = cuerpo(publicacion("0.2", arriba)), .esperado = Fallo,
       .registro = deserializar},
      {.nombre = "pub_date valida", .ruta = cuerpo(publicacion("0.2.0", con_fecha("2024-02-29T23:59:60.25-03:00"))),
       .esperado = HayActualizacion, .nueva = "0.2.0", .url = "https://h/arriba", .firma = "s"},
      {.nombre = "pub_date invalida", .ruta = cuerpo(publicacion("0.2.0", con_fecha("2025-02-29T10:00:00Z"))),
       .esperado = Fallo, .registro = deserializar},
      {.nombre = "misma version", .ruta = cuerpo(publicacion("0.1.70", arriba)), .esperado = NadaNuevo},
      // Numeric order, not text order: 9 < 70.
      {.nombre = "version menor", .ruta = cuerpo(publicacion("0.1.9", arriba)), .esperado = NadaNuevo},
      {.nombre = "prelanzamiento de la misma", .ruta = cuerpo(publicacion("0.1.70-rc.1", arriba)),
       .esperado = NadaNuevo},
      {.nombre = "prelanzamiento de una mayor", .ruta = cuerpo(publicacion("0.1.71-beta.2", arriba)),
       .esperado = HayActualizacion, .nueva = "0.1.71-beta.2", .url = "https://h/arriba", .firma = "s"},
      {.nombre = "otro 2xx", .ruta = {{"estado", 201}, {"cuerpo", publicacion("1.0.0", arriba).dump()}},
       .esperado = HayActualizacion, .nueva = "1.0.0", .url = "https://h/arriba", .firma = "s"},
      {.nombre = "204 sin actualizacion", .ruta = {{"estado", 204}}, .esperado = NadaNuevo},
      {.nombre = "404", .ruta = {{"estado", 404}, {"cuerpo", publicacion("9.0.0", arriba).dump()}},
       .esperado = Fallo, .registro = estado},
      {.nombre = "500", .ruta = {{"estado", 500}}, .esperado = Fallo, .registro = estado},
      {.nombre = "basura", .ruta = {{"cuerpo", "<html>no</html>"}}, .esperado = Fallo, .registro = deserializar},
      {.nombre = "un arreglo", .ruta = {{"cuerpo", "[1,2]"}}, .esperado = Fallo, .registro = deserializar},
  };
}

TEST(Chequear, InterpretaCadaFormaDeLaRespuesta) {
  auto casos = casos_manifiesto();
  pruebas::Rutas rutas;
  for (size_t i = 0; i < casos.size(); ++i) rutas["/caso" + std::to_string(i)] = casos[i].ruta;
  ServidorHttps servidor(rutas);
  for (size_t i = 0; i < casos.size(); ++i) {
    const auto& c = casos[i];
    SCOPED_TRACE(c.nombre);
    RegistrosActualizador registros;
    auto r = chequear_en({servidor.url("/caso" + std::to_string(i))});
    auto errores = registros.vistos();
    switch (c.esperado) {
      case Esperado::HayActualizacion:
        ASSERT_TRUE(r.has_value()) << r.error();
        ASSERT_TRUE(r->has_value());
        EXPECT_EQ((*r)->version_actual, "0.1.70");
        EXPECT_EQ((*r)->version_nueva, c.nueva);
        EXPECT_EQ((*r)->url_descarga, c.url);
        EXPECT_EQ((*r)->firma, c.firma);
        EXPECT_EQ((*r)->notas, c.notas);
        EXPECT_TRUE(errores.empty());
        break;
      case Esperado::NadaNuevo:
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_FALSE(r->has_value());
        EXPECT_TRUE(errores.empty());
        break;
      case Esperado::Fallo:
        ASSERT_FALSE(r.has_value());
        ASSERT_EQ(errores.size(), 1u);
        EXPECT_EQ(errores[0].first, registro::Nivel::Error);
        if (c.registro == ESTADO_NO_EXITOSO) {
          EXPECT_EQ(errores[0].second, c.registro);  // this record names no cause
        } else {
          EXPECT_TRUE(errores[0].second.starts_with(c.registro)) << errores[0].second;
        }
        EXPECT_TRUE(r.error().starts_with(c.registro)) << r.error();
        break;
    }
  }
}

TEST(Chequear, SustituyeLosMarcadoresYPideJsonConSuAgente) {
  ServidorHttps servidor({{"/linux/x86_64/0.1.70/latest.json", {{"estado", 204}}}});
  auto r = chequear_en({servidor.url("/{{target}}/{{arch}}/{{current_version}}/latest.json"
                                     "?tipo=%7B%7Bbundle_type%7D%7D&v=%7b%7bcurrent_version%7d%7d")});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_FALSE(r->has_value());
  auto peticiones = servidor.eventos("PETICION", 1);
  ASSERT_EQ(peticiones.size(), 1u);
  EXPECT_EQ(peticiones[0]["url"], "/linux/x86_64/0.1.70/latest.json?tipo=run&v=0.1.70");
  EXPECT_EQ(peticiones[0]["accept"], "application/json");
  EXPECT_EQ(peticiones[0]["agente"], "tolvenar-updater/0.1.70");
}

TEST(Chequear, PasaAlSiguienteEndpointCuandoUnoFalla) {
  json arriba = {{"version", "0.3.0"}, {"url", "https://h/a"}, {"signature", "s"}};
  ServidorHttps servidor({{"/roto", {{"estado", 503}}}, {"/bueno", {{"cuerpo", arriba.dump()}}}});
  auto r = chequear_en({servidor.url("/roto"), servidor.url("/bueno")});
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ((*r)->version_nueva, "0.3.0");
  EXPECT_EQ(servidor.eventos("PETICION", 2).size(), 2u);
}

TEST(Chequear, RechazaUnCertificadoQueElSistemaNoAvala) {
  ServidorHttps servidor({{"/latest.json", {{"estado", 204}}}});
  auto configuracion = configuracion_de_prueba({servidor.url("/latest.json")});
  configuracion.ca_adicional.reset();
  RegistrosActualizador registros;
  auto actualizador = ConstructorActualizador(configuracion).construir();
  ASSERT_TRUE(actualizador.has_value()) << actualizador.error();
  auto r = actualizador->chequear();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("failed to check for updates: ")) << r.error();
  auto vistos = registros.vistos();
  ASSERT_EQ(vistos.size(), 1u);
  EXPECT_EQ(vistos[0].second, r.error());
  EXPECT_TRUE(servidor.eventos("PETICION").empty());
}

TEST(Chequear, FallaAlVencerSuTiempoLimite) {
  ServidorHttps servidor({{"/latest.json", {{"colgar", true}}}});
  // The request must reach the server, TLS handshake included, before the
  // limit falls due, also on a busy machine.
  const auto limite = std::chrono::seconds(3);
  auto actualizador =
      ConstructorActualizador(configuracion_de_prueba({servidor.url("/latest.json")})).tiempo_limite(limite).construir();
  ASSERT_TRUE(actualizador.has_value()) << actualizador.error();
  auto inicio = std::chrono::steady_clock::now();
  auto r = actualizador->chequear();
  auto duracion = std::chrono::steady_clock::now() - inicio;
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("Timeout was reached"), std::string::npos) << r.error();
  EXPECT_GE(duracion, limite);
  EXPECT_EQ(servidor.eventos("PETICION", 1).size(), 1u);
}

TEST(Chequear, UnaPublicacionMasGrandeQueElLimiteSeRechaza) {
  json base = publicacion("0.2.0", {{"url", "https://h/a"}, {"signature", "s"}});
  // JSON allows any amount of white space after the value.
  auto de_tamano = [&](size_t tamano) { return base.dump() + std::string(tamano - base.dump().size(), ' '); };
  ServidorHttps servidor;
  // The limit is the manifest's: the body of a redirect on the way to it,
  // however large and whatever length it announces, is not the manifest.
  auto redirige = [&](bool sin_largo) {
    json r = {{"estado", 302},
              {"encabezados", {{"Location", servidor.url("/justo")}}},
              {"cuerpo", std::string(2 * MAX_PUBLICACION, 'r')}};
    if (sin_largo) r["sinLargo"] = true;
    return r;
  };
  servidor.rutas({
      {"/justo", {{"cuerpo", de_tamano(MAX_PUBLICACION)}, {"sinLargo", true}}},
      {"/con-largo", {{"cuerpo", de_tamano(MAX_PUBLICACION + 1)}}},
      {"/sin-largo", {{"cuerpo", de_tamano(MAX_PUBLICACION + 1)}, {"sinLargo", true}}},
      {"/sin-fin", {{"cuerpo", base.dump()}, {"sinLargo", true}, {"sinFin", true}}},
      {"/redirige-con-largo", redirige(false)},
      {"/redirige-sin-largo", redirige(true)},
  });
  const std::string excedido =
      fmt::format("failed to check for updates: the update manifest is larger than the limit of {} bytes", MAX_PUBLICACION);
  struct Caso {
    const char* ruta;
    bool cabe;
  } casos[] = {
      {"/justo", true},         {"/con-largo", false},         {"/sin-largo", false},
      {"/sin-fin", false},      {"/redirige-con-largo", true}, {"/redirige-sin-largo", true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.ruta);
    RegistrosActualizador registros;
    auto r = chequear_en({servidor.url(c.ruta)});
    if (c.cabe) {
      ASSERT_TRUE(r.has_value() && r->has_value()) << (r ? "sin actualización" : r.error());
      EXPECT_EQ((*r)->version_nueva, "0.2.0");
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), excedido);
    auto vistos = registros.vistos();
    ASSERT_EQ(vistos.size(), 1u);
    EXPECT_EQ(vistos[0].second, excedido);
  }
}

TEST(Chequear, UnaVersionEnormeNoLlegaEnteraAlRegistro) {
  const std::string enorme = "0.2.0-" + std::string(900 * 1024, 'a') + "!";  // not semantic: the '!'
  json m = publicacion(enorme, {{"url", "https://h/a"}, {"signature", "s"}});
  ServidorHttps servidor({{"/latest.json", {{"cuerpo", m.dump()}}}});
  RegistrosActualizador registros;
  auto r = chequear_en({servidor.url("/latest.json")});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("failed to deserialize update response: `version`: invalid semantic version"))
      << r.error().substr(0, 200);
  EXPECT_NE(r.error().find(fmt::format("({} bytes)", enorme.size())), std::string::npos);
  auto vistos = registros.vistos();
  ASSERT_EQ(vistos.size(), 1u);
  EXPECT_LT(vistos[0].second.size(), 512u);
}

TEST(Chequear, UnEndpointHttpsSoloSigueRedireccionesAHttps) {
  pruebas::OyenteMudo http_plano;
  json arriba = publicacion("0.3.0", {{"url", "https://h/a"}, {"signature", "s"}});
  ServidorHttps destino({{"/latest.json", {{"cuerpo", arriba.dump()}}}});
  ServidorHttps servidor({
      {"/a-http",
       {{"estado", 302},
        {"encabezados", {{"Location", fmt::format("http://127.0.0.1:{}/latest.json", http_plano.puerto())}}}}},
      {"/a-https", {{"estado", 301}, {"encabezados", {{"Location", destino.url("/latest.json")}}}}},
  });
  auto r = chequear_en({servidor.url("/a-https")});
  ASSERT_TRUE(r.has_value() && r->has_value()) << (r ? "sin actualización" : r.error());
  EXPECT_EQ((*r)->version_nueva, "0.3.0");

  r = chequear_en({servidor.url("/a-http")});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with(std::string("failed to check for updates: ") +
                                    curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL)))
      << r.error();
  EXPECT_FALSE(http_plano.alguien_conecto());
}

TEST(Chequear, ElGanchoIpv4SoloAlcanzaServidoresIpv4) {
  ServidorHttps solo_ipv6({{"/latest.json", {{"estado", 204}}}}, "::1");
  ServidorHttps ipv4({{"/latest.json", {{"estado", 204}}}});
  GanchoCliente sin_cambios = [](AjustesCliente a) { return a; };
  struct Caso {
    const char* nombre;
    const ServidorHttps& servidor;
    std::optional<GanchoCliente> gancho;
    bool alcanza;
  } casos[] = {
      {"ipv6 sin gancho", solo_ipv6, std::nullopt, true},
      {"ipv6 con el gancho ipv4", solo_ipv6, GanchoCliente(forzar_ipv4), false},
      {"ipv4 con el gancho ipv4", ipv4, GanchoCliente(forzar_ipv4), true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto r = chequear_en({c.servidor.url("/latest.json")}, c.gancho);
    EXPECT_EQ(r.has_value(), c.alcanza) << (r ? "" : r.error());
  }
  // A later hook replaces the earlier one.
  ConstructorActualizador constructor(configuracion_de_prueba({solo_ipv6.url("/latest.json")}));
  constructor.gancho(forzar_ipv4).gancho(sin_cambios);
  auto actualizador = constructor.construir();
  ASSERT_TRUE(actualizador.has_value());
  auto r = actualizador->chequear();
  EXPECT_TRUE(r.has_value()) << r.error();
}

TEST(Chequear, LaActualizacionLlevaElGanchoDelChequeo) {
  json arriba = {{"version", "0.3.0"}, {"url", "https://h/a"}, {"signature", "s"}};
  ServidorHttps servidor({{"/latest.json", {{"cuerpo", arriba.dump()}}}});
  for (bool con_gancho : {true, false}) {
    SCOPED_TRACE(con_gancho);
    auto r = chequear_en({servidor.url("/latest.json")},
                         con_gancho ? std::optional<GanchoCliente>(forzar_ipv4) : std::nullopt);
    ASSERT_TRUE(r.has_value() && r->has_value());
    ASSERT_EQ(static_cast<bool>((*r)->gancho), con_gancho);
    if (con_gancho) {
      EXPECT_EQ((*r)->gancho(AjustesCliente{}).direccion_local, "0.0.0.0");
    }
    EXPECT_TRUE((*r)->encabezados.empty());
  }
}

TEST(ConstruirActualizador, RechazaUnaConfiguracionInutilizable) {
  struct Caso {
    const char* nombre;
    std::vector<std::string> endpoints;
    std::string version;
  } casos[] = {
      {"sin endpoints", {}, "0.1.70"},
      {"version que no es semantica", {"https://127.0.0.1/latest.json"}, "0.1"},
      {"endpoint que no es una url", {"no es una url"}, "0.1.70"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto configuracion = configuracion_de_prueba(c.endpoints);
    configuracion.version_actual = c.version;
    auto r = ConstructorActualizador(configuracion).construir();
    ASSERT_FALSE(r.has_value());
    EXPECT_FALSE(r.error().empty());
  }
}

}  // namespace
}  // namespace tolvenar::actualizador

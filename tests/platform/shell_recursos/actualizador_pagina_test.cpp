#include "platform/shell/qt/facilidades/actualizador.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/actualizador/descarga.h"
#include "platform/actualizador/entorno_actualizador.h"
#include "platform/shell/qt/ventanas.h"
#include "shell_recursos.h"

namespace tolvenar::shell {
namespace {

using namespace std::chrono_literals;
namespace ap = actualizador::pruebas;
using nlohmann::json;

// The updater's page commands answer from a task; the task stores what it
// found on the event loop, so the loop turns while the test waits.
pruebas::RespuestaPagina llamar_esperando(const std::string& clave, const json& args,
                                          std::chrono::milliseconds limite = 60s) {
  auto sobre = std::make_shared<std::optional<std::string>>();
  Invocacion inv{"plugin:" + clave, args.dump(), "main", Respuesta([sobre](std::string s) {
                   al_hilo_principal([sobre, s = std::move(s)] { *sobre = s; });
                 })};
  const auto* comando = buscar_comando(pruebas::shell_qt_de_prueba(), inv.comando);
  if (!comando) return {false, nullptr, "not found"};
  (*comando)(pruebas::shell_qt_de_prueba(), inv);
  auto hasta = std::chrono::steady_clock::now() + limite;
  while (!*sobre && std::chrono::steady_clock::now() < hasta) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  if (!*sobre) return {false, nullptr, "no answer"};
  auto j = json::parse(**sobre);
  if (j["ok"].get<bool>()) return {true, j["valor"], ""};
  return {false, nullptr, j["error"].get<std::string>()};
}

json publicacion(const std::string& url, const std::string& firma) {
  return {{"version", "0.1.71"},
          {"notes", "Notas"},
          {"platforms", {{"linux-x86_64-run", {{"url", url}, {"signature", ap::base64(firma)}}}}}};
}

class ActualizadorPagina : public ::testing::Test {
 protected:
  // Points the shell's updater at `servidor`, with the tests' CA and key.
  void apuntar(const ap::ServidorHttps& servidor) {
    auto app = pruebas::shell_qt_de_prueba().app();
    (void)app.gestionar<actualizador::Configuracion>();  // the first case's; later ones repoint it
    *app.estado<actualizador::Configuracion>() = ap::configuracion_de_prueba({servidor.url("/latest.json")});
  }

  // The package's server answers `paquete` at "/paquete"; the manifest's
  // names it with `firma`; the shell points at the manifest, and the window
  // `main` shows a page of its own that holds nothing yet.
  void servir(const json& paquete, const std::string& firma) {
    ap::Rutas rutas;
    rutas["/paquete"] = paquete;
    paquetes_.emplace(rutas);
    rutas["/latest.json"] = {{"cuerpo", publicacion(paquetes_->url("/paquete"), firma).dump()}};
    manifiesto_.emplace(rutas);
    apuntar(*manifiesto_);
    auto* v = ventana_qt(pruebas::shell_qt_de_prueba(), "main");
    ASSERT_NE(v, nullptr);
    dejar_pagina(pruebas::shell_qt_de_prueba(), *v);
  }

  std::optional<ap::ServidorHttps> paquetes_;
  std::optional<ap::ServidorHttps> manifiesto_;
};

TEST_F(ActualizadorPagina, CheckYDownloadDejanLaActualizacionYSusBytesComoRecursosDeLaPagina) {
  ap::Bytes paquete = ap::a_bytes("#!/bin/sh\nexit 0\n");
  ap::Rutas rutas;
  rutas["/paquete"] = {{"cuerpo", std::string(paquete.begin(), paquete.end())}, {"trozos", 3}};
  ap::ServidorHttps servidor(rutas);
  rutas["/latest.json"] = {{"cuerpo", publicacion(servidor.url("/paquete"), ap::firmar(paquete)).dump()}};
  ap::ServidorHttps con_manifiesto(rutas);
  apuntar(con_manifiesto);

  auto hallada = llamar_esperando("updater|check", json::object());
  ASSERT_TRUE(hallada.ok) << hallada.error;
  EXPECT_EQ(hallada.valor["version"], "0.1.71");
  EXPECT_EQ(hallada.valor["currentVersion"], "0.1.70");
  EXPECT_EQ(hallada.valor["notes"], "Notas");
  auto rid = hallada.valor["rid"].get<std::uint64_t>();

  auto bajada = llamar_esperando("updater|download", {{"rid", rid}});
  ASSERT_TRUE(bajada.ok) << bajada.error;
  EXPECT_EQ(bajada.valor["length"], paquete.size());
  auto bytes = bajada.valor["rid"].get<std::uint64_t>();

  // One downloaded update per page, and an update is not its bytes.
  auto otra = llamar_esperando("updater|download", {{"rid", rid}});
  EXPECT_NE(otra.error.find("already holds a downloaded update"), std::string::npos) << otra.error;
  auto clase = llamar_esperando("updater|install", {{"rid", rid}});
  EXPECT_NE(clase.error.find("is an Update, not an UpdateBytes"), std::string::npos) << clase.error;
  ASSERT_TRUE(llamar_esperando("resources|close", {{"rid", bytes}}).ok);
  EXPECT_TRUE(llamar_esperando("updater|download", {{"rid", rid}}).ok) << "room again once closed";
}

TEST_F(ActualizadorPagina, UnaFirmaDeOtraClaveSeRechazaYNoGuardaNada) {
  ap::Bytes paquete = ap::a_bytes("#!/bin/sh\nexit 0\n");
  ASSERT_NO_FATAL_FAILURE(
      servir({{"cuerpo", std::string(paquete.begin(), paquete.end())}}, ap::firmar(paquete, ap::Clave::Otra)));

  auto hallada = llamar_esperando("updater|check", json::object());
  ASSERT_TRUE(hallada.ok) << hallada.error;
  auto bajada = llamar_esperando("updater|download", {{"rid", hallada.valor["rid"]}});
  EXPECT_FALSE(bajada.ok);
  EXPECT_NE(bajada.error.find("different key"), std::string::npos) << bajada.error;
  // Nothing stored: a new download is not refused for holding one.
  auto de_nuevo = llamar_esperando("updater|download", {{"rid", hallada.valor["rid"]}});
  EXPECT_EQ(de_nuevo.error.find("already holds"), std::string::npos) << de_nuevo.error;
}

// The page downloads by the program's one road: an attempt that receives
// nothing is dropped, with its connection, and the next one brings the bytes.
TEST_F(ActualizadorPagina, UnIntentoSinDatosSeDejaYElSiguienteTraeLosBytes) {
  ap::Bytes paquete = ap::a_bytes("#!/bin/sh\nexit 0\n");
  ASSERT_NO_FATAL_FAILURE(
      servir(json::array({{{"colgar", true}}, {{"cuerpo", std::string(paquete.begin(), paquete.end())}}}),
             ap::firmar(paquete)));
  auto app = pruebas::shell_qt_de_prueba().app();
  (void)app.gestionar<actualizador::TiemposDescarga>();
  // The first request must arrive before its stall limit, also on a busy machine.
  *app.estado<actualizador::TiemposDescarga>() = {.tick = 50ms, .sin_avance = 3s, .intentos = 2};

  auto hallada = llamar_esperando("updater|check", json::object());
  ASSERT_TRUE(hallada.ok) << hallada.error;
  auto bajada = llamar_esperando("updater|download", {{"rid", hallada.valor["rid"]}});
  *app.estado<actualizador::TiemposDescarga>() = {};

  ASSERT_TRUE(bajada.ok) << bajada.error;
  EXPECT_EQ(bajada.valor["length"], paquete.size());
  EXPECT_EQ(paquetes_->pedidos("/paquete").size(), 2u);
  EXPECT_TRUE(paquetes_->esperar_evento("CERRADA")) << "the stalled attempt's connection stayed open";
}

// The install road is the program's: a shell that was given none installs
// nothing by a road of its own.
TEST_F(ActualizadorPagina, SinElCaminoDelProgramaLaPaginaNoInstalaNada) {
  ap::Bytes paquete = ap::a_bytes("no es un instalador");
  ASSERT_NO_FATAL_FAILURE(servir({{"cuerpo", std::string(paquete.begin(), paquete.end())}}, ap::firmar(paquete)));

  auto hallada = llamar_esperando("updater|check", json::object());
  ASSERT_TRUE(hallada.ok) << hallada.error;
  auto bajada = llamar_esperando("updater|download", {{"rid", hallada.valor["rid"]}});
  ASSERT_TRUE(bajada.ok) << bajada.error;
  auto instalada = llamar_esperando("updater|install", {{"rid", bajada.valor["rid"]}});
  EXPECT_FALSE(instalada.ok);
  EXPECT_EQ(instalada.error, "this program installs no update from a page");
}

TEST_F(ActualizadorPagina, LaDescargaDeUnaPaginaQueSeVaSeAbandonaConSuConexion) {
  ap::Rutas rutas;
  rutas["/paquete"] = {{"colgar", true}};
  ap::ServidorHttps servidor(rutas);
  rutas["/latest.json"] = {{"cuerpo", publicacion(servidor.url("/paquete"), "firma").dump()}};
  ap::ServidorHttps con_manifiesto(rutas);
  apuntar(con_manifiesto);

  auto hallada = llamar_esperando("updater|check", json::object());
  ASSERT_TRUE(hallada.ok) << hallada.error;
  auto sobre = std::make_shared<std::optional<std::string>>();
  Invocacion inv{"plugin:updater|download", json{{"rid", hallada.valor["rid"]}}.dump(), "main",
                 Respuesta([sobre](std::string s) { al_hilo_principal([sobre, s = std::move(s)] { *sobre = s; }); })};
  (*buscar_comando(pruebas::shell_qt_de_prueba(), inv.comando))(pruebas::shell_qt_de_prueba(), inv);
  ASSERT_TRUE(servidor.esperar_evento("PETICION", 20s));
  auto* v = ventana_qt(pruebas::shell_qt_de_prueba(), "main");
  ASSERT_NE(v, nullptr);
  dejar_pagina(pruebas::shell_qt_de_prueba(), *v);
  auto hasta = std::chrono::steady_clock::now() + 60s;
  while (!*sobre && std::chrono::steady_clock::now() < hasta) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  ASSERT_TRUE(*sobre);
  EXPECT_NE(sobre->value().find("the page that asked for it has gone"), std::string::npos) << **sobre;
  EXPECT_TRUE(servidor.esperar_evento("CERRADA", 20s)) << "the connection was dropped";
}

}  // namespace
}  // namespace tolvenar::shell

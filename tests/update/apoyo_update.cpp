/*
 * Provides the helpers the update tests share: command answers turned into text, server answers
 * and release manifests as JSON, a ready-made known update, and a test application whose updater
 * points at a given endpoint. crear_app comes first. disponible, descargada, en_curso and progreso
 * then read that application's update states through each state's valor.con accessor and return
 * copies. The anonymous namespace at the end registers a DescargasTerminadas global environment
 * during static initialization. gtest runs its SetUp once before all tests and its TearDown once
 * after them.
 */
#include "update/apoyo_update.h"

#include <fmt/format.h>

#include "apoyo/descargas_terminadas.h"

namespace tolvenar::pruebas::update {

// Both outcomes become plain strings, so EXPECT_EQ can compare them and print them side by side
// when they differ.
std::string como_texto(const std::expected<std::string, std::string>& respuesta) {
  return respuesta ? aceptacion(*respuesta) : rechazo(respuesta.error());
}
std::string aceptacion(std::string_view json) { return fmt::format("aceptado: {}", json); }
std::string rechazo(std::string_view error) { return fmt::format("rechazado: {}", error); }

// The body is sent base64-encoded under cuerpo64. A call such as respuesta(204) carries the
// default empty body.
Json respuesta(int estado, const Bytes& cuerpo) { return {{"estado", estado}, {"cuerpo64", base64(cuerpo)}}; }

Json publicacion(std::string_view version, std::optional<std::string> notas, std::string_view url,
                 std::string_view firma) {
  // pub_date is fixed, so the same arguments always give the same manifest. Only the
  // linux-x86_64-run platform is listed.
  Json m = {{"version", version},
            {"pub_date", "2026-03-01T12:00:00Z"},
            {"platforms", {{"linux-x86_64-run", {{"url", url}, {"signature", firma}}}}}};
  // notes is left out of the manifest, not set to null, when notas is empty.
  if (notas) m["notes"] = *notas;
  return m;
}

Actualizacion actualizacion(std::string_view nueva, std::string url, std::string firma) {
  // Only the two versions, the URL and the signature are set. Every other field keeps its default.
  Actualizacion a;
  a.version_actual = VERSION_ACTUAL;
  a.version_nueva = nueva;
  a.url_descarga = std::move(url);
  a.firma = std::move(firma);
  return a;
}

shell::App crear_app(std::string endpoint, const OpcionesUpdate& opciones) {
  // Configuracion is added after the test app is built and then filled through the reference. Any
  // later test change to it, such as version_actual or max_paquete, goes through the same state.
  auto app = crear_app_de_prueba({.recursos = opciones.recursos, .estados_update = opciones.estados_update});
  app.gestionar<actualizador::Configuracion>();
  auto& conf = *app.estado<actualizador::Configuracion>();
  conf.endpoints = {std::move(endpoint)};
  // The kit's main public key and CA are used, so packages signed with firmar verify and the kit's
  // HTTPS server is accepted.
  conf.clave_publica = material().principal.publica_base64;
  conf.modo_instalacion = "passive";
  conf.version_actual = VERSION_ACTUAL;
  conf.ca_adicional = material().ca;
  return app;
}

std::optional<Actualizacion> disponible(const shell::App& app) {
  return app.estado<ActualizacionDisponible>()->valor.con([](auto& v) { return v; });
}
std::optional<DescargaGuardada> descargada(const shell::App& app) {
  return app.estado<ActualizacionDescargada>()->valor.con([](auto& v) { return v; });
}
bool en_curso(const shell::App& app) {
  return app.estado<DescargaEnCurso>()->valor.con([](bool& v) { return v; });
}
ProgresoDescarga progreso(const shell::App& app) {
  return app.estado<ProgresoDescargaEstado>()->valor.con([](ProgresoDescarga& p) { return p; });
}

}  // namespace tolvenar::pruebas::update

namespace {
// Registered once per test program, before main runs.
[[maybe_unused]] auto* const descargas_terminadas =
    ::testing::AddGlobalTestEnvironment(new tolvenar::pruebas::DescargasTerminadas);
}  // namespace

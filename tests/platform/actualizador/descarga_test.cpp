/*
 * Tests the update package download. descargar_con_progreso starts a download that reports each
 * received piece and its end through callbacks, and returns a Descarga handle. That handle is
 * polled through esperar with a deadline: it answers nothing while the download runs, then either
 * the verified bytes or an error text. The cases run against a local HTTPS test server whose
 * routes are set by JSON options (body, pieces, pauses, status, hangs, cuts), and whose logged
 * PETICION and CERRADA events let a test count requests and see closes. The cases cover
 * signatures, the size limit, the HTTPS-only rule, status and connection errors, exceptions from
 * callbacks, dropping the handle, and descargar_con_reintentos. Llamadas and Avisos keep callback
 * records under a mutex because the test reads them while the download writes them.
 */
#include "platform/actualizador/descarga.h"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <new>
#include <stdexcept>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "apoyo/apoyo.h"
#include "apoyo/tareas.h"
#include "entorno_actualizador.h"
#include "platform/base/runtime/runtime.h"

namespace tolvenar::actualizador {
namespace {

using nlohmann::json;
using pruebas::base64;
using pruebas::Bytes;
using pruebas::configuracion_de_prueba;
using pruebas::Clave;
using pruebas::firmar;
using pruebas::ServidorHttps;
using Respuesta = std::optional<std::expected<Bytes, std::string>>;

// Seeds mt19937 with the requested length, so the same size gives the same bytes on every run and
// a failure can be replayed; each draw is cut to its low byte.
Bytes bytes_al_azar(size_t cuantos) {
  std::mt19937 azar(cuantos);
  Bytes b(cuantos);
  for (auto& x : b) x = static_cast<unsigned char>(azar());
  return b;
}

// Copies the bytes unchanged into a std::string, the form from which the route bodies are
// base64-encoded here.
std::string texto(const Bytes& b) { return std::string(b.begin(), b.end()); }

// What the callbacks saw, in their order.
struct Llamadas {
  // Guards all three records; tests that read the fields directly take this lock first, as the
  // download may still be writing them.
  std::mutex mutex;
  std::vector<std::string> orden;  // "trozo" or "fin"
  uint64_t recibido = 0;
  // One entry per piece, holding the total announced with it: the package size when a length was
  // sent, std::nullopt otherwise.
  std::vector<std::optional<uint64_t>> totales;

  // The callback captures this, so the Llamadas must outlive the download holding it; each call
  // appends "trozo", adds the piece length and records the total.
  AlRecibirFragmento al_recibir() {
    return [this](uint64_t largo, std::optional<uint64_t> total) {
      std::lock_guard candado(mutex);
      orden.push_back("trozo");
      recibido += largo;
      totales.push_back(total);
    };
  }
  // Same capture rule; each call appends "fin", which the tests expect at most once and always
  // last.
  AlTerminarDescarga al_terminar() {
    return [this] {
      std::lock_guard candado(mutex);
      orden.push_back("fin");
    };
  }
  // Locked count of every recorded callback, used where a test only asks whether any callback ran
  // at all.
  size_t cuantas() {
    std::lock_guard candado(mutex);
    return orden.size();
  }
};

// Runs descarga.esperar(hasta) through pruebas::correr and returns its answer: empty when the
// deadline passed first, otherwise the bytes or the error text.
Respuesta esperar(Descarga& descarga, std::chrono::steady_clock::time_point hasta) {
  return tolvenar::pruebas::correr(descarga.esperar(hasta));
}

// Waits for the end with a deadline far enough that only a fault reaches it.
std::expected<Bytes, std::string> esperar_fin(Descarga& descarga) {
  auto r = esperar(descarga, std::chrono::steady_clock::now() + std::chrono::seconds(30));
  // Folding the timeout into the error type lets callers check a single has_value and print
  // r.error() the same way for every failure.
  if (!r) return std::unexpected(std::string("the download did not end"));
  return std::move(*r);
}

// version_actual 0.1.70 is what the agent check later expects in tolvenar-updater/0.1.70; firma is
// passed as given, so tests that fail before verification can hand in "x".
Actualizacion actualizacion_de(std::string url, std::string firma_base64) {
  Actualizacion a;
  a.version_actual = "0.1.70";
  a.version_nueva = "0.2.0";
  a.url_descarga = std::move(url);
  a.firma = std::move(firma_base64);
  return a;
}

AjustesCliente forzar_ipv4(AjustesCliente ajustes) {
  ajustes.direccion_local = "0.0.0.0";
  return ajustes;
}

TEST(DescargarConProgreso, AvisaCadaTrozoLuegoElFinYEntregaLosBytesVerificados) {
  // 96 KiB is served in four pieces with 30 ms pauses, so the client sees several separate
  // callbacks rather than one.
  const Bytes paquete = bytes_al_azar(96 * 1024);
  const std::string firma = base64(firmar(paquete));
  // Both routes serve the same body; sinLargo omits the length, so every announced total must be
  // absent there.
  ServidorHttps servidor({
      {"/con-largo", {{"cuerpo64", base64(texto(paquete))}, {"trozos", 4}, {"pausaMs", 30}}},
      {"/sin-largo", {{"cuerpo64", base64(texto(paquete))}, {"trozos", 4}, {"pausaMs", 30}, {"sinLargo", true}}},
  });
  struct Caso {
    const char* ruta;
    std::optional<uint64_t> total;
  } casos[] = {{"/con-largo", paquete.size()}, {"/sin-largo", std::nullopt}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.ruta);
    Llamadas llamadas;
    auto descarga = descargar_con_progreso(configuracion_de_prueba({}), actualizacion_de(servidor.url(c.ruta), firma),
                                           llamadas.al_recibir(), llamadas.al_terminar());
    auto r = esperar_fin(descarga);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, paquete);
    std::lock_guard candado(llamadas.mutex);
    // Pieces may merge on the way, so only three entries are required: with exactly one "fin",
    // that still means at least two "trozo".
    ASSERT_GE(llamadas.orden.size(), 3u);  // the server wrote four pieces
    EXPECT_EQ(llamadas.orden.back(), "fin");
    EXPECT_EQ(std::count(llamadas.orden.begin(), llamadas.orden.end(), "fin"), 1);
    EXPECT_EQ(llamadas.recibido, paquete.size());
    // Every piece must carry the same announced total, not a running count.
    for (const auto& total : llamadas.totales) EXPECT_EQ(total, c.total);
  }
  // Waits until both requests are logged; each must carry the default Accept and the agent built
  // from version_actual.
  auto peticiones = servidor.eventos("PETICION", std::size(casos));
  ASSERT_EQ(peticiones.size(), std::size(casos));
  for (const auto& p : peticiones) {
    EXPECT_EQ(p["accept"], "application/octet-stream");
    EXPECT_EQ(p["agente"], "tolvenar-updater/0.1.70");
  }
}

TEST(DescargarConProgreso, UsaLosEncabezadosDeLaActualizacion) {
  const Bytes paquete = pruebas::a_bytes("#!/bin/sh\necho hola\n");
  const std::string firma = base64(firmar(paquete));
  ServidorHttps servidor({{"/paquete", {{"cuerpo64", base64(texto(paquete))}}}});
  struct Caso {
    const char* nombre;
    std::map<std::string, std::string> encabezados;
    const char* accept;
  } casos[] = {
      {"sin accept propio", {{"X-Canal", "estable"}}, "application/octet-stream"},
      {"con accept propio", {{"accept", "application/x-instalador"}}, "application/x-instalador"},
  };
  // One server serves both cases, so each lookup waits for one more logged request than the case
  // before.
  size_t vistas = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto a = actualizacion_de(servidor.url("/paquete"), firma);
    // A header other than accept leaves the default Accept in place, while the update's own accept
    // replaces it.
    a.encabezados = c.encabezados;
    // Null callbacks: the download must also run with no progress reporting at all.
    auto descarga = descargar_con_progreso(configuracion_de_prueba({}), a, nullptr, nullptr);
    auto r = esperar_fin(descarga);
    ASSERT_TRUE(r.has_value()) << r.error();
    auto peticiones = servidor.eventos("PETICION", ++vistas);
    ASSERT_EQ(peticiones.size(), vistas);
    EXPECT_EQ(peticiones.back()["accept"], c.accept);
  }
}

TEST(DescargarConProgreso, UnaFirmaQueNoVerificaFallaDespuesDelFin) {
  const Bytes paquete = bytes_al_azar(4096);
  Bytes alterado = paquete;
  // Flipping one bit at offset 100 gives bytes whose signature cannot match the served package.
  alterado[100] ^= 0x01;
  ServidorHttps servidor({{"/paquete", {{"cuerpo64", base64(texto(paquete))}}}});
  // One signature covers other bytes, the other covers the right bytes with another key; each must
  // produce its own error text.
  struct Caso {
    const char* nombre;
    std::string firma;
    const char* error;
  } casos[] = {
      {"firma de otros bytes", base64(firmar(alterado)), "The signature verification failed"},
      {"firma de otra clave", base64(firmar(paquete, Clave::Otra)),
       "The signature was created with a different key than the one provided"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    Llamadas llamadas;
    auto descarga = descargar_con_progreso(configuracion_de_prueba({}), actualizacion_de(servidor.url("/paquete"), c.firma),
                                           llamadas.al_recibir(), llamadas.al_terminar());
    auto r = esperar_fin(descarga);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
    std::lock_guard candado(llamadas.mutex);
    ASSERT_FALSE(llamadas.orden.empty());
    // The end is reported before verification: every byte arrived, so "fin" is last and recibido
    // equals the size even though the result is an error.
    EXPECT_EQ(llamadas.orden.back(), "fin");
    EXPECT_EQ(llamadas.recibido, paquete.size());
  }
}

TEST(DescargarConProgreso, AmbasFormasDeFirmaVerificanLosBytesQueLlegaronEnTrozos) {
  const Bytes paquete = bytes_al_azar(300 * 1024);
  Bytes alterado = paquete;
  alterado[200 * 1024] ^= 0x80;  // in the third of the four pieces
  ServidorHttps servidor({{"/paquete", {{"cuerpo64", base64(texto(paquete))}, {"trozos", 4}, {"pausaMs", 20}}}});
  struct Caso {
    const char* nombre;
    // legado selects which of the two signature forms firmar makes; both forms must verify a body
    // that arrived in four pieces.
    bool legado;
    // A reference to paquete or alterado, both of which outlive casos.
    const Bytes& firmado;
    bool verifica;
  } casos[] = {
      {"prehash de los bytes", false, paquete, true},
      {"legada de los bytes", true, paquete, true},
      {"prehash de otros bytes", false, alterado, false},
      {"legada de otros bytes", true, alterado, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const std::string firma = base64(firmar(c.firmado, Clave::Principal, c.legado));
    auto descarga = descargar_con_progreso(configuracion_de_prueba({}), actualizacion_de(servidor.url("/paquete"), firma),
                                           nullptr, nullptr);
    auto r = esperar_fin(descarga);
    // r.error() is printed only when r holds an error, the only case where error() may be called.
    ASSERT_EQ(r.has_value(), c.verifica) << (r ? "" : r.error());
    if (r) {
      EXPECT_EQ(*r, paquete);
    } else {
      EXPECT_EQ(r.error(), "The signature verification failed");
    }
  }
}

TEST(DescargarConProgreso, UnPaqueteMasGrandeQueElLimiteSeRechazaSinGuardarlo) {
  // A 1 MiB limit; justo is exactly this size and must pass, so a package equal to the limit is
  // accepted.
  constexpr uint64_t PEQUENO = 1024 * 1024;
  const Bytes justo = bytes_al_azar(PEQUENO);
  const Bytes grande = bytes_al_azar(2 * PEQUENO);
  ServidorHttps servidor({
      {"/anuncia-de-mas", {{"cuerpo", "x"}, {"largoAnunciado", MAX_PAQUETE + 1}, {"colgarTrasBytes", 0}}},
      {"/grande", {{"cuerpo64", base64(texto(grande))}}},
      {"/grande-sin-largo", {{"cuerpo64", base64(texto(grande))}, {"sinLargo", true}}},
      {"/sin-fin", {{"sinLargo", true}, {"sinFin", true}}},
      {"/justo", {{"cuerpo64", base64(texto(justo))}, {"sinLargo", true}}},
  });
  const std::string firma_justo = base64(firmar(justo));
  struct Caso {
    const char* ruta;
    uint64_t limite;
    bool antes_del_cuerpo;  // refused by its Content-Length, before any chunk
    bool cabe;
  } casos[] = {
      {"/anuncia-de-mas", MAX_PAQUETE, true, false},
      {"/grande", PEQUENO, true, false},
      {"/grande-sin-largo", PEQUENO, false, false},
      {"/sin-fin", PEQUENO, false, false},
      {"/justo", PEQUENO, false, true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.ruta);
    auto configuracion = configuracion_de_prueba({});
    // "/anuncia-de-mas" keeps MAX_PAQUETE and announces one byte more, then hangs after no bytes,
    // so the download can only end in time by refusing the announced length.
    configuracion.max_paquete = c.limite;
    Llamadas llamadas;
    auto descarga = descargar_con_progreso(configuracion, actualizacion_de(servidor.url(c.ruta), firma_justo),
                                           llamadas.al_recibir(), llamadas.al_terminar());
    auto r = esperar_fin(descarga);
    std::lock_guard candado(llamadas.mutex);
    if (c.cabe) {
      ASSERT_TRUE(r.has_value()) << r.error();
      // A package that fits arrives whole: exactly limite bytes, here 1048576.
      EXPECT_EQ(r->size(), c.limite);
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), fmt::format("the update package is larger than the limit of {} bytes", c.limite));
    // A refused package never reports its end, so a caller never sees "fin" for bytes it will not
    // get.
    EXPECT_EQ(std::count(llamadas.orden.begin(), llamadas.orden.end(), "fin"), 0);
    if (c.antes_del_cuerpo) {
      EXPECT_TRUE(llamadas.orden.empty());
    }
    // The chunk that would have crossed the limit is not counted: the
    // progress shows no byte that was not kept.
    EXPECT_LE(llamadas.recibido, c.limite);
  }
}

TEST(DescargarConProgreso, UnaDescargaHttpsSoloSigueRedireccionesAHttps) {
  const Bytes paquete = pruebas::a_bytes("#!/bin/sh\nexit 0\n");
  const std::string firma = base64(firmar(paquete));
  pruebas::OyenteMudo http_plano;
  const std::string en_claro = fmt::format("http://127.0.0.1:{}/paquete", http_plano.puerto());
  ServidorHttps servidor({{"/paquete", {{"cuerpo64", base64(texto(paquete))}}}});
  ServidorHttps redirige({
      {"/a-http", {{"estado", 302}, {"encabezados", {{"Location", en_claro}}}}},
      {"/a-https", {{"estado", 302}, {"encabezados", {{"Location", servidor.url("/paquete")}}}}},
  });
  auto a_https = descargar_con_progreso(configuracion_de_prueba({}), actualizacion_de(redirige.url("/a-https"), firma),
                                        nullptr, nullptr);
  auto r = esperar_fin(a_https);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, paquete);

  Llamadas llamadas;
  auto a_http = descargar_con_progreso(configuracion_de_prueba({}), actualizacion_de(redirige.url("/a-http"), firma),
                                       llamadas.al_recibir(), llamadas.al_terminar());
  r = esperar_fin(a_http);
  ASSERT_FALSE(r.has_value());
  // The refusal carries the client library's message for CURLE_UNSUPPORTED_PROTOCOL followed by
  // more text, hence starts_with.
  EXPECT_TRUE(r.error().starts_with(curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL))) << r.error();
  // No callbacks ran: the redirect was refused before any body byte arrived.
  EXPECT_EQ(llamadas.cuantas(), 0u);
  EXPECT_FALSE(http_plano.alguien_conecto());
}

TEST(DescargarConProgreso, SoloUnaUrlHttpsSePideYNingunaOtraLlegaALaRed) {
  const Bytes paquete = pruebas::a_bytes("#!/bin/sh\nexit 0\n");
  const std::string firma = base64(firmar(paquete));
  pruebas::OyenteMudo en_claro;
  ServidorHttps servidor({{"/paquete", {{"cuerpo64", base64(texto(paquete))}}}});
  // Host, port and path with no scheme, reused under several schemes and also as a bare URL.
  const std::string mudo = fmt::format("127.0.0.1:{}/paquete", en_claro.puerto());
  const std::string rechazo =
      "the update package URL is not an https:// URL, and the package is only downloaded over HTTPS";
  // Every case but the last must be refused with rechazo before any callback; the last uses an
  // uppercase HTTPS scheme and must download, so the scheme check ignores case.
  struct Caso {
    std::string url;
    bool se_pide;
  } casos[] = {
      {"http://" + mudo, false},
      {"HTTP://" + mudo, false},
      {"ftp://" + mudo, false},
      {mudo, false},
      {"file:///etc/hostname", false},
      {"", false},
      {"HTTPS://" + servidor.url("/paquete").substr(std::string("https://").size()), true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.url);
    Llamadas llamadas;
    auto descarga = descargar_con_progreso(configuracion_de_prueba({}), actualizacion_de(c.url, firma),
                                           llamadas.al_recibir(), llamadas.al_terminar());
    auto r = esperar_fin(descarga);
    if (c.se_pide) {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(*r, paquete);
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), rechazo);
    EXPECT_EQ(llamadas.cuantas(), 0u);
  }
  // The plain listener saw no connection, and the HTTPS server logged exactly one request, from
  // the uppercase case.
  EXPECT_FALSE(en_claro.alguien_conecto());
  EXPECT_EQ(servidor.eventos("PETICION", 1).size(), 1u);
}

// What a callback or the buffer's growth throws ends the download with a
// text, on the download's own thread, and the process goes on.
TEST(DescargarConProgreso, LoQueLanzaUnaLlamadaOLaReservaFallaLaDescargaConUnTexto) {
  const Bytes paquete = bytes_al_azar(64 * 1024);
  const std::string firma = base64(firmar(paquete));
  ServidorHttps servidor({
      {"/con-largo", {{"cuerpo64", base64(texto(paquete))}, {"trozos", 2}, {"pausaMs", 20}}},
      {"/sin-largo", {{"cuerpo64", base64(texto(paquete))}, {"trozos", 2}, {"pausaMs", 20}, {"sinLargo", true}}},
  });
  // The thrown value comes from buffer reservation, the piece callback or the end callback.
  enum class Donde { Reserva, Fragmento, Fin };
  struct Caso {
    const char* nombre;
    const char* ruta;
    Donde donde;
    // A bad_alloc maps to the memory text, a std::exception to "the download failed: " plus
    // what(), and anything else, here an int, to the unknown-reason text.
    std::function<void()> lanzar;
    const char* error;
  } casos[] = {
      {"la reserva por el largo anunciado", "/con-largo", Donde::Reserva, [] { throw std::bad_alloc(); },
       "there is not enough memory to hold the update package"},
      {"la reserva al crecer sin largo", "/sin-largo", Donde::Reserva, [] { throw std::bad_alloc(); },
       "there is not enough memory to hold the update package"},
      {"el aviso de un trozo", "/con-largo", Donde::Fragmento, [] { throw std::runtime_error("sin lugar"); },
       "the download failed: sin lugar"},
      {"el aviso del fin", "/sin-largo", Donde::Fin, [] { throw 7; }, "the download failed for an unknown reason"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto configuracion = configuracion_de_prueba({});
    Llamadas llamadas;
    AlRecibirFragmento al_recibir = llamadas.al_recibir();
    AlTerminarDescarga al_terminar = llamadas.al_terminar();
    // reservar_bufer replaces buffer growth; the lambdas capture c by reference, which holds
    // because each download is awaited within its own iteration.
    if (c.donde == Donde::Reserva) configuracion.reservar_bufer = [&c](Bytes&, size_t) { c.lanzar(); };
    if (c.donde == Donde::Fragmento) al_recibir = [&c](uint64_t, std::optional<uint64_t>) { c.lanzar(); };
    if (c.donde == Donde::Fin) al_terminar = [&c] { c.lanzar(); };
    auto descarga = descargar_con_progreso(configuracion, actualizacion_de(servidor.url(c.ruta), firma),
                                           std::move(al_recibir), std::move(al_terminar));
    auto r = esperar_fin(descarga);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
    // descargas_en_marcha must fall to zero, showing that the download whose callback threw still
    // ended its thread.
    EXPECT_TRUE(tolvenar::pruebas::esperar_hasta([] { return descargas_en_marcha() == 0; }))
        << "the download thread did not end";
  }
  // The same road downloads again afterwards.
  auto descarga = descargar_con_progreso(configuracion_de_prueba({}),
                                         actualizacion_de(servidor.url("/con-largo"), firma), nullptr, nullptr);
  // A plain download on the same route must still succeed after the four failures.
  auto r = esperar_fin(descarga);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, paquete);
}

TEST(DescargarConProgreso, UnEstadoFueraDe2xxFallaConSuFraseEstandar) {
  // "/no-esta" sends its own phrase "Nope", yet the expected error carries the standard phrase for
  // 404, so the server's phrase is not used.
  ServidorHttps servidor({
      {"/no-esta", {{"estado", 404}, {"frase", "Nope"}, {"cuerpo", "nada por aqui"}}},
      {"/roto", {{"estado", 500}}},
      {"/prohibido", {{"estado", 403}, {"sinLargo", true}, {"cuerpo", "no"}}},
  });
  struct Caso {
    const char* ruta;
    const char* error;
  } casos[] = {
      {"/no-esta", "Download request failed with status: 404 Not Found"},
      {"/roto", "Download request failed with status: 500 Internal Server Error"},
      {"/prohibido", "Download request failed with status: 403 Forbidden"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.ruta);
    Llamadas llamadas;
    // Signature "x" is never checked, since the status fails first.
    auto descarga = descargar_con_progreso(configuracion_de_prueba({}), actualizacion_de(servidor.url(c.ruta), "x"),
                                           llamadas.al_recibir(), llamadas.al_terminar());
    auto r = esperar_fin(descarga);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
    // No callbacks: the body of a non-2xx response, even one with content, is not reported as
    // progress.
    EXPECT_EQ(llamadas.cuantas(), 0u);
  }
}

TEST(DescargarConProgreso, UnCorteDeLaConexionDaElErrorDelCliente) {
  // The server sends 1000 of the 10000 bytes, then drops the connection.
  ServidorHttps servidor({{"/corto", {{"cuerpo64", base64(texto(bytes_al_azar(10000)))}, {"cortarTrasBytes", 1000}}}});
  Llamadas llamadas;
  auto descarga = descargar_con_progreso(configuracion_de_prueba({}), actualizacion_de(servidor.url("/corto"), "x"),
                                         llamadas.al_recibir(), llamadas.al_terminar());
  auto r = esperar_fin(descarga);
  ASSERT_FALSE(r.has_value());
  // The error begins with the client library's message for CURLE_PARTIAL_FILE.
  EXPECT_TRUE(r.error().starts_with(curl_easy_strerror(CURLE_PARTIAL_FILE))) << r.error();
  std::lock_guard candado(llamadas.mutex);
  EXPECT_EQ(std::count(llamadas.orden.begin(), llamadas.orden.end(), "fin"), 0);
  // The 1000 bytes that did arrive were reported as progress, but no end was.
  EXPECT_EQ(llamadas.recibido, 1000u);
}

TEST(DescargarConProgreso, UsaElGanchoDeLaActualizacion) {
  const Bytes paquete = pruebas::a_bytes("#!/bin/sh\n");
  const std::string firma = base64(firmar(paquete));
  // This server listens only on ::1.
  ServidorHttps solo_ipv6({{"/paquete", {{"cuerpo64", base64(texto(paquete))}}}}, "::1");
  for (bool ipv4 : {false, true}) {
    SCOPED_TRACE(ipv4 ? "con el gancho ipv4" : "sin gancho");
    auto a = actualizacion_de(solo_ipv6.url("/paquete"), firma);
    if (ipv4) a.gancho = forzar_ipv4;
    auto descarga = descargar_con_progreso(configuracion_de_prueba({}), a, nullptr, nullptr);
    auto r = esperar_fin(descarga);
    // Without the gancho the IPv6 server is reached; with it the download fails, showing the
    // gancho's settings are applied to the client.
    EXPECT_EQ(r.has_value(), !ipv4) << (r ? "" : r.error());
  }
}

TEST(Descarga, SoltarlaAbandonaLaPeticionYCierraLaConexion) {
  ServidorHttps servidor({{"/lento", {{"cuerpo64", base64(texto(bytes_al_azar(100000)))}, {"colgarTrasBytes", 2000}}}});
  Llamadas llamadas;
  // Held in an optional so the handle can be destroyed mid-download through reset.
  std::optional<Descarga> descarga = descargar_con_progreso(
      configuracion_de_prueba({}), actualizacion_de(servidor.url("/lento"), "x"), llamadas.al_recibir(),
      llamadas.al_terminar());
  // Waits for a first piece so the request is surely under way; the server then hangs after 2000
  // bytes.
  ASSERT_TRUE(tolvenar::pruebas::esperar_hasta([&] { return llamadas.cuantas() > 0; }));
  descarga.reset();
  const size_t al_soltar = llamadas.cuantas();
  EXPECT_TRUE(servidor.esperar_evento("CERRADA")) << "the server never saw the connection close";
  // Dropping the handle must close the connection on the server side, and no callback may run
  // after the reset.
  EXPECT_EQ(llamadas.cuantas(), al_soltar);
}

TEST(Descarga, EsperarNoRespondeNadaCuandoVenceElPlazo) {
  ServidorHttps servidor({{"/colgado", {{"colgar", true}}}});
  auto descarga = descargar_con_progreso(configuracion_de_prueba({}), actualizacion_de(servidor.url("/colgado"), "x"),
                                         nullptr, nullptr);
  // Waiting for the logged request ensures the download is past its start when the deadlines are
  // tried.
  ASSERT_TRUE(servidor.esperar_evento("PETICION"));
  // A zero deadline and a 200 ms one must both answer nothing while the server hangs, and the same
  // handle can be polled again.
  for (auto plazo : {std::chrono::milliseconds(0), std::chrono::milliseconds(200)}) {
    SCOPED_TRACE(plazo.count());
    EXPECT_FALSE(esperar(descarga, std::chrono::steady_clock::now() + plazo).has_value());
  }
}

TEST(Descarga, UnaDescargaTerminadaSeRespondeAunqueElPlazoYaVencio) {
  const Bytes paquete = pruebas::a_bytes("#!/bin/sh\nexit 0\n");
  const std::string firma = base64(firmar(paquete));
  ServidorHttps servidor({{"/paquete", {{"cuerpo64", base64(texto(paquete))}}}});
  auto descarga = descargar_con_progreso(configuracion_de_prueba({}), actualizacion_de(servidor.url("/paquete"), firma),
                                         nullptr, nullptr);
  // Every wait's deadline is already due: only the ended download can answer.
  Respuesta r;
  // Polls repeatedly with a deadline one second in the past until the download has ended and
  // answers.
  ASSERT_TRUE(tolvenar::pruebas::esperar_hasta([&] {
    r = esperar(descarga, std::chrono::steady_clock::now() - std::chrono::seconds(1));
    return r.has_value();
  }));
  ASSERT_TRUE(r->has_value()) << r->error();
  EXPECT_EQ(**r, paquete);
}

}  // namespace
}  // namespace tolvenar::actualizador

namespace tolvenar::actualizador {
namespace {

// What the retry loop told its caller, in order, and the bytes of the
// attempt in course as the caller's own progress counts them.
struct Avisos {
  std::mutex mutex;
  std::vector<std::string> orden;
  uint64_t recibido = 0;

  // The callbacks capture this, so the Avisos must outlive the retry run that holds them.
  LlamadasIntento llamadas() {
    LlamadasIntento l;
    // Resetting recibido at each start makes every stall entry show only that attempt's bytes.
    l.al_empezar = [this](uint8_t intento) {
      std::lock_guard candado(mutex);
      recibido = 0;
      orden.push_back(fmt::format("empieza {}", intento));
    };
    l.al_recibir_fragmento = [this](uint64_t largo, std::optional<uint64_t>) {
      std::lock_guard candado(mutex);
      recibido += largo;
    };
    l.al_terminar_descarga = [this] {
      std::lock_guard candado(mutex);
      orden.push_back("fin");
    };
    // Read under the lock, since pieces may be added to recibido while the loop asks for it.
    l.recibidos = [this] {
      std::lock_guard candado(mutex);
      return recibido;
    };
    // Records the attempt and its byte count, e.g. "atasco 1 con 700" when the server hangs after
    // 700 bytes.
    l.al_estancarse = [this](uint8_t intento) {
      std::lock_guard candado(mutex);
      orden.push_back(fmt::format("atasco {} con {}", intento, recibido));
    };
    return l;
  }
};

TEST(DescargarConReintentos, SoloLosAtascosSeReintentanCadaUnoEnUnPedidoNuevo) {
  const Bytes paquete = bytes_al_azar(3000);
  const std::string firma = base64(firmar(paquete));
  struct Caso {
    const char* nombre;
    json ruta;
    std::optional<std::string> fin;  // the bytes, "" for them, or the error; nothing: every attempt stalled
    std::vector<std::string> orden;
    size_t pedidos;
  };
  // A whole body and a 404 each take one attempt with no retry; the two stalling routes stall on
  // both attempts, with each attempt sending its own request.
  const Caso casos[] = {
      {"entera", {{"cuerpo64", base64(texto(paquete))}}, "", {"empieza 1", "fin"}, 1},
      {"404", {{"estado", 404}}, "Download request failed with status: 404 Not Found", {"empieza 1"}, 1},
      {"sin respuesta", {{"colgar", true}}, std::nullopt,
       {"empieza 1", "atasco 1 con 0", "empieza 2", "atasco 2 con 0"}, 2},
      {"parada a medias", {{"cuerpo64", base64(texto(paquete))}, {"colgarTrasBytes", 700}}, std::nullopt,
       {"empieza 1", "atasco 1 con 700", "empieza 2", "atasco 2 con 700"}, 2},
  };
  // Each attempt's request and its first bytes must arrive before its stall
  // limit, also on a busy machine: hence seconds, not tenths.
  const TiemposDescarga tiempos{.tick = std::chrono::milliseconds(50), .sin_avance = std::chrono::seconds(2),
                                .intentos = 2};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    // A new server per case keeps its request log to this case's requests only.
    ServidorHttps servidor({{"/paquete", c.ruta}});
    Avisos avisos;
    // correr gives nothing when every attempt stalled; otherwise it gives the bytes or the error
    // text.
    auto fin = tolvenar::pruebas::correr(descargar_con_reintentos(configuracion_de_prueba({}),
                                                        actualizacion_de(servidor.url("/paquete"), firma), tiempos,
                                                        avisos.llamadas()));

    if (!c.fin) {
      EXPECT_FALSE(fin.has_value());
    } else if (c.fin->empty()) {
      ASSERT_TRUE(fin.has_value() && fin->has_value()) << (fin ? fin->error() : "stalled");
      EXPECT_EQ(**fin, paquete);
    } else {
      ASSERT_TRUE(fin.has_value() && !fin->has_value());
      EXPECT_EQ(fin->error(), *c.fin);
    }
    std::lock_guard candado(avisos.mutex);
    EXPECT_EQ(avisos.orden, c.orden);
    // The number of logged requests must equal the number of attempts, since each retry makes a
    // new request.
    EXPECT_EQ(servidor.eventos("PETICION", c.pedidos).size(), c.pedidos);
  }
}

}  // namespace
}  // namespace tolvenar::actualizador

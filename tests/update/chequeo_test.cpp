/*
 * Tests the update check: forzar_ipv4, chequear_actualizacion, chequear_al_iniciar and
 * chequear_periodicamente. Each test runs an HTTPS test server with a manifest route and points a
 * test app at it. It then reads the ActualizacionDisponible state, the log records of
 * log::OBJETIVO and the requests the server saw. The expected flow is an IPv4-bound attempt first,
 * then the default connection with a warning between the two. An update that is found replaces the
 * known one. A "no update" answer clears it. When both attempts fail, the known update stays.
 */
#include "update/chequeo.h"

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/actualizador/actualizador.h"
#include "update/apoyo_update.h"

namespace tolvenar {
namespace {

using namespace std::chrono_literals;
using namespace pruebas::update;
using registro::Nivel;

// Failure texts are matched by prefix and suffix, because the underlying error's own text sits
// between the two.
constexpr std::string_view PREFIJO_IPV4 = "No se pudo chequear por IPv4 (";
constexpr std::string_view SUFIJO_IPV4 = "); se reintenta con la conexión por defecto.";
constexpr std::string_view PREFIJO_FALLO = "No se pudo chequear si hay una versión nueva: ";
constexpr std::string_view DISPONIBLE_71 = "Actualización disponible: 0.1.70 -> 0.1.71";

// What the server offers unless a test says otherwise.
Json ofrecer(const ServidorHttps& servidor, std::string_view version, std::optional<std::string> notas = "Arreglos") {
  // The package is only signed, never served here. These tests read the manifest alone, and the
  // signature just has to verify against the kit's main key.
  auto paquete = a_bytes("#!/bin/sh\nexit 0\n");
  // One route whose answer list holds a single 200 response: the manifest serialized with dump().
  return {{std::string(RUTA_MANIFIESTO),
           {respuesta(200, a_bytes(publicacion(version, notas, servidor.url("/paquete"), base64(firmar(paquete))).dump()))}}};
}

void conocer(const shell::App& app, std::optional<Actualizacion> a) {
  // Sets the known update directly, as if an earlier check had found it. Passing nullopt clears
  // it.
  app.estado<ActualizacionDisponible>()->valor.con([&](auto& v) { v = std::move(a); });
}

std::optional<std::string> nueva_conocida(const shell::App& app) {
  auto a = disponible(app);
  if (!a) return std::nullopt;
  return a->version_nueva;
}

bool fuerza_ipv4(const Actualizacion& a) {
  // A default AjustesCliente is run through the hook to see whether it binds to 0.0.0.0. An update
  // with no hook counts as not forcing IPv4.
  return a.gancho && a.gancho(actualizador::AjustesCliente{}).direccion_local == std::optional<std::string>("0.0.0.0");
}

TEST(ForzarIpv4, AtaLaConexionALaDireccionIpv4SinEspecificar) {
  EXPECT_EQ(forzar_ipv4({}).direccion_local, std::optional<std::string>("0.0.0.0"));
  // An address that is already set, even an IPv6 one, is still replaced with 0.0.0.0.
  EXPECT_EQ(forzar_ipv4({.direccion_local = "::"}).direccion_local, std::optional<std::string>("0.0.0.0"));
}

TEST(ChequearActualizacion, SeSaltaSinPedirNiRegistrarNadaMientrasHayUnaDescarga) {
  enum class Motivo { EnCurso, Guardada };
  struct Caso {
    const char* nombre;
    Motivo motivo;
  };
  // The two ways of having a download: the DescargaEnCurso flag, or a verified package held in
  // ActualizacionDescargada.
  const Caso casos[] = {{"descarga en curso", Motivo::EnCurso}, {"descarga verificada esperando", Motivo::Guardada}};
  ServidorHttps servidor;
  servidor.rutas(ofrecer(servidor, "0.1.71"));
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto app = crear_app(servidor.url(RUTA_MANIFIESTO));
    // The known 0.1.69 update shows whether the check touched the state. It must survive the
    // skipped check and be replaced by 0.1.71 after it.
    conocer(app, actualizacion("0.1.69", "https://127.0.0.1:1/viejo", "firma"));
    // The server lives across cases and keeps every request, so only the difference from this
    // count is checked.
    auto pedidos_antes = servidor.pedidos(RUTA_MANIFIESTO).size();
    if (c.motivo == Motivo::EnCurso)
      app.estado<DescargaEnCurso>()->valor.con([](bool& v) { v = true; });
    else
      app.estado<ActualizacionDescargada>()->valor.con([](auto& d) {
        // Only the presence of a stored download matters here. Its update and bytes are arbitrary.
        d = DescargaGuardada{actualizacion("0.1.69", "", ""), a_bytes("MZ")};
      });
    Registros registros{log::OBJETIVO};

    chequear_actualizacion(app);

    EXPECT_TRUE(registros.todos().empty());
    EXPECT_EQ(servidor.pedidos(RUTA_MANIFIESTO).size(), pedidos_antes);
    EXPECT_EQ(nueva_conocida(app), std::optional<std::string>("0.1.69"));

    // Once the download is gone, the same check reaches the server.
    app.estado<DescargaEnCurso>()->valor.con([](bool& v) { v = false; });
    // Both kinds are cleared whichever case set one, so the second check sees no download at all.
    app.estado<ActualizacionDescargada>()->valor.con([](auto& d) { d.reset(); });
    chequear_actualizacion(app);
    EXPECT_EQ(nueva_conocida(app), std::optional<std::string>("0.1.71"));
  }
}

TEST(ChequearActualizacion, SinVersionNuevaOlvidaLaConocidaSinRegistrarNada) {
  struct Caso {
    const char* nombre;
    std::optional<std::string> version;  // none: the server answers 204
  };
  // 0.1.9 counts as older than 0.1.70 only if versions are compared as numbers. Compared as text,
  // '9' sorts after '7' and 0.1.9 would look newer.
  const Caso casos[] = {{"204 sin contenido", std::nullopt}, {"la misma versión", "0.1.70"}, {"una anterior", "0.1.9"}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    // A new server per case, so its request count starts at zero.
    ServidorHttps servidor;
    if (c.version)
      servidor.rutas(ofrecer(servidor, *c.version));
    else
      servidor.rutas({{std::string(RUTA_MANIFIESTO), {respuesta(204)}}});
    auto app = crear_app(servidor.url(RUTA_MANIFIESTO));
    conocer(app, actualizacion("0.1.71", servidor.url("/paquete"), "firma"));
    Registros registros{log::OBJETIVO};

    chequear_actualizacion(app);

    // The known update is cleared, not kept, when the server offers nothing newer.
    EXPECT_FALSE(disponible(app).has_value());
    EXPECT_TRUE(registros.todos().empty());
    // An answer of "no update" over IPv4 is final.
    EXPECT_EQ(servidor.pedidos(RUTA_MANIFIESTO).size(), 1u);
  }
}

TEST(ChequearActualizacion, LaEncontradaPorIpv4QuedaConocidaConSuGancho) {
  ServidorHttps servidor;
  servidor.rutas(ofrecer(servidor, "0.1.71"));
  auto app = crear_app(servidor.url(RUTA_MANIFIESTO));
  conocer(app, actualizacion("0.1.69", "https://127.0.0.1:1/viejo", "firma"));
  Registros registros{log::OBJETIVO};

  chequear_actualizacion(app);

  ASSERT_EQ(registros.todos().size(), 1u);
  EXPECT_EQ(registros.todos()[0].nivel, Nivel::Info);
  EXPECT_EQ(registros.todos()[0].mensaje, DISPONIBLE_71);
  auto a = disponible(app);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->version_actual, "0.1.70");
  EXPECT_EQ(a->version_nueva, "0.1.71");
  EXPECT_EQ(a->notas, std::optional<std::string>("Arreglos"));
  EXPECT_EQ(a->url_descarga, servidor.url("/paquete"));
  // Checks that the IPv4 binding travels with the update, through its gancho.
  EXPECT_TRUE(fuerza_ipv4(*a)) << "its download must go over IPv4 too";
  auto pedidos = servidor.pedidos(RUTA_MANIFIESTO);
  ASSERT_EQ(pedidos.size(), 1u);
  EXPECT_EQ(pedidos[0]["remoto"], "127.0.0.1");
}

TEST(ChequearActualizacion, SiFallaIpv4LaConexionPorDefectoLaEncuentra) {
  // Only ::1 listens: the IPv4-only attempt cannot reach it.
  ServidorHttps servidor(Rutas{}, "::1");
  // No notes in the manifest, so the found update's notas must be empty.
  servidor.rutas(ofrecer(servidor, "0.1.71", std::nullopt));
  auto app = crear_app(servidor.url(RUTA_MANIFIESTO));
  Registros registros{log::OBJETIVO};

  chequear_actualizacion(app);

  auto todos = registros.todos();
  ASSERT_EQ(todos.size(), 2u);
  EXPECT_EQ(todos[0].nivel, Nivel::Warn);
  EXPECT_TRUE(todos[0].mensaje.starts_with(PREFIJO_IPV4)) << todos[0].mensaje;
  EXPECT_TRUE(todos[0].mensaje.ends_with(SUFIJO_IPV4)) << todos[0].mensaje;
  // A message made of only the prefix and the suffix would pass the two checks above. This catches
  // an empty error text.
  EXPECT_GT(todos[0].mensaje.size(), PREFIJO_IPV4.size() + SUFIJO_IPV4.size()) << "the failure's text is missing";
  EXPECT_EQ(todos[1].nivel, Nivel::Info);
  EXPECT_EQ(todos[1].mensaje, DISPONIBLE_71);
  auto a = disponible(app);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->notas, std::nullopt);
  EXPECT_FALSE(fuerza_ipv4(*a)) << "found over the default connection, downloaded over it too";
  auto pedidos = servidor.pedidos(RUTA_MANIFIESTO);
  // The failed IPv4 attempt never connected, so the only request is the one that came over the
  // default connection.
  ASSERT_EQ(pedidos.size(), 1u);
  EXPECT_EQ(pedidos[0]["remoto"], "::1");
}

TEST(ChequearActualizacion, UnaVersionEnormeSeRecuerdaEnteraPeroSeRegistraCortada) {
  // Valid: pre-release identifiers have no length limit.
  const std::string enorme = "0.1.71-" + std::string(800 * 1024, 'a');
  ServidorHttps servidor;
  servidor.rutas(ofrecer(servidor, enorme));
  auto app = crear_app(servidor.url(RUTA_MANIFIESTO));
  Registros registros{log::OBJETIVO};

  chequear_actualizacion(app);

  auto a = disponible(app);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->version_nueva, enorme);
  ASSERT_EQ(registros.todos().size(), 1u);
  const std::string mensaje = registros.todos()[0].mensaje;
  EXPECT_TRUE(mensaje.starts_with("Actualización disponible: 0.1.70 -> 0.1.71-aaaa")) << mensaje.substr(0, 100);
  // The log keeps only a cut head of the version, followed by "… (819207 bytes)", so the record
  // stays under 256 bytes.
  EXPECT_TRUE(mensaje.ends_with(fmt::format("… ({} bytes)", enorme.size()))) << mensaje;
  EXPECT_LT(mensaje.size(), 256u);
}

TEST(ChequearActualizacion, SiFallanAmbosIntentosLaConocidaSigue) {
  enum class Falla { NadieEscucha, NuncaResponde, Estado500, SinConstruir };
  struct Caso {
    const char* nombre;
    Falla falla;
    // Expected number of manifest requests across both attempts.
    size_t pedidos;
  };
  const Caso casos[] = {
      {"nadie escucha en el puerto", Falla::NadieEscucha, 0},
      // Only the request's time-out ends these two attempts.
      {"el servidor acepta y nunca responde", Falla::NuncaResponde, 2},
      {"estado 500", Falla::Estado500, 2},
      {"el actualizador no se puede construir", Falla::SinConstruir, 0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    ServidorHttps servidor;
    // With colgar, the server accepts the connection and never answers.
    if (c.falla == Falla::NuncaResponde) servidor.rutas({{std::string(RUTA_MANIFIESTO), {{{"colgar", true}}}}});
    if (c.falla == Falla::Estado500) servidor.rutas({{std::string(RUTA_MANIFIESTO), {respuesta(500)}}});
    auto app = crear_app(servidor.url(RUTA_MANIFIESTO));
    // Stopped after crear_app has taken its URL, so the endpoint names a port that no longer
    // listens.
    if (c.falla == Falla::NadieEscucha) servidor.detener();
    // A version_actual that cannot be parsed makes building the updater fail on both attempts,
    // before any request is sent.
    if (c.falla == Falla::SinConstruir) app.estado<actualizador::Configuracion>()->version_actual = "no es una versión";
    conocer(app, actualizacion("0.1.69", "https://127.0.0.1:1/viejo", "firma"));
    Registros registros{log::OBJETIVO};

    // The short 500 ms limit keeps the hanging case, which only a time-out ends, fast.
    chequear_actualizacion(app, 500ms);

    auto avisos = registros.de_nivel(Nivel::Warn);
    // Every failure kind yields exactly two warnings: the IPv4 fallback notice and the final
    // failure.
    ASSERT_EQ(avisos.size(), 2u);
    EXPECT_EQ(registros.todos().size(), 2u);
    EXPECT_TRUE(avisos[0].starts_with(PREFIJO_IPV4)) << avisos[0];
    EXPECT_TRUE(avisos[0].ends_with(SUFIJO_IPV4)) << avisos[0];
    ASSERT_TRUE(avisos[1].starts_with(PREFIJO_FALLO)) << avisos[1];
    EXPECT_GT(avisos[1].size(), PREFIJO_FALLO.size()) << "the failure's text is missing";
    if (c.falla == Falla::SinConstruir) {
      EXPECT_TRUE(avisos[1].substr(PREFIJO_FALLO.size()).starts_with("no se pudo inicializar el actualizador: "))
          << avisos[1];
    }
    EXPECT_EQ(nueva_conocida(app), std::optional<std::string>("0.1.69"));
    // A stopped server's request log is not checked.
    if (c.falla != Falla::NadieEscucha) {
      EXPECT_EQ(servidor.pedidos(RUTA_MANIFIESTO).size(), c.pedidos);
    }
  }
}

TEST(ChequearActualizacion, SinLosEstadosGestionadosChequeaIgualYNoGuardaNada) {
  ServidorHttps servidor;
  servidor.rutas(ofrecer(servidor, "0.1.71"));
  // estados_update false builds the app without the update states.
  auto app = crear_app(servidor.url(RUTA_MANIFIESTO), {.estados_update = false});
  Registros registros{log::OBJETIVO};

  chequear_actualizacion(app);

  EXPECT_EQ(registros.de_nivel(Nivel::Info), std::vector<std::string>{std::string(DISPONIBLE_71)});
  // Without the state, the found update is only logged and nowhere kept.
  EXPECT_EQ(app.estado<ActualizacionDisponible>(), nullptr);
}

TEST(ChequearAlIniciar, ChequeaUnaVezYTermina) {
  ServidorHttps servidor;
  servidor.rutas(ofrecer(servidor, "0.1.71"));
  auto app = crear_app(servidor.url(RUTA_MANIFIESTO));
  Registros registros{log::OBJETIVO};

  // correr drives the task to completion, so the single check is over when it returns.
  correr(chequear_al_iniciar(app));

  EXPECT_EQ(registros.de_nivel(Nivel::Info), std::vector<std::string>{std::string(DISPONIBLE_71)});
  EXPECT_EQ(servidor.pedidos(RUTA_MANIFIESTO).size(), 1u);
  EXPECT_EQ(nueva_conocida(app), std::optional<std::string>("0.1.71"));
}

TEST(ChequearPeriodicamente, CadaChequeoLlegaUnIntervaloDespuesDelFinDelAnterior) {
  constexpr auto INTERVALO = 400ms;
  ServidorHttps servidor;
  servidor.rutas(ofrecer(servidor, "0.1.71"));
  auto app = crear_app(servidor.url(RUTA_MANIFIESTO));
  Registros registros{log::OBJETIVO};
  // On a strand, so that the cancellation never races the task's own timer.
  auto hilo = asio::make_strand(runtime::ejecutor());
  asio::cancellation_signal senal;
  std::promise<void> fin;
  auto inicio = std::chrono::steady_clock::now();
  // The completion handler fulfils fin once the coroutine ends, whether by cancellation or
  // otherwise.
  asio::co_spawn(hilo, chequear_periodicamente(app, {.intervalo = INTERVALO, .limite = 5s}),
                 asio::bind_cancellation_slot(senal.slot(), [&fin](std::exception_ptr) { fin.set_value(); }));

  // The result is asserted only after the task has been cancelled. An early ASSERT would return
  // while the task still runs with references to senal and fin.
  bool dos = registros.esperar(DISPONIBLE_71, 2);
  // The emit is posted to the same strand as the task, as the comment above requires.
  asio::post(hilo, [&senal] { senal.emit(asio::cancellation_type::terminal); });
  ASSERT_EQ(fin.get_future().wait_for(10s), std::future_status::ready) << "the task did not end when cancelled";
  ASSERT_TRUE(dos);

  auto todos = registros.todos();
  ASSERT_GE(todos.size(), 2u);
  // The first check comes a whole interval after the start, not at once.
  EXPECT_GE(todos[0].cuando - inicio, INTERVALO) << "the first periodic check must wait a whole interval";
  EXPECT_GE(todos[1].cuando - todos[0].cuando, INTERVALO);
  // Each logged availability message matches exactly one manifest request.
  EXPECT_EQ(servidor.pedidos(RUTA_MANIFIESTO).size(), todos.size());
  auto pedidos = servidor.pedidos(RUTA_MANIFIESTO).size();
  // Three intervals are long enough for a task still running to make further requests.
  std::this_thread::sleep_for(3 * INTERVALO);
  EXPECT_EQ(servidor.pedidos(RUTA_MANIFIESTO).size(), pedidos) << "a cancelled task went on checking";
}

}  // namespace
}  // namespace tolvenar

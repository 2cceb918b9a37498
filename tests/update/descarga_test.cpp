/*
 * Tests descargar_actualizacion, the command that downloads the known update's package, checks its
 * signature and stores the verified pair in ActualizacionDescargada. The DescargarActualizacion
 * fixture owns an HTTPS server, an app pointed at it and a log capture. conocer makes an update
 * known, servir sets the package route's answers, and pedidos counts the requests for the package.
 * The cases cover a stored download, a rejected concurrent call, failures that are not retried,
 * the size and memory limits, retries after stalls, progress reporting and absent states. The last
 * test covers whether the download keeps to the connection the check used.
 */
#include "update/comandos.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "update/apoyo_update.h"
#include "update/chequeo.h"
#include "update/estado.h"

namespace tolvenar {
namespace {

using namespace std::chrono_literals;
using namespace pruebas::update;
using registro::Nivel;

constexpr std::string_view RUTA_PAQUETE = "/paquete";

std::string descargando(int intento) {
  return fmt::format("Descargando actualización a pedido del usuario (intento {} de 3)...", intento);
}
std::string verificada(size_t bytes) {
  return fmt::format("Actualización descargada y firma verificada ({} bytes).", bytes);
}

// Enough bytes for several chunks, none of them alike.
Bytes paquete_de(size_t largo) {
  // The package starts with a small shell script, cut to largo when shorter, so paquete_de(5) is
  // "#!/bi". Any remaining byte i is (i * 131 + 7) % 251.
  Bytes b = a_bytes("#!/bin/sh\nexit 0\n");
  b.resize(std::min(b.size(), largo));
  for (size_t i = b.size(); i < largo; ++i) b.push_back(static_cast<unsigned char>((i * 131 + 7) % 251));
  return b;
}

// servidor_ is declared before app_, so the server exists when app_'s initializer asks it for a
// URL. Reordering the members would break that.
class DescargarActualizacion : public ::testing::Test {
 protected:
  // The update the last check found: `paquete` at the server, signed.
  void conocer(const Bytes& paquete, std::optional<std::string> firma = std::nullopt) {
    // By default the signature is the package's own, made with the main key. Tests of bad
    // signatures pass their own.
    auto a = actualizacion("0.1.71", servidor_.url(RUTA_PAQUETE), firma ? *firma : base64(firmar(paquete)));
    app_.estado<ActualizacionDisponible>()->valor.con([&](auto& v) { v = a; });
  }
  // The list's answers are used in turn, which the stall-then-success test relies on.
  void servir(const std::vector<Json>& respuestas) { servidor_.rutas({{std::string(RUTA_PAQUETE), Json(respuestas)}}); }
  [[nodiscard]] size_t pedidos() const { return servidor_.pedidos(RUTA_PAQUETE).size(); }
  void poner_progreso(ProgresoDescarga p) {
    app_.estado<ProgresoDescargaEstado>()->valor.con([&](ProgresoDescarga& v) { v = p; });
  }
  [[nodiscard]] std::vector<std::string> mensajes() const {
    return registros_.lineas();
  }

  ServidorHttps servidor_;
  shell::App app_ = crear_app(servidor_.url(RUTA_MANIFIESTO));
  Registros registros_{log::OBJETIVO};
};

void comprobar_progreso(const ProgresoDescarga& p, uint64_t recibido, std::optional<uint64_t> total, bool terminado,
                      uint8_t intento) {
  EXPECT_EQ(p.recibido, recibido);
  EXPECT_EQ(p.total, total);
  EXPECT_EQ(p.terminado, terminado);
  // intento is a uint8_t. Converting to unsigned makes a failure print a number instead of a
  // character.
  EXPECT_EQ(unsigned{p.intento}, unsigned{intento});
}

TEST_F(DescargarActualizacion, GuardaElParVerificadoYLuegoRespondeNullSinDescargar) {
  auto paquete = paquete_de(200000);
  servir({respuesta(200, paquete)});
  conocer(paquete);

  EXPECT_EQ(como_texto(correr(descargar_actualizacion(app_))), aceptacion("null"));

  auto guardada = descargada(app_);
  ASSERT_TRUE(guardada.has_value());
  EXPECT_EQ(guardada->actualizacion.version_nueva, "0.1.71");
  EXPECT_EQ(guardada->actualizacion.url_descarga, servidor_.url(RUTA_PAQUETE));
  EXPECT_EQ(guardada->instalador, paquete);
  comprobar_progreso(progreso(app_), paquete.size(), paquete.size(), true, 1);
  EXPECT_FALSE(en_curso(app_));
  EXPECT_TRUE(disponible(app_).has_value()) << "the known update stays";
  // Exactly two records: the first attempt and the verification with the package's size.
  EXPECT_EQ(mensajes(), (std::vector<std::string>{"[INFO] " + descargando(1), "[INFO] " + verificada(paquete.size())}));
  auto pedido = servidor_.pedidos(RUTA_PAQUETE);
  ASSERT_EQ(pedido.size(), 1u);
  // The download asks for raw bytes through its Accept header.
  EXPECT_EQ(pedido[0]["accept"], "application/octet-stream");

  // Stored already: nothing is touched, nothing downloaded.
  poner_progreso({7, 8, false, 2});
  EXPECT_EQ(como_texto(correr(descargar_actualizacion(app_))), aceptacion("null"));
  comprobar_progreso(progreso(app_), 7, 8, false, 2);
  EXPECT_EQ(pedidos(), 1u);
  EXPECT_EQ(registros_.todos().size(), 2u);
}

TEST_F(DescargarActualizacion, UnaSegundaLlamadaDuranteLaDescargaSeRechazaYNoLaToca) {
  auto paquete = paquete_de(24);
  // 24 bytes dripped 40 ms apart keep the first download running long enough to overlap a second
  // call.
  servir({{{"estado", 200}, {"cuerpo64", base64(paquete)}, {"goteoMs", 40}}});
  conocer(paquete);

  auto primera = empezar(descargar_actualizacion(app_));
  // Waits for the first bytes, so the second call surely comes while the first is in progress.
  ASSERT_TRUE(pruebas::esperar_hasta([&] { return progreso(app_).recibido > 0; }));
  EXPECT_TRUE(en_curso(app_));
  // The rejected call must not clear the flag the first call still holds.
  EXPECT_EQ(como_texto(correr(descargar_actualizacion(app_))), rechazo("Ya hay una descarga en curso."));
  EXPECT_TRUE(en_curso(app_));

  EXPECT_EQ(como_texto(primera.get()), aceptacion("null"));
  EXPECT_FALSE(en_curso(app_));
  ASSERT_TRUE(descargada(app_).has_value());
  EXPECT_EQ(descargada(app_)->instalador, paquete);
  comprobar_progreso(progreso(app_), paquete.size(), paquete.size(), true, 1);
  EXPECT_EQ(pedidos(), 1u);
}

TEST_F(DescargarActualizacion, SinActualizacionConocidaRechazaYSueltaLaBandera) {
  poner_progreso({5, 9, true, 2});

  EXPECT_EQ(como_texto(correr(descargar_actualizacion(app_))),
            rechazo("No hay ninguna actualización pendiente para descargar."));

  EXPECT_FALSE(en_curso(app_));
  // A rejected call leaves the progress as it was.
  comprobar_progreso(progreso(app_), 5, 9, true, 2);
  EXPECT_TRUE(registros_.todos().empty());
}

TEST_F(DescargarActualizacion, LosFallosQueNoSonAtascosNoSeReintentan) {
  enum class Fallo { Estado404, FirmaDeOtrosBytes, FirmaDeOtraClave };
  struct Caso {
    const char* nombre;
    Fallo fallo;
    const char* error;
  };
  const Caso casos[] = {
      {"404", Fallo::Estado404, "Download request failed with status: 404 Not Found"},
      {"firma de otro contenido", Fallo::FirmaDeOtrosBytes, "The signature verification failed"},
      {"firma de otra clave", Fallo::FirmaDeOtraClave,
       "The signature was created with a different key than the one provided"},
  };
  auto paquete = paquete_de(5000);
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    // A fresh app per case, so no progress or stored state carries over. The server is shared,
    // hence the count taken in antes.
    app_ = crear_app(servidor_.url(RUTA_MANIFIESTO));
    servir({c.fallo == Fallo::Estado404 ? respuesta(404) : respuesta(200, paquete)});
    auto antes = pedidos();
    if (c.fallo == Fallo::Estado404) conocer(paquete);
    // A valid signature, but of 5001 bytes, not of the package served.
    if (c.fallo == Fallo::FirmaDeOtrosBytes) conocer(paquete, base64(firmar(paquete_de(5001))));
    // Signed over the right bytes, but with a key the app does not trust.
    if (c.fallo == Fallo::FirmaDeOtraClave) conocer(paquete, base64(firmar(paquete, Clave::Otra)));
    Registros registros{log::OBJETIVO};

    EXPECT_EQ(como_texto(correr(descargar_actualizacion(app_))), rechazo(c.error));

    // A single request: none of these failures led to a retry.
    EXPECT_EQ(pedidos(), antes + 1);
    EXPECT_FALSE(en_curso(app_));
    EXPECT_FALSE(descargada(app_).has_value());
    bool cuerpo_entero = c.fallo != Fallo::Estado404;
    // The whole body arrived before its signature failed.
    if (cuerpo_entero)
      comprobar_progreso(progreso(app_), paquete.size(), paquete.size(), true, 1);
    else
      EXPECT_FALSE(progreso(app_).terminado);
    EXPECT_EQ(unsigned{progreso(app_).intento}, 1u);
    EXPECT_EQ(registros.de_nivel(Nivel::Info), std::vector<std::string>{descargando(1)});
    EXPECT_TRUE(registros.de_nivel(Nivel::Warn).empty());

    // Nothing was kept: the next call downloads again.
    EXPECT_EQ(como_texto(correr(descargar_actualizacion(app_))), rechazo(c.error));
    EXPECT_EQ(pedidos(), antes + 2);
  }
}

// A package that cannot be kept, because it is past the limit or because
// the memory for it is not there: the call is rejected like any failed
// download, the progress shows no byte that was not kept, and the program
// goes on.
TEST_F(DescargarActualizacion, UnPaqueteQueNoSePuedeGuardarFallaComoCualquierDescarga) {
  // 65536 bytes. The package is one byte larger.
  constexpr uint64_t LIMITE = 64 * 1024;
  auto paquete = paquete_de(LIMITE + 1);
  struct Caso {
    const char* nombre;
    bool sin_memoria;
    std::string error;
  } casos[] = {
      {"un byte de más", false, fmt::format("the update package is larger than the limit of {} bytes", LIMITE)},
      {"sin memoria para el paquete", true, "there is not enough memory to hold the update package"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    app_ = crear_app(servidor_.url(RUTA_MANIFIESTO));
    auto& configuracion = *app_.estado<actualizador::Configuracion>();
    configuracion.max_paquete = LIMITE;
    // reservar_bufer throwing std::bad_alloc stands in for the allocation of the package's buffer
    // failing.
    if (c.sin_memoria) configuracion.reservar_bufer = [](Bytes&, size_t) { throw std::bad_alloc(); };
    // No Content-Length and four chunks, so the limit cannot be judged from headers and must be
    // enforced while the body is read.
    servir({{{"estado", 200}, {"cuerpo64", base64(paquete)}, {"sinLargo", true}, {"trozos", 4}}});
    conocer(paquete);

    EXPECT_EQ(como_texto(correr(descargar_actualizacion(app_))), rechazo(c.error));

    EXPECT_FALSE(en_curso(app_));
    EXPECT_FALSE(descargada(app_).has_value());
    EXPECT_LE(progreso(app_).recibido, LIMITE);
    EXPECT_FALSE(progreso(app_).terminado);
    // After the failure, the update state reports the "disponible" phase, not a download.
    auto estado = estado_actualizacion(*app_.estado<ActualizacionDisponible>(),
                                       *app_.estado<ActualizacionDescargada>(), *app_.estado<DescargaEnCurso>());
    ASSERT_TRUE(estado.has_value());
    EXPECT_EQ(estado->fase, "disponible");
  }
}

TEST_F(DescargarActualizacion, TresAtascosSeguidosRechazanConElTextoDelAtasco) {
  // Production's texts carry the constants.
  EXPECT_EQ(mensaje_descarga_estancada({}),
            "La descarga se quedó sin recibir datos (timeout: 30 s sin avance) en 3 intentos seguidos.");
  EXPECT_EQ(aviso_intento_estancado({}, 2, 17),
            "La descarga se quedó sin recibir datos durante 30 s (intento 2 de 3, 17 bytes recibidos). Se descartó esa "
            "conexión.");

  // Accepts the request and never answers: the watch covers the wait for the
  // response as well. Each attempt's request must reach the server before
  // its stall limit, also on a busy machine: hence seconds, not tenths.
  servir({{{"colgar", true}}});
  auto paquete = paquete_de(100);
  conocer(paquete);
  // A 2000 ms stall limit shows up in the texts as "2 s".
  TiemposDescarga cortos{.tick = 100ms, .sin_avance = 2000ms, .intentos = 3};

  EXPECT_EQ(como_texto(correr(descargar_actualizacion(app_, cortos))),
            rechazo("La descarga se quedó sin recibir datos (timeout: 2 s sin avance) en 3 intentos seguidos."));

  std::vector<std::string> esperados;
  for (int n = 1; n <= 3; ++n) {
    esperados.push_back("[INFO] " + descargando(n));
    esperados.push_back(
        fmt::format("[WARN] La descarga se quedó sin recibir datos durante 2 s (intento {} de 3, 0 "
                    "bytes recibidos). Se descartó esa conexión.",
                    n));
  }
  EXPECT_EQ(mensajes(), esperados);
  // The request count is polled, since it need not be final when the command answers.
  EXPECT_TRUE(pruebas::esperar_hasta([&] { return pedidos() == 3; })) << pedidos();
  // No byte arrived and no total was ever known. The last attempt is the third.
  comprobar_progreso(progreso(app_), 0, std::nullopt, false, 3);
  EXPECT_FALSE(en_curso(app_));
  EXPECT_FALSE(descargada(app_).has_value());
}

TEST_F(DescargarActualizacion, CadaIntentoEmpiezaDeCeroYDescartaLosBytesDelAtascado) {
  auto paquete = paquete_de(3000);
  // The first answer sends 700 bytes and then nothing; the second is whole.
  servir({{{"estado", 200}, {"cuerpo64", base64(paquete)}, {"colgarTrasBytes", 700}}, respuesta(200, paquete)});
  conocer(paquete);

  // The 700 bytes must arrive before the first attempt's limit, also on a
  // busy machine.
  EXPECT_EQ(como_texto(correr(descargar_actualizacion(app_, {.tick = 50ms, .sin_avance = 3000ms}))),
            aceptacion("null"));

  EXPECT_EQ(mensajes(),
            (std::vector<std::string>{"[INFO] " + descargando(1),
                                      "[WARN] La descarga se quedó sin recibir datos durante 3 s (intento 1 de 3, "
                                      "700 bytes recibidos). Se descartó esa conexión.",
                                      "[INFO] " + descargando(2), "[INFO] " + verificada(paquete.size())}));
  // Received equals the full size at attempt 2, so the 700 bytes of the first attempt were not
  // added to it.
  comprobar_progreso(progreso(app_), paquete.size(), paquete.size(), true, 2);
  ASSERT_TRUE(descargada(app_).has_value());
  EXPECT_EQ(descargada(app_)->instalador, paquete);
  EXPECT_EQ(pedidos(), 2u);
}

TEST_F(DescargarActualizacion, UnGoteoMasRapidoQueElAtascoNoSeCorta) {
  struct Caso {
    const char* nombre;
    bool con_largo;
  };
  const Caso casos[] = {{"con Content-Length", true}, {"sin Content-Length", false}};
  // A timer of the server's may fire late on a busy machine: the drip keeps
  // a wide margin below the stall limit, and the test still lasts only as
  // long as the drip.
  const TiemposDescarga tiempos{.tick = 50ms, .sin_avance = 5000ms};
  // Five bytes 500 ms apart make a download of about 2.5 s, each gap a tenth of the 5 s stall
  // limit.
  auto paquete = paquete_de(5);
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    app_ = crear_app(servidor_.url(RUTA_MANIFIESTO));
    // One byte every tenth of the stall time.
    servir({{{"estado", 200}, {"cuerpo64", base64(paquete)}, {"goteoMs", 500}, {"sinLargo", !c.con_largo}}});
    conocer(paquete);
    Registros registros{log::OBJETIVO};
    std::optional<uint64_t> total = c.con_largo ? std::optional<uint64_t>(paquete.size()) : std::nullopt;

    auto descarga = empezar(descargar_actualizacion(app_, tiempos));
    std::vector<ProgresoDescarga> vistos;
    while (descarga.wait_for(10ms) != std::future_status::ready) vistos.push_back(progreso(app_));

    EXPECT_EQ(como_texto(descarga.get()), aceptacion("null"));
    EXPECT_TRUE(registros.de_nivel(Nivel::Warn).empty());
    comprobar_progreso(progreso(app_), paquete.size(), total, true, 1);
    bool a_medias = false;
    for (const auto& p : vistos) {
      // Samples taken before the first byte are skipped.
      if (p.recibido == 0) continue;
      EXPECT_EQ(p.total, total) << "at " << p.recibido << " bytes";
      // At least one sample must show part of the body received while the download was not
      // finished.
      a_medias = a_medias || (p.recibido < paquete.size() && !p.terminado);
    }
    EXPECT_TRUE(a_medias) << "the progress never showed a part of the body";
  }
}

TEST_F(DescargarActualizacion, UnEstadoAusenteRechazaConElErrorDelShell) {
  struct Caso {
    const char* nombre;
    bool disponible, descargada, progreso, en_curso;
    std::string_view clave;
  };
  // The states are looked up in this order: disponible, descargada, progreso, en_curso. The first
  // one missing is the one named.
  const Caso casos[] = {
      {"ninguno: el primero nombrado", false, false, false, false, CLAVE_ESTADO_DISPONIBLE},
      {"sin descargada", true, false, true, true, CLAVE_ESTADO_DESCARGADA},
      {"sin progreso ni bandera: el progreso va antes", true, true, false, false, CLAVE_PROGRESO},
      {"sin bandera", true, true, true, false, CLAVE_EN_CURSO},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto app = crear_app(servidor_.url(RUTA_MANIFIESTO), {.estados_update = false});
    if (c.disponible) app.gestionar<ActualizacionDisponible>();
    if (c.descargada) app.gestionar<ActualizacionDescargada>();
    if (c.progreso) app.gestionar<ProgresoDescargaEstado>();
    if (c.en_curso) app.gestionar<DescargaEnCurso>();
    if (c.disponible)
      app.estado<ActualizacionDisponible>()->valor.con(
          [&](auto& v) { v = actualizacion("0.1.71", servidor_.url(RUTA_PAQUETE), "firma"); });

    EXPECT_EQ(como_texto(correr(descargar_actualizacion(app))),
              rechazo(shell::AlmacenEstados::error_estado_ausente(c.clave, "descargar_actualizacion")));
    // When the flag exists, it is left false after the rejection.
    if (c.en_curso) {
      EXPECT_FALSE(app.estado<DescargaEnCurso>()->valor.con([](bool& v) { return v; }));
    }
  }
  // No case ever reached the package server.
  EXPECT_EQ(pedidos(), 0u);
}

// The connection of the check that found an update is the one its download
// uses: the package lies on a server that only IPv6 reaches.
TEST(ChequeoYDescarga, LaDescargaUsaLaConexionDelChequeoQueEncontroLaActualizacion) {
  struct Caso {
    const char* nombre;
    const char* host_manifiesto;
    bool descarga;
  };
  const Caso casos[] = {
      {"encontrada por IPv4: su descarga tampoco sale de IPv4", "127.0.0.1", false},
      {"encontrada por la conexión por defecto: la descarga la usa", "::1", true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    // The package server listens only on ::1, so an IPv4-bound download cannot reach it.
    ServidorHttps paquetes(Rutas{}, "::1");
    auto paquete = paquete_de(4000);
    paquetes.rutas({{std::string(RUTA_PAQUETE), {respuesta(200, paquete)}}});
    // Where the manifest server listens decides which attempt finds the update, and so which
    // connection the download uses.
    ServidorHttps manifiestos(Rutas{}, c.host_manifiesto);
    manifiestos.rutas(
        {{std::string(RUTA_MANIFIESTO),
          {respuesta(
              200,
              a_bytes(publicacion("0.1.71", std::nullopt, paquetes.url(RUTA_PAQUETE), base64(firmar(paquete))).dump()))}}});
    auto app = crear_app(manifiestos.url(RUTA_MANIFIESTO));

    chequear_actualizacion(app);
    ASSERT_TRUE(disponible(app).has_value());
    auto respuesta_descarga = correr(descargar_actualizacion(app));

    // The error text is printed only when the download failed.
    EXPECT_EQ(respuesta_descarga.has_value(), c.descarga) << (respuesta_descarga ? "" : respuesta_descarga.error());
    EXPECT_EQ(paquetes.pedidos(RUTA_PAQUETE).size(), c.descarga ? 1u : 0u);
    EXPECT_EQ(descargada(app).has_value(), c.descarga);
  }
}

}  // namespace
}  // namespace tolvenar

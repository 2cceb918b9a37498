// The real companion scripts, started the way the program starts them, on
// the fixed ports 3210 and 3211.

#include "sidecars/iniciar.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "apoyo/apoyo.h"
#include "platform/procesos/eventos_prueba.h"
#include "sidecars/entorno_sidecars.h"

namespace tolvenar {
namespace {

using namespace std::chrono_literals;
using pruebas::Registros;
using registro::Nivel;

// The widgets companion listens on 3210 and the accounts companion on 3211.
constexpr uint16_t PUERTO_WIDGETS = 3210;
constexpr uint16_t PUERTO_CUENTAS = 3211;

// Something else on the fixed ports would answer in place of ours.
#define EXIGIR_PUERTOS_LIBRES()                                                                            \
  for (uint16_t puerto : {PUERTO_WIDGETS, PUERTO_CUENTAS})                                                 \
  ASSERT_FALSE(pruebas::puerto_abierto(puerto))                                                            \
      << "otro proceso ya escucha en 127.0.0.1:" << puerto << "; estas pruebas necesitan el puerto libre"

// Holds a parsed reply: the status code, the header block without its blank line, and the body
// after it.
struct Respuesta {
  int estado = 0;
  std::string cabeceras;
  std::string cuerpo;
};

// One plain HTTP/1.0 request; the server closes the connection at the end.
std::optional<Respuesta> pedir(uint16_t puerto, const std::string& ruta) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in dir{};
  dir.sin_family = AF_INET;
  dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  dir.sin_port = htons(puerto);
  if (::connect(s, reinterpret_cast<sockaddr*>(&dir), sizeof dir) != 0) {
    ::close(s);
    return std::nullopt;
  }
  auto peticion = fmt::format("GET {} HTTP/1.0\r\nHost: 127.0.0.1:{}\r\n\r\n", ruta, puerto);
  if (::write(s, peticion.data(), peticion.size()) != static_cast<ssize_t>(peticion.size())) {
    ::close(s);
    return std::nullopt;
  }
  std::string todo;
  char bloque[4096];
  // Reads until the server closes the connection, which HTTP/1.0 makes the end of the reply.
  for (ssize_t n; (n = ::read(s, bloque, sizeof bloque)) > 0;) todo.append(bloque, static_cast<size_t>(n));
  ::close(s);
  auto fin_cabeceras = todo.find("\r\n\r\n");
  // Anything that is not a status line followed by a blank line counts as no reply.
  if (!todo.starts_with("HTTP/1.") || fin_cabeceras == std::string::npos) return std::nullopt;
  // The code sits at characters 9 to 11: in "HTTP/1.0 200 OK" they read "200".
  return Respuesta{std::stoi(todo.substr(9, 3)), todo.substr(0, fin_cabeceras), todo.substr(fin_cabeceras + 4)};
}

class CompanerosReales : public ::testing::Test {
 protected:
  // TearDown also runs after a failed assertion, so the companions started by a case never outlive
  // it.
  void TearDown() override { pruebas::limpiar_sidecars(app, registros, 1200ms); }

  // Collects the log lines of this target that the tests wait for and count.
  Registros registros{log::OBJETIVO};
  shell::App app = pruebas::crear_app_de_prueba({});  // the folder of the test program: the build's companions
};

TEST_F(CompanerosReales, ArrancanSirvenSusPaginasYSeApaganComoSeEspera) {
  EXIGIR_PUERTOS_LIBRES();
  // Starts each companion named in `SIDECARS`, in the order of that list.
  for (const auto& espec : SIDECARS) ASSERT_TRUE(iniciar_sidecar(app, espec.nombre)) << espec.nombre;
  auto listados = pruebas::listados(app);
  ASSERT_EQ(listados.size(), 3u);
  // The listed records keep the order of `SIDECARS`, so index 0 is `main`, which the stop below
  // relies on.
  for (size_t i = 0; i < SIDECARS.size(); ++i) EXPECT_EQ(listados[i].first, SIDECARS[i].nombre);

  auto datos = app.carpeta_datos_app();
  ASSERT_TRUE(datos.has_value());
  for (const auto& espec : SIDECARS) {
    SCOPED_TRACE(espec.nombre);
    // Each companion reports the app's data folder and its `logs` subfolder, which shows it was
    // given the app's paths.
    EXPECT_TRUE(registros.esperar(fmt::format("[{}] Datos: {}", espec.nombre, datos->string())));
    EXPECT_TRUE(registros.esperar(fmt::format("[{}] Logs: {}", espec.nombre, (*datos / "logs").string())));
  }
  // Starting returns before the scripts listen, so the ports are polled until they open.
  ASSERT_TRUE(pruebas::esperar_hasta([] { return pruebas::puerto_abierto(PUERTO_WIDGETS); }));
  ASSERT_TRUE(pruebas::esperar_hasta([] { return pruebas::puerto_abierto(PUERTO_CUENTAS); }));

  struct Pagina {
    uint16_t puerto;
    const char* ruta;
    int estado;
    const char* contiene;
  };
  // Each page is asked of the port that serves it and of the other one; scripts, encoded and plain
  // `..` segments and a bare folder all answer 404.
  const Pagina paginas[] = {
      {PUERTO_WIDGETS, "/widgets/sonidos.html", 200, "<html lang=\"es\">"},
      {PUERTO_CUENTAS, "/login.html", 200, "<header id=\"barra-titulo\">"},
      {PUERTO_CUENTAS, "/tts-motor.html", 200, "<html lang=\"es\">"},
      {PUERTO_CUENTAS, "/login.html?x=1", 200, "Tolvenar"},
      {PUERTO_WIDGETS, "/login.html", 404, ""},
      {PUERTO_WIDGETS, "/main.js", 404, ""},
      {PUERTO_CUENTAS, "/servidorCuentas.js", 404, ""},
      {PUERTO_CUENTAS, "/%2e%2e/main.js", 404, ""},
      {PUERTO_CUENTAS, "/widgets/../../pruebas_sidecars", 404, ""},
      {PUERTO_WIDGETS, "/widgets/", 404, ""},
  };
  for (const auto& p : paginas) {
    SCOPED_TRACE(fmt::format("{}{}", p.puerto, p.ruta));
    auto r = pedir(p.puerto, p.ruta);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->estado, p.estado);
    // An empty `contiene` is found in any body, so the 404 rows check only the status.
    EXPECT_NE(r->cuerpo.find(p.contiene), std::string::npos);
    if (p.estado == 200) {
      EXPECT_NE(r->cabeceras.find("Content-Type: text/html; charset=utf-8"), std::string::npos);
    }
  }

  // The stop: the flag first, then the shutdown line to main, then the
  // others lose their standard input.
  app.estado<BanderaCierre>()->activa.store(true);
  // The shutdown line goes to the first record, `main`, alone.
  app.estado<ListaSidecars>()->lista.con([](auto& v) { ASSERT_TRUE(v.at(0).hijo->escribir("apagarTodo\n").has_value()); });
  // The widgets port closing shows `main` acted on the line.
  ASSERT_TRUE(pruebas::esperar_hasta([] { return !pruebas::puerto_abierto(PUERTO_WIDGETS); }));
  auto cierre = [&](std::string_view nombre, uint32_t pid) {
    return fmt::format("Proceso {} (pid {}) terminó: Tolvenar se está cerrando.", nombre, pid);
  };
  // `main` ends as part of the shutdown, logged with the closing reason rather than as a crash.
  EXPECT_TRUE(registros.esperar(cierre("main", listados[0].second)));
  EXPECT_TRUE(pruebas::proceso_en_marcha(listados[1].second)) << "apagarTodo solo apaga main";
  app.estado<ListaSidecars>()->lista.con([](auto& v) {
    // Dropping each child handle closes its standard input, which the remaining companions take as
    // the sign to end.
    for (auto& p : v) p.hijo.reset();
  });
  EXPECT_TRUE(registros.esperar(cierre("cuentas", listados[1].second)));
  EXPECT_TRUE(registros.esperar(cierre("nube", listados[2].second)));
  EXPECT_TRUE(pruebas::esperar_hasta([] { return !pruebas::puerto_abierto(PUERTO_CUENTAS); }));
  EXPECT_TRUE(pruebas::listados(app).empty());
  // No "El proceso" line means no companion was logged as having ended on its own.
  EXPECT_EQ(registros.contar_con_prefijo("El proceso"), 0u);
}

TEST_F(CompanerosReales, UnPuertoOcupadoEsUnErrorClaroYUnaSalidaDistintaDeCero) {
  EXIGIR_PUERTOS_LIBRES();
  struct Caso {
    const char* script;
    uint16_t puerto;
  };
  // Each script is run alone against its own port, which the test holds first.
  for (const Caso& c : {Caso{"main.js", PUERTO_WIDGETS}, Caso{"servidorCuentas.js", PUERTO_CUENTAS}}) {
    SCOPED_TRACE(c.script);
    int ocupante = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The previous test's connections may leave the port in TIME_WAIT.
    int si = 1;
    ::setsockopt(ocupante, SOL_SOCKET, SO_REUSEADDR, &si, sizeof si);
    sockaddr_in dir{};
    dir.sin_family = AF_INET;
    dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    dir.sin_port = htons(c.puerto);
    ASSERT_EQ(::bind(ocupante, reinterpret_cast<sockaddr*>(&dir), sizeof dir), 0);
    // A listening socket makes the port busy for the companion that follows.
    ASSERT_EQ(::listen(ocupante, 1), 0);

    auto bin = pruebas::carpeta_binarios();
    auto comando = comando_sidecar(EspecSidecar{"prueba", c.script}, {bin.string(), "/nada", ""});
    ASSERT_TRUE(comando.has_value()) << comando.error();
    auto generado = procesos::generar(*comando);
    ASSERT_TRUE(generado.has_value()) << generado.error();
    pruebas::Vigilado hijo(std::move(*generado));
    auto r = hijo.recolectar_todo(20s);  // never a hang: the standard input stays open all along
    ::close(ocupante);
    ASSERT_TRUE(r.fin.has_value());
    // A busy port must end the script with code 1, not leave it running or exit 0.
    EXPECT_EQ(r.fin->codigo, 1);
    std::string error;
    for (const auto& l : r.error) error += l;
    EXPECT_NE(error.find(fmt::format("no se pudo escuchar en 127.0.0.1:{}: el puerto ya está en uso", c.puerto)),
              std::string::npos)
        << error;
  }
}

}  // namespace
}  // namespace tolvenar

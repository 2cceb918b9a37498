/*
 * Tests the command that applies a stored update and the install started from the page. Without a
 * stored download, or without the update state, the command must refuse before stopping anything.
 * With the real companions on their fixed ports, two failures must bring the services back and
 * keep the stored download: a stop that never sees the list empty, and an installer of unknown
 * format. Two installs at once must stop the companions only once. A real installer runs in a copy
 * of this program, since its start ends the process. Dormido supplies a listed process that no
 * supervisor removes, so a stop can be held open until the test ends it.
 */
#include "update/comandos.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "sidecars/sidecars.h"
#include "update/apoyo_update.h"
#include "update/estado.h"

extern char** environ;

namespace tolvenar {
namespace {

using namespace std::chrono_literals;
using namespace pruebas::update;
using registro::Nivel;

// The first line an apply logs, at Info, once it starts stopping the services.
constexpr std::string_view CERRANDO = "Cerrando Minecraft/TikTok/Node antes de aplicar la actualización...";
constexpr std::string_view APLICANDO = "Aplicando la actualización descargada...";
// Logged when the stop gives up; SIN_CERRAR is what the command then answers.
constexpr std::string_view SIN_LIBERAR =
    "No se liberaron los ejecutables auxiliares; se cancela la instalación antes de abrir NSIS.";
constexpr std::string_view SIN_CERRAR =
    "No se pudieron cerrar por completo los procesos internos de Tolvenar. La instalación no se inició para no dejar "
    "archivos a medias; podés reintentar la misma actualización.";
constexpr std::string_view SIN_DESCARGA =
    "No hay una actualización descargada para aplicar. Volvé a intentar la descarga.";
constexpr std::string_view FORMATO_INVALIDO = "invalid updater binary format";

// The command's answer when the installer fails after the stop. error_instalacion below is the
// Error line logged for that same failure.
std::string fallo_instalacion(std::string_view error) {
  return fmt::format(
      "No se pudo aplicar la actualización después de cerrar Minecraft/TikTok ({}). Se reintentó levantar Tolvenar "
      "localmente — revisá que todo funcione. Podés reintentar aplicar la misma descarga sin bajarla de nuevo.",
      error);
}
std::string error_instalacion(std::string_view error) {
  return fmt::format(
      "No se pudo aplicar la actualización tras cerrar los servicios ({}) — reintentando levantar Tolvenar "
      "localmente...",
      error);
}

// A process of ours that no supervisor watches and that leads no process
// group of its own, so a forced stop of "its group" finds nothing to end.
class Dormido {
 public:
  Dormido() {
    char programa[] = "sleep";
    char segundos[] = "600";
    char* argv[] = {programa, segundos, nullptr};
    // sleep is found through PATH. A failed spawn leaves pid_ at -1, so vivo is false and the
    // tests that assert it stop there.
    if (::posix_spawnp(&pid_, "sleep", nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  ~Dormido() { terminar(); }
  Dormido(const Dormido&) = delete;
  Dormido& operator=(const Dormido&) = delete;
  [[nodiscard]] uint32_t pid() const { return static_cast<uint32_t>(pid_); }
  // waitpid with WNOHANG returns 0 only while the child still runs. Once it has ended it is reaped
  // here, and later calls no longer return 0.
  [[nodiscard]] bool vivo() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
  // Reaps after the kill so no zombie stays. pid_ goes to -1, so a second call, the destructor's
  // included, does nothing.
  void terminar() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    (void)::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// The record has no child handle, so no supervisor watches it and only the test removes it.
void listar(const shell::App& app, std::string nombre, uint32_t pid) {
  app.estado<ListaSidecars>()->lista.con([&](std::vector<ProcesoSidecar>& v) {
    v.push_back(ProcesoSidecar{std::move(nombre), std::nullopt, pid});
  });
}

// Sorted so the check does not depend on the order the records were added.
std::vector<std::string> nombres_listados(const shell::App& app) {
  return app.estado<ListaSidecars>()->lista.con([](std::vector<ProcesoSidecar>& v) {
    std::vector<std::string> n;
    for (auto& p : v) n.push_back(p.nombre);
    std::sort(n.begin(), n.end());
    return n;
  });
}

// Replaces any stored download with a fixed update description and the given installer bytes.
void guardar(const shell::App& app, const Bytes& instalador) {
  app.estado<ActualizacionDescargada>()->valor.con([&](std::optional<DescargaGuardada>& d) {
    d = DescargaGuardada{actualizacion("0.1.71", "https://127.0.0.1:1/paquete", "firma"), instalador};
  });
}

// The phase of the combined update state, or nullopt when estado_actualizacion yields none.
std::optional<std::string> fase(const shell::App& app) {
  auto e = estado_actualizacion(*app.estado<ActualizacionDisponible>(), *app.estado<ActualizacionDescargada>(),
                                *app.estado<DescargaEnCurso>());
  if (!e) return std::nullopt;
  return e->fase;
}

bool bandera(const shell::App& app) { return app.estado<BanderaCierre>()->activa.load(); }

TEST(AplicarActualizacion, SinDescargaGuardadaNoDetieneNada) {
  auto app = crear_app("https://127.0.0.1:1/actualizaciones/latest.json");
  Dormido dormido;
  ASSERT_TRUE(dormido.vivo());
  listar(app, "main", dormido.pid());
  Registros registros{log::OBJETIVO};

  // Refused before any stop: nothing is logged, the closing flag stays clear, and the listed
  // record and its process are untouched.
  EXPECT_EQ(como_texto(correr(aplicar_actualizacion_descargada(app))), rechazo(SIN_DESCARGA));

  EXPECT_TRUE(registros.todos().empty());
  EXPECT_FALSE(bandera(app)) << "a stop began";
  EXPECT_EQ(nombres_listados(app), std::vector<std::string>{"main"});
  EXPECT_TRUE(dormido.vivo());
  EXPECT_TRUE(salidas(app).empty());
}

TEST(AplicarActualizacion, SinElEstadoRechazaConElErrorDelShell) {
  auto app = crear_app("https://127.0.0.1:1/actualizaciones/latest.json", {.estados_update = false});
  Registros registros{log::OBJETIVO};
  // With the update state not managed, the answer is the shell's own missing-state error for that
  // key and command name.
  EXPECT_EQ(como_texto(correr(aplicar_actualizacion_descargada(app))),
            rechazo(shell::AlmacenEstados::error_estado_ausente(CLAVE_ESTADO_DESCARGADA,
                                                                "aplicar_actualizacion_descargada")));
  EXPECT_TRUE(registros.todos().empty());
  EXPECT_FALSE(bandera(app));
}

// The real companions on the fixed ports 3210 and 3211, started and stopped
// by the code under test; whatever is left ends here, by pid.
class AplicarConCompaneros : public ::testing::Test {
 protected:
  void SetUp() override {
    // The ports are fixed, so another listener there would answer in place of the companions and
    // skew every check.
    for (uint16_t puerto : {PUERTO_WIDGETS, PUERTO_LOGIN})
      ASSERT_FALSE(pruebas::puerto_abierto(puerto))
          << "something else already listens on 127.0.0.1:" << puerto << "; these tests need that port";
    for (const auto& s : SIDECARS)
      ASSERT_TRUE(std::filesystem::exists(pruebas::carpeta_binarios() / s.script))
          << s.script << " is missing beside the test program: build the `companeros` target";
  }

  void TearDown() override {
    // Set first so the kills below happen during a close, which the supervisors neither restart
    // nor count as crashes.
    app_.estado<BanderaCierre>()->activa.store(true);
    for (uint32_t pid : pids_listados())
      if (pid != dormido_.pid()) ::kill(-static_cast<pid_t>(pid), SIGKILL);
    dormido_.terminar();
    // The supervisors remove their records; the one of `dormido_` only we do.
    (void)pruebas::esperar_hasta([&] { return pids_listados().size() <= 1; }, 10s);
    app_.estado<ListaSidecars>()->lista.con([](auto& v) { v.clear(); });
    // The companions must have let go of the fixed ports before the next test needs them.
    EXPECT_TRUE(pruebas::esperar_hasta(
        [] { return !pruebas::puerto_abierto(PUERTO_WIDGETS) && !pruebas::puerto_abierto(PUERTO_LOGIN); }));
  }

  std::vector<uint32_t> pids_listados() const {
    return app_.estado<ListaSidecars>()->lista.con([](std::vector<ProcesoSidecar>& v) {
      std::vector<uint32_t> pids;
      for (auto& p : v) pids.push_back(p.pid);
      return pids;
    });
  }

  // Where a record sits among what was logged; npos when it is not there.
  static size_t posicion(const std::vector<Registro>& registros, std::string_view mensaje) {
    for (size_t i = 0; i < registros.size(); ++i)
      if (registros[i].mensaje == mensaje) return i;
    return std::string::npos;
  }

  static bool servicios_arriba() {
    return pruebas::puerto_abierto(PUERTO_WIDGETS) && pruebas::puerto_abierto(PUERTO_LOGIN);
  }

  shell::App app_ = crear_app("https://127.0.0.1:1/actualizaciones/latest.json");
  Dormido dormido_;
};

TEST_F(AplicarConCompaneros, SiNoSeDetienenTodosLevantaLosServiciosYDevuelveLaDescarga) {
  // A record that nobody removes: the stop can never see the list empty.
  ASSERT_TRUE(dormido_.vivo());
  listar(app_, "nube", dormido_.pid());
  auto instalador = a_bytes("esto no es un instalador");
  guardar(app_, instalador);
  Registros registros{log::OBJETIVO};
  // Five tries 20 ms apart: the stop gives up after about 100 ms instead of waiting on a record
  // that never leaves.
  AjustesAplicar ajustes{.apagado = {.intentos_espera = 5, .pausa_espera = 20ms}};

  EXPECT_EQ(como_texto(correr(aplicar_actualizacion_descargada(app_, ajustes))), rechazo(SIN_CERRAR));

  auto todos = registros.todos();
  ASSERT_FALSE(todos.empty());
  EXPECT_EQ(todos[0].mensaje, CERRANDO);
  EXPECT_EQ(todos[0].nivel, Nivel::Info);
  EXPECT_EQ(registros.contar(SIN_LIBERAR), 1u);
  EXPECT_EQ(registros.contar(APLICANDO), 0u);
  // The services came back after the stop was given up, and before the answer.
  auto error = posicion(todos, SIN_LIBERAR);
  ASSERT_NE(error, std::string::npos);
  // The first main start after the error shows the services were raised again after the stop was
  // given up.
  auto arranque_main = std::find_if(todos.begin(), todos.end(),
                                    [](const Registro& r) { return r.mensaje.starts_with("Proceso main iniciado"); });
  ASSERT_NE(arranque_main, todos.end());
  EXPECT_GT(static_cast<size_t>(arranque_main - todos.begin()), error);
  EXPECT_TRUE(servicios_arriba());
  EXPECT_EQ(nombres_listados(app_), (std::vector<std::string>{"cuentas", "main", "nube"}));
  EXPECT_FALSE(bandera(app_));
  // The download is kept and the phase returns to descargada, so a retry needs no new download.
  ASSERT_TRUE(descargada(app_).has_value());
  EXPECT_EQ(descargada(app_)->instalador, instalador);
  EXPECT_EQ(fase(app_), std::optional<std::string>("descargada"));
  EXPECT_TRUE(salidas(app_).empty());

  // Once the stubborn process is gone the same bytes reach the installer,
  // without a new download.
  dormido_.terminar();
  app_.estado<ListaSidecars>()->lista.con([&](std::vector<ProcesoSidecar>& v) {
    // Removes only the handle-less nube record, the one listing dormido_; the restarted companions
    // keep theirs.
    std::erase_if(v, [](const ProcesoSidecar& p) { return p.nombre == "nube" && !p.hijo; });
  });
  EXPECT_EQ(como_texto(correr(aplicar_actualizacion_descargada(app_, ajustes))),
            rechazo(fallo_instalacion(FORMATO_INVALIDO)));
  // This time the stop succeeds and the installer is reached, where the bytes fail the format
  // check; the download stays stored.
  EXPECT_EQ(registros.contar(APLICANDO), 1u);
  ASSERT_TRUE(descargada(app_).has_value());
  EXPECT_EQ(descargada(app_)->instalador, instalador);
}

TEST_F(AplicarConCompaneros, UnPaqueteSinFormatoConocidoDejaTodoComoEstaba) {
  // Default settings start the real companions, whose three pids are kept for comparison.
  correr(iniciar_servicios(app_));
  ASSERT_TRUE(servicios_arriba());
  auto antes = pids_listados();
  ASSERT_EQ(antes.size(), 3u);
  auto instalador = a_bytes("PK? no: ni ejecutable, ni guion, ni zip");
  guardar(app_, instalador);
  Registros registros{log::OBJETIVO};

  EXPECT_EQ(como_texto(correr(aplicar_actualizacion_descargada(app_))), rechazo(fallo_instalacion(FORMATO_INVALIDO)));

  auto todos = registros.todos();
  EXPECT_EQ(registros.de_nivel(Nivel::Error), std::vector<std::string>{error_instalacion(FORMATO_INVALIDO)});
  auto cerrando = posicion(todos, CERRANDO), aplicando = posicion(todos, APLICANDO);
  ASSERT_NE(cerrando, std::string::npos);
  ASSERT_NE(aplicando, std::string::npos);
  EXPECT_LT(cerrando, aplicando);
  EXPECT_LT(aplicando, posicion(todos, error_instalacion(FORMATO_INVALIDO)));
  // The three that ran were stopped and three new ones answer.
  auto despues = pids_listados();
  EXPECT_EQ(despues.size(), 3u);
  // No old pid is listed any more, so the three listed now are new processes.
  for (uint32_t pid : antes) EXPECT_EQ(std::count(despues.begin(), despues.end(), pid), 0) << pid;
  EXPECT_TRUE(servicios_arriba());
  EXPECT_FALSE(bandera(app_));
  ASSERT_TRUE(descargada(app_).has_value());
  EXPECT_EQ(descargada(app_)->instalador, instalador);
  EXPECT_EQ(fase(app_), std::optional<std::string>("descargada"));
  EXPECT_TRUE(salidas(app_).empty());
}

// Whichever road installs first, the other is answered at once while the
// first still runs, with that road's own text: the companions are stopped
// once, and a stored download stays stored.
TEST_F(AplicarConCompaneros, UnaInstalacionALaVezPorCualquieraDeLosDosCaminos) {
  enum class Camino { Comando, Pagina };
  struct Caso {
    const char* nombre;
    Camino primero;
    std::string_view respuesta_segundo;
  } casos[] = {
      {"la pagina durante el comando", Camino::Comando, "an update install is already running"},
      {"el comando durante la pagina", Camino::Pagina, SIN_DESCARGA},
  };
  auto instalador = a_bytes("esto no es un instalador");
  // Starts one road and returns its future. The page road is wrapped in a coroutine that turns its
  // result into a command answer: an error as unexpected, success as "null".
  auto por = [&](Camino camino, const AjustesAplicar& ajustes) {
    if (camino == Camino::Comando) return pruebas::empezar(aplicar_actualizacion_descargada(app_, ajustes));
    return pruebas::empezar([](shell::App app, Bytes bytes, AjustesAplicar a) -> runtime::Tarea<RespuestaComando> {
      auto hecho = co_await instalar_desde_pagina(
          std::move(app), actualizacion("0.1.71", "https://127.0.0.1:1/paquete", "firma"), std::move(bytes), a);
      if (!hecho) co_return std::unexpected(hecho.error());
      co_return "null";
    }(app_, instalador, ajustes));
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    Dormido terco;
    ASSERT_TRUE(terco.vivo());
    // The first installation waits on a record that nobody removes until
    // the test does, so it is still stopping the companions meanwhile.
    listar(app_, "nube", terco.pid());
    guardar(app_, instalador);
    Registros registros{log::OBJETIVO};
    // 3000 tries of 20 ms allow about 60 s, far longer than starting the second road takes, so the
    // first stays in the stop until the stubborn record goes.
    AjustesAplicar ajustes{.apagado = {.intentos_espera = 3000, .pausa_espera = 20ms}};
    auto primero = por(c.primero, ajustes);
    // The second road starts only once the first has begun stopping the companions.
    ASSERT_TRUE(registros.esperar(CERRANDO));

    auto segundo = por(c.primero == Camino::Comando ? Camino::Pagina : Camino::Comando, ajustes);
    // Only a guard for a second one that waits: the first cannot end
    // before the test lets it.
    bool respondio = segundo.wait_for(60s) == std::future_status::ready;
    bool primero_seguia = primero.wait_for(0s) == std::future_status::timeout;
    // Read while the first still runs: the stored download is expected absent while the command
    // runs and present while the page runs.
    bool guardada = descargada(app_).has_value();
    size_t detenciones = registros.contar(CERRANDO);

    // Ends the stubborn process and removes its record, letting the first install leave the stop.
    terco.terminar();
    app_.estado<ListaSidecars>()->lista.con([&](std::vector<ProcesoSidecar>& v) {
      std::erase_if(v, [](const ProcesoSidecar& p) { return p.nombre == "nube" && !p.hijo; });
    });
    // Read only after the release, since the first cannot end before it.
    auto respuesta_segundo = segundo.get();
    auto respuesta_primero = primero.get();
    ASSERT_TRUE(respondio) << "the second one waited for the first";
    EXPECT_TRUE(primero_seguia) << "the first one ended before the second answered";
    EXPECT_EQ(como_texto(respuesta_segundo), rechazo(c.respuesta_segundo));
    EXPECT_EQ(detenciones, 1u);
    EXPECT_EQ(guardada, c.primero == Camino::Pagina) << "the second one touched the stored download";
    EXPECT_EQ(como_texto(respuesta_primero), rechazo(fallo_instalacion(FORMATO_INVALIDO)));
    EXPECT_EQ(registros.contar(CERRANDO), 1u);
    EXPECT_EQ(registros.contar(APLICANDO), 1u);
    EXPECT_TRUE(servicios_arriba());
    // Clears the stored download so the next case starts from its own guardar.
    app_.estado<ActualizacionDescargada>()->valor.con([](std::optional<DescargaGuardada>& d) { d.reset(); });
  }
}

// The installer's start ends the process, so the test runs it in a copy of
// this program and looks at how that copy ended.
constexpr const char* VARIABLE_HIJO = "TOLVENAR_PRUEBA_INSTALAR_EN";
// The full name of the test below, so the copy runs only that test.
constexpr const char* NOMBRE_PRUEBA_HIJO = "AplicarActualizacion.UnInstaladorRealTerminaElProcesoConCero";

// Runs only in the copy. It builds its own app, stores a shell script as the installer and applies
// it. Reaching the printf means the command answered instead of ending the process, and exit code
// 3 marks that case for the parent.
[[noreturn]] void instalar_como_hijo(const std::filesystem::path& carpeta) {
  auto app = shell::crear_app({"dev.kovaltis.tolvenar.prueba-instalar", "Tolvenar", std::nullopt});
  gestionar_estados_compartidos(app);
  app.gestionar<actualizador::Configuracion>();
  auto& conf = *app.estado<actualizador::Configuracion>();
  conf.version_actual = VERSION_ACTUAL;
  conf.modo_instalacion = "passive";
  conf.argumentos_programa = {"--uno", "dos tres"};
  // Writes a file the parent reads to learn that this hook ran before the process ended.
  conf.antes_de_salir = [carpeta] { pruebas::escribir_archivo(carpeta / "limpieza", "hecha"); };
  // It removes the temporary copy the updater made of it, and renames its
  // record into place so that the test never reads half a file.
  auto instalador = fmt::format(
      "#!/bin/sh\nprintf '%s\\n' \"$@\" > '{0}/argumentos.tmp'\nrm -f -- \"$0\"\n"
      "mv '{0}/argumentos.tmp' '{0}/argumentos'\n",
      carpeta.string());
  guardar(app, a_bytes(instalador));
  auto r = correr(aplicar_actualizacion_descargada(app, {.apagado = {.pausa_apagado = 10ms, .pausa_espera = 10ms}}));
  std::printf("RESPUESTA: %s\n", r ? r->c_str() : r.error().c_str());
  std::fflush(stdout);
  // _Exit ends the process at once without running destructors or atexit handlers.
  std::_Exit(3);
}

TEST(AplicarActualizacion, UnInstaladorRealTerminaElProcesoConCero) {
  // In the copy the variable is set and instalar_como_hijo does not return, so the rest runs only
  // in the parent.
  if (const char* carpeta = std::getenv(VARIABLE_HIJO)) instalar_como_hijo(carpeta);

  pruebas::CarpetaTemporal carpeta;
  auto salida = (carpeta.ruta() / "salida.txt").string();
  posix_spawn_file_actions_t acciones;
  posix_spawn_file_actions_init(&acciones);
  // Standard output goes to the file, and standard error is duplicated onto it, so every line the
  // copy writes lands in one place.
  posix_spawn_file_actions_addopen(&acciones, 1, salida.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&acciones, 1, 2);
  // The copy is this same test program, found through /proc/self/exe.
  std::string programa = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filtro = fmt::format("--gtest_filter={}", NOMBRE_PRUEBA_HIJO);
  char* argv[] = {programa.data(), filtro.data(), nullptr};
  std::vector<std::string> entorno_texto;
  // The copy inherits the whole environment plus the variable naming the folder.
  for (char** e = environ; *e; ++e) entorno_texto.emplace_back(*e);
  entorno_texto.push_back(fmt::format("{}={}", VARIABLE_HIJO, carpeta.ruta().string()));
  std::vector<char*> entorno;
  for (auto& e : entorno_texto) entorno.push_back(e.data());
  entorno.push_back(nullptr);
  pid_t hijo = -1;
  ASSERT_EQ(::posix_spawn(&hijo, programa.c_str(), &acciones, nullptr, argv, entorno.data()), 0);
  posix_spawn_file_actions_destroy(&acciones);

  int estado = 0;
  // Polled for up to 60 s. A copy that hangs is killed and reaped so it does not outlive the test.
  bool termino = pruebas::esperar_hasta([&] { return ::waitpid(hijo, &estado, WNOHANG) == hijo; }, 60s);
  if (!termino) {
    ::kill(hijo, SIGKILL);
    (void)::waitpid(hijo, &estado, 0);
  }
  auto lo_escrito = pruebas::leer_archivo(salida);
  ASSERT_TRUE(termino) << "the copy did not end:\n" << lo_escrito;
  ASSERT_TRUE(WIFEXITED(estado)) << lo_escrito;
  EXPECT_EQ(WEXITSTATUS(estado), 0) << lo_escrito;
  // A RESPUESTA line would mean the command answered instead of ending the process.
  EXPECT_EQ(lo_escrito.find("RESPUESTA:"), std::string::npos) << "the command answered:\n" << lo_escrito;
  EXPECT_NE(lo_escrito.find(CERRANDO), std::string::npos) << lo_escrito;
  EXPECT_NE(lo_escrito.find(APLICANDO), std::string::npos) << lo_escrito;
  EXPECT_EQ(pruebas::leer_archivo(carpeta.ruta() / "limpieza"), "hecha");
  // The installer outlives the copy; it leaves its arguments when it runs.
  ASSERT_TRUE(pruebas::esperar_hasta([&] { return std::filesystem::exists(carpeta.ruta() / "argumentos"); }))
      << lo_escrito;
  // Four fixed flags come first, then the program's own arguments, each on its own line as printf
  // writes them; "dos tres" stays one argument.
  EXPECT_EQ(pruebas::leer_archivo(carpeta.ruta() / "argumentos"), "/P\n/R\n/UPDATE\n/ARGS\n--uno\ndos tres\n");
}

}  // namespace
}  // namespace tolvenar

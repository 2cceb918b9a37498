/*
 * Tests the stop of the companion processes: `detener_sidecars` writes the shutdown line only to
 * `main`, probes port 3210 with a pause after each probe that connects, waits for the records to
 * leave the list, and forces what remains; `forzar_cierre_sidecars` kills each listed group. The
 * cases use the echo, grandchild and helper companions placed by the fixture, a test listener on
 * 3210 that counts the probes it accepted, and the log to see which lines each path writes.
 * `cerrar_app` is run too, to see that its exit code stays 0 when the stop fails.
 */
#include "sidecars/detener.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "apoyo/apoyo.h"
#include "sidecars/entorno_sidecars.h"
#include "app/salida/cerrar.h"
#include "sidecars/servicios.h"

namespace tolvenar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pruebas::esperar_hasta;
using pruebas::puerto_abierto;
using registro::Nivel;
using pruebas::Oyente;
using pruebas::OpcionesOyente;
using pruebas::correr;
using pruebas::empezar;

// Warn line written when the records outlast the wait and the forced stop begins.
constexpr std::string_view SIN_TERMINAR = "Los sidecars no terminaron a tiempo; se fuerza su cierre antes de continuar.";
// Error line written when the stop cannot confirm that every companion ended.
constexpr std::string_view SIN_CONFIRMAR = "No se confirmó el cierre de todos los sidecars; NSIS no se iniciará.";
// What the echo companion prints for the exact 11 bytes of the shutdown line.
constexpr std::string_view LINEA_RECIBIDA = R"(recibido "apagarTodo\n")";

// The echo companion's line as it reaches the log, prefixed with the companion's name.
std::string recibido_por(std::string_view nombre) { return fmt::format("[{}] {}", nombre, LINEA_RECIBIDA); }
std::string cerrado_en_la_parada(std::string_view nombre, uint32_t pid) {
  return fmt::format("Proceso {} (pid {}) terminó: Tolvenar se está cerrando.", nombre, pid);
}
// Warn line written for each group the forced stop kills.
std::string forzado(uint32_t pid) { return fmt::format("Se forzó el cierre del sidecar pid {} antes de actualizar.", pid); }

class DetenerSidecars : public pruebas::EntornoSidecars {
 protected:
  // Cases inside one test loop need a fresh app: the old companions are cleared, the ports checked
  // free, then the app built again.
  void nueva_app() {
    limpiar();
    exigir_puertos_libres();
    crear_app(recursos());
  }
};

TEST_F(DetenerSidecars, EscribeLaLineaExactaSoloAMainYEsperaQueSuPuertoCierre) {
  poner_companero("main.js", "eco.js");
  poner_companero("servidorCuentas.js", "eco.js");
  // `cuentas` listed first: only the record named `main` gets the line.
  uint32_t cuentas = iniciar_y_esperar("cuentas");
  uint32_t main = iniciar_y_esperar("main");
  // The stop probes this listener on 3210; `detener()` closes it and returns how many probes
  // connected.
  Oyente widgets(PUERTO_WIDGETS);

  // `empezar` runs the stop in the background, so the test can watch the log and then end the
  // probing.
  auto parada = empezar(detener_sidecars(app(), {.pausa_apagado = 20ms}));
  // The stop keeps probing while the port answers, so `main` has all the
  // time it needs to report what it got, and `cuentas` as long to show it
  // got nothing.
  ASSERT_TRUE(bitacora_.esperar(recibido_por("main")));
  // Closing the listener makes the next probe fail, which ends the probing.
  EXPECT_GE(widgets.detener(), 1);
  EXPECT_TRUE(parada.get());

  EXPECT_EQ(bitacora_.contar(recibido_por("main")), 1);
  EXPECT_EQ(bitacora_.contar_que_contienen("[cuentas] recibido"), 0);
  EXPECT_TRUE(bitacora_.de_nivel(Nivel::Warn).empty());
  EXPECT_TRUE(bitacora_.de_nivel(Nivel::Error).empty());
  // The closing flag is raised by the stop itself.
  EXPECT_TRUE(bandera());
  EXPECT_TRUE(nombres_listados().empty());
  // Ended by the stop, not counted as crashes.
  EXPECT_EQ(bitacora_.contar(cerrado_en_la_parada("main", main)), 1);
  EXPECT_EQ(bitacora_.contar(cerrado_en_la_parada("cuentas", cuentas)), 1);
  EXPECT_FALSE(pruebas::proceso_en_marcha(main));
  EXPECT_FALSE(pruebas::proceso_en_marcha(cuentas));
}

TEST_F(DetenerSidecars, SondeaElPuertoHastaQueUnaConexionFallaYLuegoMata) {
  enum class Puerto { Cerrado, CierraTrasUno, NuncaCierra };
  struct Caso {
    const char* nombre;
    const char* sidecar;
    Puerto puerto;
    AjustesApagado ajustes;
    int sondeos_conectados;
    std::chrono::milliseconds al_menos;                 // pauses that must have been slept
    std::optional<std::chrono::milliseconds> menos_de;  // pauses that must not have been
  };
  // Five probe scenarios; each gives the connected probe count and the time that must, or must
  // not, have been slept.
  const Caso casos[] = {
      {"3210 ya cerrado: un sondeo y ninguna pausa", "main", Puerto::Cerrado, {.pausa_apagado = 5s}, 0, 0ms, 4s},
      {"3210 cierra tras el primer sondeo: una pausa", "main", Puerto::CierraTrasUno, {.pausa_apagado = 300ms}, 1,
       300ms, std::nullopt},
      {"3210 nunca cierra: 73 sondeos con sus 73 pausas", "main", Puerto::NuncaCierra, {.pausa_apagado = 20ms}, 73,
       73 * 20ms, std::nullopt},
      {"3210 nunca cierra: el último sondeo también lleva su pausa", "main", Puerto::NuncaCierra,
       {.intentos_apagado = 2, .pausa_apagado = 300ms}, 2, 600ms, std::nullopt},
      {"sin main: no se escribe nada, pero se sondea y se mata", "cuentas", Puerto::CierraTrasUno,
       {.pausa_apagado = 300ms}, 1, 300ms, std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    ASSERT_NO_FATAL_FAILURE(nueva_app());
    // `main` runs as main.js; any other name is given servidorCuentas.js.
    std::string archivo = c.sidecar == std::string_view("main") ? "main.js" : "servidorCuentas.js";
    poner_companero(archivo, "eco.js");
    uint32_t pid = iniciar_y_esperar(c.sidecar);
    std::optional<Oyente> widgets;
    if (c.puerto != Puerto::Cerrado)
      widgets.emplace(PUERTO_WIDGETS, OpcionesOyente{.cerrar_tras = c.puerto == Puerto::CierraTrasUno ? 1 : 0});
    pruebas::Registros bitacora;

    auto inicio = std::chrono::steady_clock::now();
    EXPECT_TRUE(correr(detener_sidecars(app(), c.ajustes)));
    auto duracion = std::chrono::steady_clock::now() - inicio;

    // Without a listener no probe can connect, so 0 is expected.
    EXPECT_EQ(widgets ? widgets->detener() : 0, c.sondeos_conectados);
    EXPECT_GE(duracion, c.al_menos);
    if (c.menos_de) {
      EXPECT_LT(duracion, *c.menos_de);
    }
    // Exactly one closing line for the companion: it ended by the stop, once.
    EXPECT_EQ(bitacora.contar(cerrado_en_la_parada(c.sidecar, pid)), 1);
    EXPECT_FALSE(pruebas::proceso_en_marcha(pid));
    EXPECT_TRUE(bitacora.de_nivel(Nivel::Warn).empty());
    // A companion other than `main` must not receive the shutdown line.
    if (c.sidecar != std::string_view("main")) {
      EXPECT_EQ(bitacora.contar_que_contienen("recibido"), 0);
    }
  }
}

// The grandchild shares the group and the pipes of `main`: the kill ends
// `main`, its group goes with it, and the record leaves at once, without
// the forced stop.
TEST_F(DetenerSidecars, UnNietoQueRetieneLosTubosNoDemoraLaParadaYSeVaConSuGrupo) {
  poner_companero("main.js", "nieto.js");
  // Waits for the log line that starts "nieto ", which carries the grandchild's pid.
  uint32_t main = iniciar_y_esperar("main", "nieto ");
  auto aviso = bitacora_.primero_con_prefijo("[main] nieto ");
  ASSERT_TRUE(aviso.has_value());
  // The pid follows the prefix: "[main] nieto 4242" gives 4242.
  uint32_t nieto = static_cast<uint32_t>(std::stoul(aviso->substr(std::string_view("[main] nieto ").size())));
  seguir_pid(nieto);
  ASSERT_TRUE(pruebas::proceso_en_marcha(nieto));

  // The wait is 10 × 50ms = 500ms, enough only if the record leaves as soon as `main` dies.
  EXPECT_TRUE(correr(detener_sidecars(app(), {.intentos_espera = 10, .pausa_espera = 50ms})));

  // No Warn line means the forced stop was never reached.
  EXPECT_TRUE(bitacora_.de_nivel(Nivel::Warn).empty());
  EXPECT_TRUE(bitacora_.de_nivel(Nivel::Error).empty());
  EXPECT_EQ(bitacora_.contar(cerrado_en_la_parada("main", main)), 1);
  EXPECT_TRUE(nombres_listados().empty());
  EXPECT_FALSE(pruebas::proceso_en_marcha(main));
  EXPECT_TRUE(esperar_hasta([&] { return !pruebas::proceso_en_marcha(nieto); }));
}

// A helper of its own session keeps the pipes of `main` open for ten
// minutes; the crash must be seen, logged and restarted all the same.
TEST_F(DetenerSidecars, UnaCaidaSeVeAunqueUnAyudanteRetengaLosTubos) {
  poner_companero("main.js", "ayudante_tenaz.js");
  uint32_t main = iniciar_y_esperar("main");
  auto aviso = bitacora_.primero_con_prefijo("[main] ayudante ");
  ASSERT_TRUE(aviso.has_value());
  auto ayudante = static_cast<pid_t>(std::stol(aviso->substr(std::string_view("[main] ayudante ").size())));
  // Kills the helper on every way out of the test, including a failed ASSERT.
  struct Fin {
    pid_t pid;
    ~Fin() { ::kill(pid, SIGKILL); }
  } fin_ayudante{ayudante};

  // The crash is logged with its exit code even though the helper still holds the pipes.
  EXPECT_TRUE(bitacora_.esperar(fmt::format("El proceso main (pid {}) terminó solo (código Some(3)).", main), 1, 20s));
  EXPECT_TRUE(bitacora_.esperar("Se vuelve a iniciar el proceso main.", 1, 20s));
  ASSERT_TRUE(pruebas::proceso_en_marcha(static_cast<uint32_t>(ayudante))) << "the helper was meant to outlive the crash";
  // The restart is a new child of its own.
  EXPECT_TRUE(esperar_hasta([&] { auto p = pid_de("main"); return p && *p != main; }, 20s));
  if (auto nuevo = pid_de("main")) seguir_pid(*nuevo);
  std::vector<pid_t> ayudantes;
  // Rescans the whole log each time, so the helper pids come in the order they were logged; 16 is
  // the length of "[main] ayudante ".
  auto leer_ayudantes = [&] {
    ayudantes.clear();
    for (const auto& r : bitacora_.todos())
      if (auto p = r.mensaje.find("[main] ayudante "); p != std::string::npos) ayudantes.push_back(std::stoi(r.mensaje.substr(p + 16)));
    return ayudantes.size() >= 2;
  };
  ASSERT_TRUE(esperar_hasta(leer_ayudantes, 20s)) << "the restarted main did not start its helper";
  // The restarted child's own helper is of a live sidecar: the stop ends it.
  EXPECT_TRUE(correr(detener_sidecars(app(), {.intentos_espera = 10, .pausa_espera = 50ms})));
  // Index 1 is the helper of the restarted `main`, the only one that belongs to a live companion.
  ASSERT_EQ(ayudantes.size(), 2u);
  EXPECT_TRUE(esperar_hasta([&] { return !pruebas::proceso_en_marcha(static_cast<uint32_t>(ayudantes[1])); }));
  ::kill(ayudantes[1], SIGKILL);
}

TEST_F(DetenerSidecars, UnRegistroQueNadieQuitaAgotaLasDosEsperasYRespondeFalso) {
  // Its supervisor is gone: the end of the child never removes the record.
  uint32_t pid = listar_sin_supervisor("nube", "eco.js", true);
  ASSERT_TRUE(esperar_hasta([&] { return pruebas::proceso_en_marcha(pid); }));
  // 25 × 40ms = 1 second for each of the two waits.
  AjustesApagado cortos{.intentos_espera = 25, .pausa_espera = 40ms};

  EXPECT_FALSE(correr(detener_sidecars(app(), cortos)));

  // The kill took the handle and ended the child, so the forced stop found
  // no group left: only its Debug line, which the Info level drops.
  EXPECT_EQ(bitacora_.de_nivel(Nivel::Warn), std::vector<std::string>{std::string(SIN_TERMINAR)});
  EXPECT_EQ(bitacora_.de_nivel(Nivel::Error), std::vector<std::string>{std::string(SIN_CONFIRMAR)});
  EXPECT_EQ(bitacora_.contar_que_contienen("ya había terminado"), 0);
  // The record stays listed, since nothing removes it, while its child is gone.
  EXPECT_EQ(nombres_listados(), std::vector<std::string>{"nube"});
  EXPECT_FALSE(con_hijo("nube"));
  EXPECT_FALSE(pruebas::proceso_en_marcha(pid));

  // The shutdown task exits with 0 all the same.
  correr(cerrar_app(app(), cortos));
  EXPECT_EQ(salidas(), std::vector<int>{0});
  // Two unconfirmed lines: one from the stop above and one from the stop inside `cerrar_app`.
  EXPECT_EQ(bitacora_.contar(SIN_CONFIRMAR), 2);
}

TEST_F(DetenerSidecars, DosParadasSolapadas) {
  enum class Segunda { AntesDeLasMuertes, TrasLasMuertes };
  struct Caso {
    const char* nombre;
    const char* companero;
    Segunda segunda;
    int lineas_recibidas;
    int forzadas;
  };
  const Caso casos[] = {
      {"la segunda llega antes de las muertes: escribe la línea otra vez", "eco.js", Segunda::AntesDeLasMuertes, 2, 0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    ASSERT_NO_FATAL_FAILURE(nueva_app());
    poner_companero("main.js", c.companero);
    // The marker awaited before the stop depends on the companion the case uses.
    uint32_t main = iniciar_y_esperar("main", c.segunda == Segunda::TrasLasMuertes ? "nieto " : "listo");
    Oyente widgets(PUERTO_WIDGETS);
    pruebas::Registros bitacora;

    // The first stop waits 20 × 50ms = 1 second for the records to leave.
    auto primera = empezar(cerrar_app(app(), {.pausa_apagado = 20ms, .intentos_espera = 20, .pausa_espera = 50ms}));
    ASSERT_TRUE(bitacora.esperar(recibido_por("main")));
    if (c.segunda == Segunda::TrasLasMuertes) {
      (void)widgets.detener();
      ASSERT_TRUE(esperar_hasta([&] { return !con_hijo("main"); }));
      ASSERT_TRUE(pid_de("main").has_value()) << "the record should still be listed";
    }
    // A long wait: it outlasts the first stop's forced stop.
    auto segunda = empezar(cerrar_app(app(), {.pausa_apagado = 20ms, .intentos_espera = 200, .pausa_espera = 50ms}));
    if (c.segunda == Segunda::AntesDeLasMuertes) {
      // The second stop writes the line again while `main` still lives, so `main` has now logged
      // it twice.
      ASSERT_TRUE(bitacora.esperar(recibido_por("main"), 2));
      (void)widgets.detener();
    }
    primera.get();
    segunda.get();

    // Both shutdown tasks end with exit code 0.
    EXPECT_EQ(salidas(), (std::vector<int>{0, 0}));
    EXPECT_EQ(bitacora.contar(recibido_por("main")), c.lineas_recibidas);
    EXPECT_EQ(bitacora.contar(SIN_TERMINAR), c.forzadas);
    EXPECT_EQ(bitacora.contar(forzado(main)), c.forzadas);
    // One kill of `main`, by whichever stop took its handle first.
    EXPECT_EQ(bitacora.contar_que_contienen("No se pudo cerrar"), 0);
    EXPECT_EQ(bitacora.contar(cerrado_en_la_parada("main", main)), 1);
    EXPECT_TRUE(bitacora.de_nivel(Nivel::Error).empty());
    EXPECT_TRUE(nombres_listados().empty());
    EXPECT_FALSE(pruebas::proceso_en_marcha(main));
  }
}

TEST_F(DetenerSidecars, SinEstadosGestionadosNoHayNadaQueEsperar) {
  // An app built without the sidecar states, with nothing listed and no flag to raise.
  auto sin_estados = shell::crear_app({std::string(IDENTIFICADOR), "Tolvenar", recursos()});
  EXPECT_TRUE(sin_sidecars(sin_estados));
  // With nothing to wait for, a single 1ms wait is enough and the stop answers true.
  EXPECT_TRUE(correr(detener_sidecars(sin_estados, {.intentos_espera = 1, .pausa_espera = 1ms})));
  EXPECT_TRUE(bitacora_.de_nivel(Nivel::Warn).empty());
}

class ForzarCierreSidecars : public DetenerSidecars {};

TEST_F(ForzarCierreSidecars, TresDesenlacesDelKill) {
  enum class Grupo { Vivo, YaTerminado, SinHerramienta };
  struct Caso {
    const char* nombre;
    Grupo grupo;
  };
  const Caso casos[] = {
      {"grupos vivos: se fuerzan, en el orden de la lista", Grupo::Vivo},
      {"un pid que ya terminó: solo la línea Debug, que Info no escribe", Grupo::YaTerminado},
      {"la herramienta no arranca", Grupo::SinHerramienta},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    ASSERT_NO_FATAL_FAILURE(nueva_app());
    // Records without a handle are forced too.
    uint32_t uno = listar_sin_supervisor("cuentas", "eco.js", false);
    uint32_t otro = listar_sin_supervisor("nube", "eco.js", false);
    ASSERT_TRUE(esperar_hasta([&] { return pruebas::proceso_en_marcha(uno) && pruebas::proceso_en_marcha(otro); }));
    std::vector<std::string> avisos;
    std::optional<std::string> path;
    pruebas::CarpetaTemporal vacia;
    if (c.grupo == Grupo::YaTerminado) {
      for (uint32_t pid : {uno, otro}) ::kill(static_cast<pid_t>(pid), SIGKILL);
      ASSERT_TRUE(esperar_hasta([&] { return !pruebas::proceso_en_marcha(uno) && !pruebas::proceso_en_marcha(otro); }));
      // Reaped by the facility: neither group exists any more.
      ASSERT_TRUE(esperar_hasta([&] { return ::kill(-static_cast<pid_t>(uno), 0) != 0 && ::kill(-static_cast<pid_t>(otro), 0) != 0; }));
    } else if (c.grupo == Grupo::Vivo) {
      // One Warn per group, in the order the records were listed.
      avisos = {forzado(uno), forzado(otro)};
    } else {
      path = std::getenv("PATH");
      ::setenv("PATH", vacia.ruta().c_str(), 1);
      for (uint32_t pid : {uno, otro})
        avisos.push_back(fmt::format("No se pudo forzar el cierre del sidecar pid {}: {}", pid, std::strerror(ENOENT)));
    }
    pruebas::Registros bitacora;

    forzar_cierre_sidecars(app());

    // PATH is restored right after the call, before any check, so later cases find the tool again.
    if (path) ::setenv("PATH", path->c_str(), 1);
    EXPECT_EQ(bitacora.de_nivel(Nivel::Warn), avisos);
    // No Debug line either: the Info level drops it in the already-ended case.
    EXPECT_TRUE(bitacora.de_nivel(Nivel::Debug).empty());
    EXPECT_EQ(bitacora.contar_que_contienen("ya había terminado"), 0);
    // Only when the tool could not start do the companions survive.
    bool deben_quedar = c.grupo == Grupo::SinHerramienta;
    if (deben_quedar) {
      EXPECT_TRUE(pruebas::proceso_en_marcha(uno) && pruebas::proceso_en_marcha(otro));
    } else {
      EXPECT_TRUE(esperar_hasta([&] { return !pruebas::proceso_en_marcha(uno) && !pruebas::proceso_en_marcha(otro); }));
    }
    // Nothing removes these records but the test.
    EXPECT_EQ(nombres_listados(), (std::vector<std::string>{"cuentas", "nube"}));
  }
}

TEST_F(DetenerSidecars, CompanerosRealesArrancanYObedecenLaLineaDeApagado) {
  // The real scripts must sit beside the test program before the app is built.
  for (const auto& sidecar : SIDECARS)
    ASSERT_TRUE(fs::exists(pruebas::carpeta_binarios() / sidecar.script))
        << sidecar.script << " is missing beside the test program: build the `companeros` target";
  crear_app(std::nullopt);  // the resource folder is the program's own

  // Starts every service, which lists `main`, `cuentas` and `nube` in that order.
  correr(iniciar_servicios(app()));
  EXPECT_TRUE(bitacora_.de_nivel(Nivel::Error).empty());
  EXPECT_TRUE(puerto_abierto(PUERTO_WIDGETS));
  EXPECT_TRUE(puerto_abierto(PUERTO_LOGIN));
  auto pids = pids_listados();
  ASSERT_EQ(nombres_listados(), (std::vector<std::string>{"main", "cuentas", "nube"}));
  // Each pid is followed so it can be checked after the stop.
  for (uint32_t pid : pids) seguir_pid(pid);

  auto inicio = std::chrono::steady_clock::now();
  EXPECT_TRUE(correr(detener_sidecars(app())));
  auto duracion = std::chrono::steady_clock::now() - inicio;

  // A `main` that ignored the line would have kept 3210 open through every
  // probe and pause.
  EXPECT_LT(duracion, INTENTOS_APAGADO * PAUSA_APAGADO);
  EXPECT_TRUE(bitacora_.de_nivel(Nivel::Warn).empty());
  EXPECT_TRUE(bitacora_.de_nivel(Nivel::Error).empty());
  EXPECT_TRUE(nombres_listados().empty());
  // Every pid listed before the stop has ended.
  for (uint32_t pid : pids) EXPECT_FALSE(pruebas::proceso_en_marcha(pid)) << pid;
  EXPECT_FALSE(puerto_abierto(PUERTO_WIDGETS));
  EXPECT_FALSE(puerto_abierto(PUERTO_LOGIN));
}

}  // namespace
}  // namespace tolvenar

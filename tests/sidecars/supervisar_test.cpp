/*
 * Tests the supervision of sidecars in two parts. The pure helpers are driven directly:
 * permitir_reinicio with chosen instants, quitar_sidecar_por_pid on a plain list and
 * texto_de_linea on raw bytes. Then real node children are started through iniciar_sidecar with
 * short restart pauses. The log, the listed records and the crash history are read to check output
 * logging, restart and rejection per name, exits during a close, missing state and a failed
 * restart. The fixture shares one resource folder, one log capture and one app, and
 * limpiar_sidecars stops what is left in TearDown.
 */
#include "sidecars/supervisar.h"

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "apoyo/apoyo.h"
#include "platform/procesos/eventos_prueba.h"
#include "sidecars/entorno_sidecars.h"
#include "sidecars/iniciar.h"

namespace tolvenar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pruebas::CarpetaTemporal;
using pruebas::Registros;
using registro::Nivel;

// ---- permitir_reinicio, driven with instants ----

TEST(PermitirReinicio, CincoEnLaVentanaSeAdmitenYElSextoNoSeRegistra) {
  Instante t0{};
  std::vector<Instante> caidas;
  // Five crashes one second apart are all admitted. The sixth, at 119 s, is still within 120 s of
  // the first, so the window already holds five and it is rejected.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(permitir_reinicio(caidas, t0 + std::chrono::seconds(i))) << i;
  EXPECT_FALSE(permitir_reinicio(caidas, t0 + 119s));
  ASSERT_EQ(caidas.size(), 5u);
  EXPECT_EQ(caidas.back(), t0 + 4s) << "la caída rechazada no se anota";
}

// With four crashes 20 to 50 s old, the oldest decides. At 119.9 s it still counts, so five are in
// the window and the new crash is rejected. At exactly 120.0 s it is dropped, four remain, and the
// new crash is admitted and appended.
TEST(PermitirReinicio, UnaCaidaDe120SegundosOMasDejaDeContar) {
  struct Caso {
    const char* nombre;
    std::chrono::milliseconds edad_mas_vieja;
    bool admitida;
  };
  const Caso casos[] = {
      {"119,9 s sigue contando", 119'900ms, false},
      {"120,0 s ya no cuenta", 120'000ms, true},
      {"mucho más vieja", 3'600'000ms, true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    Instante ahora = Instante{} + 10h;
    std::vector<Instante> caidas{ahora - c.edad_mas_vieja, ahora - 50s, ahora - 40s, ahora - 30s, ahora - 20s};
    auto previas = caidas;
    EXPECT_EQ(permitir_reinicio(caidas, ahora), c.admitida);
    std::vector<Instante> esperadas = previas;
    // On admission the oldest leaves the front and ahora goes to the back. On rejection nothing
    // was old enough to drop, so the list stays as it was.
    if (c.admitida) {
      esperadas.erase(esperadas.begin());
      esperadas.push_back(ahora);
    }
    EXPECT_EQ(caidas, esperadas) << "se quitan solo las viejas, en orden, y se anota la admitida";
  }
}

TEST(PermitirReinicio, QuitaLasViejasAunqueLaCaidaSeRechace) {
  Instante ahora = Instante{} + 1h;
  // The 500 s entry falls outside the window and is pruned, yet the five crashes of the last five
  // seconds still fill it, so this crash is rejected.
  std::vector<Instante> caidas{ahora - 500s, ahora - 5s, ahora - 4s, ahora - 3s, ahora - 2s, ahora - 1s};
  EXPECT_FALSE(permitir_reinicio(caidas, ahora));
  EXPECT_EQ(caidas, (std::vector<Instante>{ahora - 5s, ahora - 4s, ahora - 3s, ahora - 2s, ahora - 1s}));
}

// ---- quitar_sidecar_por_pid ----

TEST(QuitarSidecarPorPid, QuitaCadaRegistroDeEsePidYConservaElOrden) {
  std::vector<ProcesoSidecar> lista;
  // Pid 10 appears twice to show that every record with that pid goes, not only the first; pid 99
  // matches nothing and leaves the list unchanged.
  for (auto [nombre, pid] : {std::pair{"main", 10u}, {"cuentas", 20u}, {"main", 10u}, {"nube", 30u}})
    lista.push_back(ProcesoSidecar{nombre, std::nullopt, pid});
  quitar_sidecar_por_pid(lista, 10);
  ASSERT_EQ(lista.size(), 2u);
  EXPECT_EQ(lista[0].nombre, "cuentas");
  EXPECT_EQ(lista[1].nombre, "nube");
  quitar_sidecar_por_pid(lista, 99);
  EXPECT_EQ(lista.size(), 2u);
}

TEST(QuitarSidecarPorPid, ElRegistroQuitadoCierraLaEntradaDelHijo) {
  // The child waits on its standard input and exits with code 0 once that input ends, so it can
  // only finish here if removing the record closes the input.
  auto generado = procesos::generar(pruebas::comando_node("process.stdin.resume(); process.stdin.on('end', () => {});"));
  ASSERT_TRUE(generado.has_value()) << generado.error();
  uint32_t pid = generado->hijo.pid();
  std::vector<ProcesoSidecar> lista;
  // The record now holds the only child handle, and dropping it is what must close the child's
  // input.
  lista.push_back(ProcesoSidecar{"nube", std::move(generado->hijo), pid});
  quitar_sidecar_por_pid(lista, pid);
  auto r = pruebas::recolectar(*generado->eventos, 20s);
  // Killed only when it did not finish, so a failed check leaves no process behind.
  if (!r.fin) ::kill(static_cast<pid_t>(pid), SIGKILL);
  ASSERT_TRUE(r.fin.has_value()) << "el hijo no vio cerrarse su entrada";
  EXPECT_EQ(r.fin->codigo, 0);
}

// ---- texto_de_linea ----

TEST(TextoDeLinea, DecodificaConReemplazoYQuitaSoloLosBlancosFinales) {
  struct Caso {
    const char* nombre;
    std::string bytes;
    std::string texto;
  };
  // Invalid bytes become U+FFFD. A cut sequence gives one replacement. Bytes that never form a
  // valid sequence (C0 AF, surrogates, code points past U+10FFFF, overlong forms) give one per
  // byte. Only trailing whitespace is cut, including U+00A0 and U+3000; U+200B and a trailing
  // U+FFFD are not whitespace and stay.
  const Caso casos[] = {
      {"crlf", "hola\r\n", "hola"},
      {"linea vacia", "\n", ""},
      {"blancos al principio quedan", "   con blancos \t\r\n", "   con blancos"},
      {"solo cr", "hola\r", "hola"},
      {"sin terminador", "hola", "hola"},
      {"byte invalido", "a\xff" "b\n", "a\uFFFD" "b"},
      {"secuencia cortada: un reemplazo", "a\xE2\x82\n", "a\uFFFD"},
      {"nunca valido: uno por byte", "\xC0\xAF", "\uFFFD\uFFFD"},
      {"sustituto", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"mas alla de U+10FFFF", "\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"forma larga", "\xE0\x80\x80", "\uFFFD\uFFFD\uFFFD"},
      {"validos intactos", "ñandú \xF0\x9F\x98\x80\n", "ñandú \xF0\x9F\x98\x80"},
      {"espacio duro final", "a\u00A0", "a"},
      {"espacio ideografico final", "a\u3000\n", "a"},
      {"espacio de ancho cero no es blanco", "a\u200B", "a\u200B"},
      {"blanco unicode al principio queda", "\u3000a", "\u3000a"},
      {"reemplazo final no es blanco", "a \xff", "a \uFFFD"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(texto_de_linea(c.bytes), c.texto);
  }
}

// ---- the task, with real children ----

// Short pauses so the crash paths run in well under a second; the window
// and the limit keep the program's values.
const TiemposSupervision RAPIDOS{.espera_reinicio = 20ms};

class SupervisarSidecar : public ::testing::Test {
 protected:
  void TearDown() override { pruebas::limpiar_sidecars(app, registros, 400ms); }
  // The app's resource folder is recursos, so a script written here replaces the one
  // iniciar_sidecar runs.
  void escribir_script(std::string_view archivo, const std::string& contenido) {
    pruebas::escribir_archivo(recursos.ruta() / archivo, contenido);
  }
  // Matches the name anywhere in the message, which covers both the sidecar's own output lines and
  // the supervisor's lines about it.
  [[nodiscard]] std::vector<std::string> mensajes_de(std::string_view nombre) const {
    std::vector<std::string> m;
    for (auto& texto : registros.mensajes())
      if (texto.find(nombre) != std::string::npos) m.push_back(texto);
    return m;
  }
  // Takes the child handle out of the listed record and kills it.
  void matar_listado(std::string_view nombre) {
    // The handle is moved out and reset while the list is held, so the record stays listed with no
    // handle. An ASSERT inside the lambda returns only from the lambda.
    app.estado<ListaSidecars>()->lista.con([&](auto& v) {
      for (auto& p : v)
        if (p.nombre == nombre && p.hijo) {
          auto hijo = std::move(*p.hijo);
          p.hijo.reset();
          ASSERT_TRUE(hijo.matar().has_value());
        }
    });
  }

  // Declared before app, so the folder exists when app is built with it as its resource root;
  // registros also precedes app and so captures its lines.
  CarpetaTemporal recursos;
  Registros registros{log::OBJETIVO};
  shell::App app = pruebas::crear_app_de_prueba({.recursos = recursos.ruta()});
};

TEST_F(SupervisarSidecar, CadaLineaDeSalidaOErrorSeRegistraEnOrden) {
  // Has to equal the 20000 in the script's loop, which does not read this constant.
  constexpr int NUMERADAS = 20'000;
  escribir_script("sincronizadorNube.js", R"(
    process.stdout.write('hola\r\n');
    process.stdout.write('\n');
    process.stdout.write('   con blancos \t\n');
    process.stderr.write(Buffer.from([0x61, 0xff, 0x62, 0x0a]));
    let bloque = '';
    for (let i = 0; i < 20000; i++) bloque += 'n ' + i + '\n';
    process.stdout.write(bloque);
    process.stdout.write('fin\n');
    process.stdin.resume();
    process.stdin.on('end', () => process.exit(0));
  )");
  ASSERT_TRUE(iniciar_sidecar(app, "nube", RAPIDOS));
  // Waits for the last stdout line, which the script writes after all numbered lines.
  ASSERT_TRUE(registros.esperar("[nube] fin", 1, 60s));
  std::vector<std::string> salida;
  for (auto& r : registros.todos()) {
    if (!r.mensaje.starts_with("[nube]")) continue;
    EXPECT_EQ(r.nivel, Nivel::Info);
    // The stderr line comes on its own stream, so its place among stdout lines is not fixed; it is
    // set aside and checked only by count.
    if (r.mensaje != "[nube] a\uFFFD" "b") salida.push_back(r.mensaje);
  }
  EXPECT_EQ(registros.contar(Nivel::Info, "[nube] a\uFFFD" "b"), 1u) << "la línea de error, decodificada";
  // The numbered lines plus hola, the empty line, the blank-led line and fin.
  ASSERT_EQ(salida.size(), static_cast<size_t>(NUMERADAS) + 4);
  EXPECT_EQ(salida[0], "[nube] hola");
  // An empty output line still logs the prefix with its space.
  EXPECT_EQ(salida[1], "[nube] ");
  EXPECT_EQ(salida[2], "[nube]    con blancos");
  bool en_orden = true;
  // Folded into one flag so a broken order yields one failure instead of thousands.
  for (size_t i = 0; i < NUMERADAS; ++i) en_orden = en_orden && salida[3 + i] == fmt::format("[nube] n {}", i);
  EXPECT_TRUE(en_orden) << "se perdió o desordenó una línea numerada";
  EXPECT_EQ(salida.back(), "[nube] fin");
}

TEST_F(SupervisarSidecar, CincoCaidasSeReinicianYLaSextaSeRechaza) {
  escribir_script("servidorCuentas.js", pruebas::script_que_cae(1000));
  ASSERT_TRUE(iniciar_sidecar(app, "cuentas", RAPIDOS));
  const std::string rechazo =
      "El proceso cuentas se cayó 5 veces en 120 s: no se reinicia más. Cerrá y volvé a abrir Tolvenar.";
  ASSERT_TRUE(registros.esperar(rechazo));
  std::this_thread::sleep_for(300ms);  // time enough for a restart that must not come

  auto pids = pruebas::pids_iniciados(registros, "cuentas");
  // The first start and five restarts; the sixth crash is rejected.
  ASSERT_EQ(pids.size(), 6u);
  std::vector<std::string> esperados;
  for (size_t i = 0; i < pids.size(); ++i) {
    esperados.push_back(fmt::format("Proceso cuentas iniciado (pid {}).", pids[i]));
    esperados.push_back(fmt::format("El proceso cuentas (pid {}) terminó solo (código Some(3)).", pids[i]));
    // For each start the log holds the start, the exit, and then the restart notice, or after the
    // sixth the rejection.
    esperados.push_back(i < 5 ? "Se vuelve a iniciar el proceso cuentas." : rechazo);
  }
  EXPECT_EQ(mensajes_de("cuentas"), esperados);
  EXPECT_EQ(registros.contar(Nivel::Error, rechazo), 1u);
  EXPECT_TRUE(pruebas::listados(app).empty()) << "cuentas queda abajo";
  auto historial = app.estado<HistorialCaidas>()->caidas.con([](auto& m) { return m["cuentas"]; });
  // Five, not six: the rejected crash is not recorded.
  EXPECT_EQ(historial.size(), 5u);
}

TEST_F(SupervisarSidecar, LosHistorialesSonPorNombre) {
  auto ahora = std::chrono::steady_clock::now();
  // main's history already holds five crashes at the present instant, so its first real crash is
  // rejected. nube, whose history is empty, restarts.
  app.estado<HistorialCaidas>()->caidas.con([&](auto& m) { m[SIDECARS[0].nombre] = std::vector<Instante>(5, ahora); });
  escribir_script("main.js", pruebas::script_que_cae(1));
  escribir_script("sincronizadorNube.js", pruebas::script_que_cae(1));
  ASSERT_TRUE(iniciar_sidecar(app, "main", RAPIDOS));
  ASSERT_TRUE(iniciar_sidecar(app, "nube", RAPIDOS));

  ASSERT_TRUE(registros.esperar(
      "El proceso main se cayó 5 veces en 120 s: no se reinicia más. Cerrá y volvé a abrir Tolvenar."));
  ASSERT_TRUE(registros.esperar("[nube] arriba")) << "nube se reinicia: las caídas de main no cuentan";
  EXPECT_EQ(registros.contar("Se vuelve a iniciar el proceso main."), 0u);
  EXPECT_EQ(registros.contar("Se vuelve a iniciar el proceso nube."), 1u);
  EXPECT_EQ(pruebas::listados(app).size(), 1u);
}

TEST_F(SupervisarSidecar, UnHijoMatadoSinCierreEsUnaCaidaSinCodigo) {
  escribir_script("sincronizadorNube.js", pruebas::script_que_cae(0));
  ASSERT_TRUE(iniciar_sidecar(app, "nube", RAPIDOS));
  ASSERT_TRUE(registros.esperar("[nube] arriba"));
  auto pid = pruebas::pids_iniciados(registros, "nube").at(0);
  // The child is killed without a close, so its exit carries no code and still counts as a crash.
  // The second arriba shows the restart.
  matar_listado("nube");
  ASSERT_TRUE(registros.esperar("[nube] arriba", 2)) << "se reinicia";
  EXPECT_EQ(registros.contar(Nivel::Error, fmt::format("El proceso nube (pid {}) terminó solo (código None).", pid)),
            1u);
  EXPECT_EQ(pruebas::pids_iniciados(registros, "nube").size(), 2u);
}

TEST_F(SupervisarSidecar, UnFinDuranteUnCierreNoCuentaNiReinicia) {
  struct Caso {
    const char* nombre;
    bool bandera_gestionada;
  };
  for (const Caso& c : {Caso{"bandera activa", true}, Caso{"sin bandera gestionada", false}}) {
    SCOPED_TRACE(c.nombre);
    Registros propios{log::OBJETIVO};
    auto otra = pruebas::crear_app_de_prueba({.recursos = recursos.ruta(), .con_bandera = c.bandera_gestionada});
    escribir_script("sincronizadorNube.js", pruebas::script_que_cae(0));
    ASSERT_TRUE(iniciar_sidecar(otra, "nube", RAPIDOS));
    ASSERT_TRUE(propios.esperar("[nube] arriba"));
    // With no managed flag, estado yields nothing and nothing is stored, yet the same close
    // message is expected as when the flag is set.
    if (auto bandera = otra.estado<BanderaCierre>()) bandera->activa.store(true);
    auto pid = pruebas::pids_iniciados(propios, "nube").at(0);
    // Killed through the listed handle, which stays in the record.
    otra.estado<ListaSidecars>()->lista.con([](auto& v) { ASSERT_TRUE(v.at(0).hijo->matar().has_value()); });

    auto cierre = fmt::format("Proceso nube (pid {}) terminó: Tolvenar se está cerrando.", pid);
    ASSERT_TRUE(propios.esperar(cierre));
    // Time for a restart that must not come.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(propios.contar(Nivel::Info, cierre), 1u);
    EXPECT_EQ(propios.contar_con_prefijo("El proceso"), 0u) << "no cuenta como caída";
    EXPECT_EQ(pruebas::pids_iniciados(propios, "nube").size(), 1u) << "no se reinicia";
    EXPECT_TRUE(pruebas::listados(otra).empty()) << "el registro se quita igual";
    EXPECT_TRUE(otra.estado<HistorialCaidas>()->caidas.con([](auto& m) { return m.empty(); }));
    // TearDown cleans only app, so this second app is cleaned here.
    pruebas::limpiar_sidecars(otra, propios);
  }
}

TEST_F(SupervisarSidecar, SinHistorialGestionadoLaCaidaSeRechaza) {
  Registros propios{log::OBJETIVO};
  // Without a managed crash history, the very first crash is rejected with the same text as after
  // five.
  auto otra = pruebas::crear_app_de_prueba({.recursos = recursos.ruta(), .con_historial = false});
  escribir_script("sincronizadorNube.js", pruebas::script_que_cae(1));
  ASSERT_TRUE(iniciar_sidecar(otra, "nube", RAPIDOS));
  ASSERT_TRUE(propios.esperar(
      "El proceso nube se cayó 5 veces en 120 s: no se reinicia más. Cerrá y volvé a abrir Tolvenar."));
  EXPECT_EQ(propios.contar_con_prefijo("Se vuelve a iniciar"), 0u);
  pruebas::limpiar_sidecars(otra, propios);
}

TEST_F(SupervisarSidecar, UnCierreDuranteLaPausaCancelaElReinicioEnSilencio) {
  const TiemposSupervision pausa_larga{.espera_reinicio = 300ms};
  auto bandera = app.estado<BanderaCierre>();
  // Set from inside the logger, right after the last line before the pause:
  // the stop lands inside the pause, whatever the machine's speed.
  Registros propios(log::OBJETIVO, [&](std::string_view mensaje) {
    if (mensaje == "Se vuelve a iniciar el proceso cuentas.") bandera->activa.store(true);
  });
  escribir_script("servidorCuentas.js", pruebas::script_que_cae(1));
  ASSERT_TRUE(iniciar_sidecar(app, "cuentas", pausa_larga));
  ASSERT_TRUE(propios.esperar("Se vuelve a iniciar el proceso cuentas."));
  // The pause plus a margin, so a restart that had not been cancelled would have logged its start
  // by now.
  std::this_thread::sleep_for(pausa_larga.espera_reinicio + 700ms);
  auto mensajes = propios.mensajes();
  ASSERT_FALSE(mensajes.empty());
  EXPECT_EQ(mensajes.back(), "Se vuelve a iniciar el proceso cuentas.") << "nada más se registra";
  EXPECT_EQ(pruebas::pids_iniciados(propios, "cuentas").size(), 1u);
  EXPECT_TRUE(pruebas::listados(app).empty());
}

TEST_F(SupervisarSidecar, UnReinicioQueNoArrancaNoDejaTareaYLaCaidaCuenta) {
  CarpetaTemporal otra_base;
  auto movida = otra_base.ruta() / "recursos-movidos";
  // Moves the resource folder away during the pause: the new start cannot
  // enter its working folder, so the spawn fails.
  Registros propios(log::OBJETIVO, [&](std::string_view mensaje) {
    std::error_code ec;
    if (mensaje == "Se vuelve a iniciar el proceso cuentas.") fs::rename(recursos.ruta(), movida, ec);
  });
  escribir_script("servidorCuentas.js", pruebas::script_que_cae(1));
  ASSERT_TRUE(iniciar_sidecar(app, "cuentas", RAPIDOS));
  ASSERT_TRUE(propios.esperar_prefijo("No se pudo iniciar cuentas: "));
  std::this_thread::sleep_for(500ms);
  auto mensajes = propios.mensajes();
  EXPECT_TRUE(mensajes.back().starts_with("No se pudo iniciar cuentas: cannot enter the working folder ")) << mensajes.back();
  EXPECT_EQ(propios.contar(Nivel::Error, mensajes.back()), 1u);
  EXPECT_EQ(pruebas::pids_iniciados(propios, "cuentas").size(), 1u);
  EXPECT_TRUE(pruebas::listados(app).empty());
  // One entry: the crash that led to the restart counts, and the start that failed adds none.
  auto historial = app.estado<HistorialCaidas>()->caidas.con([](auto& m) { return m["cuentas"]; });
  EXPECT_EQ(historial.size(), 1u);
  std::error_code ec;
  // Moved back so recursos again names the folder the fixture created.
  fs::rename(movida, recursos.ruta(), ec);
}

// With SIGCHLD ignored the system reaps the child, the facility's wait fails
// and the channel closes without a termination event.
TEST_F(SupervisarSidecar, UnCanalCerradoSinTerminacionDejaElRegistroListado) {
  // The previous action is kept and restored below, so later tests in this process see SIGCHLD
  // handled as before.
  struct sigaction ignorar{}, previa{};
  ignorar.sa_handler = SIG_IGN;
  ::sigaction(SIGCHLD, &ignorar, &previa);
  escribir_script("sincronizadorNube.js", "console.log('me voy');");
  ASSERT_TRUE(iniciar_sidecar(app, "nube", RAPIDOS));
  auto pid = pruebas::pids_iniciados(registros, "nube").at(0);
  ASSERT_TRUE(registros.esperar("[nube] me voy"));
  EXPECT_TRUE(pruebas::esperar_hasta([&] { return !pruebas::proceso_en_marcha(pid); }));
  // Time for a supervisor to remove the record or log an exit, if it were going to.
  std::this_thread::sleep_for(300ms);
  ::sigaction(SIGCHLD, &previa, nullptr);
  EXPECT_EQ(pruebas::listados(app), (std::vector<std::pair<std::string, uint32_t>>{{"nube", pid}}));
  EXPECT_EQ(registros.contar_con_prefijo(fmt::format("Proceso nube (pid {})", pid)), 0u);
  EXPECT_EQ(registros.contar_con_prefijo("El proceso nube"), 0u);
  // No supervisor will remove this record, so it is cleared here.
  app.estado<ListaSidecars>()->lista.con([](auto& v) { v.clear(); });
}

}  // namespace
}  // namespace tolvenar

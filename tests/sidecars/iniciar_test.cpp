/*
 * Tests iniciar_sidecar end to end with real node children. It must reject unknown names. It must
 * start a known one in its own process group with the expected folders and environment. A repeated
 * or concurrent start must leave one listed process. An app without the managed list must still
 * work. comando_sidecar is checked on its own, with an empty logs folder. Failures that need a
 * missing node or home folder run in a copy of the test binary, placed alone in a temporary
 * folder. Each fixture cleans up through limpiar_sidecars in TearDown.
 */
#include "sidecars/iniciar.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "apoyo/apoyo.h"
#include "platform/procesos/eventos_prueba.h"
#include "sidecars/entorno_sidecars.h"

namespace tolvenar {
namespace {

namespace fs = std::filesystem;
using pruebas::CarpetaTemporal;
using pruebas::Registros;
using registro::Nivel;

// Prints four lines (cwd, script path, data folder, logs variable or its absence) in that order.
// It then stays alive until its stdin closes.
constexpr const char* SCRIPT_QUE_MUESTRA_SU_ENTORNO = R"(
console.log('cwd=' + process.cwd());
console.log('script=' + process.argv[1]);
console.log('datos=' + process.env.TOLVENAR_DATOS);
console.log('TOLVENAR_LOGS' in process.env ? 'logs=[' + process.env.TOLVENAR_LOGS + ']' : 'logs ausente');
process.stdin.resume();
process.stdin.on('end', () => process.exit(0));
)";

class IniciarSidecar : public ::testing::Test {
 protected:
  void TearDown() override { pruebas::limpiar_sidecars(app, registros); }
  void escribir_script(std::string_view archivo, const std::string& contenido) {
    pruebas::escribir_archivo(recursos.ruta() / archivo, contenido);
  }

  CarpetaTemporal recursos;
  Registros registros{log::OBJETIVO};
  shell::App app = pruebas::crear_app_de_prueba({.recursos = recursos.ruta()});
};

TEST_F(IniciarSidecar, UnNombreFueraDeLaTablaSeRechazaSinIniciarNada) {
  // Each name is close to a real table entry (case, file name, trailing space) or empty, so each
  // must still be refused.
  for (const char* nombre : {"Main", "node", "", "main.js", "nube "}) {
    SCOPED_TRACE(nombre);
    EXPECT_FALSE(iniciar_sidecar(app, nombre));
    EXPECT_EQ(registros.contar(Nivel::Error, fmt::format("Proceso desconocido: {}", nombre)), 1u);
  }
  EXPECT_TRUE(pruebas::listados(app).empty());
  // Five names give exactly five records, so a rejection logs nothing besides its error.
  EXPECT_EQ(registros.todos().size(), 5u) << "solo las cinco líneas de error";
}

TEST_F(IniciarSidecar, ArrancaConSusCarpetasYSuEntornoYQuedaListado) {
  escribir_script("sincronizadorNube.js", SCRIPT_QUE_MUESTRA_SU_ENTORNO);
  ASSERT_TRUE(iniciar_sidecar(app, "nube"));
  auto pids = pruebas::pids_iniciados(registros, "nube");
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_EQ(registros.contar(Nivel::Info, fmt::format("Proceso nube iniciado (pid {}).", pids[0])), 1u);
  EXPECT_EQ(pruebas::listados(app), (std::vector<std::pair<std::string, uint32_t>>{{"nube", pids[0]}}));
  // The child leads its own group, which is what the group kill in limpiar_sidecars relies on.
  EXPECT_EQ(::getpgid(static_cast<pid_t>(pids[0])), static_cast<pid_t>(pids[0])) << "lidera su propio grupo";

  // The logs line is the script's last print, so waiting for it gives the earlier lines time to be
  // recorded before they are counted.
  ASSERT_TRUE(registros.esperar_prefijo("[nube] logs="));
  auto datos = app.carpeta_datos_app();
  ASSERT_TRUE(datos.has_value());
  for (const auto& esperado : {
           // The working directory comes back resolved from the child's point of view, so it is
           // compared against the canonical path.
           fmt::format("[nube] cwd={}", fs::canonical(recursos.ruta()).string()),
           fmt::format("[nube] script={}", (recursos.ruta() / "sincronizadorNube.js").string()),
           fmt::format("[nube] datos={}", datos->string()),
           fmt::format("[nube] logs=[{}]", (*datos / "logs").string()),
       }) {
    EXPECT_EQ(registros.contar(Nivel::Info, esperado), 1u) << esperado;
  }
}

TEST_F(IniciarSidecar, UnNombreYaListadoRespondeSinArrancarOtroProceso) {
  // With 0 crashes, the first start already prints "arriba" and stays up.
  escribir_script("sincronizadorNube.js", pruebas::script_que_cae(0));
  ASSERT_TRUE(iniciar_sidecar(app, "nube"));
  ASSERT_TRUE(registros.esperar("[nube] arriba"));
  auto antes = registros.todos().size();
  EXPECT_TRUE(iniciar_sidecar(app, "nube"));
  EXPECT_EQ(registros.todos().size(), antes) << "nada se registra";
  EXPECT_EQ(pruebas::listados(app).size(), 1u);
  // One line in the starts file shows that the second call spawned no node at all.
  EXPECT_EQ(pruebas::arranques_registrados(app, "sincronizadorNube.js").size(), 1u);
}

TEST_F(IniciarSidecar, IniciosSimultaneosDelMismoNombreDejanUnSoloProceso) {
  escribir_script("sincronizadorNube.js", pruebas::script_que_cae(0));
  constexpr int HILOS = 8;
  // The latch releases all eight threads together, to make the starts race. Answers begin at -1,
  // so a thread that never answered shows up.
  std::latch salida(HILOS);
  std::vector<int> respuestas(HILOS, -1);
  std::vector<std::thread> hilos;
  for (size_t i = 0; i < HILOS; ++i)
    hilos.emplace_back([&, i] {
      salida.arrive_and_wait();
      respuestas[i] = iniciar_sidecar(app, "nube") ? 1 : 0;
    });
  for (auto& h : hilos) h.join();

  EXPECT_EQ(respuestas, std::vector<int>(HILOS, 1));
  auto listados = pruebas::listados(app);
  ASSERT_EQ(listados.size(), 1u);
  EXPECT_EQ(pruebas::pids_iniciados(registros, "nube"), std::vector<uint32_t>{listados[0].second});
  // Any extra child was killed at once; only the listed one may stay alive.
  ASSERT_TRUE(registros.esperar("[nube] arriba"));
  // The starts file holds the pid of every node that ran the script, including any extra child the
  // race produced.
  auto sobrantes_vivos = [&] {
    for (uint32_t pid : pruebas::arranques_registrados(app, "sincronizadorNube.js"))
      // kill(pid, 0) sees a zombie too: the extra child must be reaped, not only killed.
      if (pid != listados[0].second && ::kill(static_cast<pid_t>(pid), 0) == 0) return true;
    return false;
  };
  EXPECT_TRUE(pruebas::esperar_hasta([&] { return !sobrantes_vivos(); })) << "quedó un segundo proceso nube";
  EXPECT_TRUE(pruebas::proceso_en_marcha(listados[0].second));
  // This kills leftovers if the wait above timed out, since clean-up only reaches listed pids and
  // logged group leaders.
  for (uint32_t pid : pruebas::arranques_registrados(app, "sincronizadorNube.js"))
    if (pid != listados[0].second) ::kill(static_cast<pid_t>(pid), SIGKILL);
}

TEST_F(IniciarSidecar, SinListaGestionadaElHijoSigueSupervisado) {
  escribir_script("sincronizadorNube.js", "console.log('vivo'); setInterval(() => {}, 1000);");
  // This app has no ListaSidecars state. The start must still succeed, log, and supervise the
  // child.
  auto sin_lista = pruebas::crear_app_de_prueba({.recursos = recursos.ruta(), .con_lista = false});
  ASSERT_TRUE(iniciar_sidecar(sin_lista, "nube"));
  EXPECT_EQ(pruebas::pids_iniciados(registros, "nube").size(), 1u);
  EXPECT_TRUE(registros.esperar("[nube] vivo")) << "sus líneas se siguen registrando";
  pruebas::limpiar_sidecars(sin_lista, registros);
  // The end record appears only because a supervisor still watches the killed child.
  EXPECT_TRUE(registros.esperar_prefijo("Proceso nube (pid ")) << "y su fin también";
}

TEST(ComandoSidecar, ConLaCarpetaDeLogsSinResolverElHijoVeLaVariableVacia) {
  CarpetaTemporal recursos;
  pruebas::escribir_archivo(recursos.ruta() / "sincronizadorNube.js", SCRIPT_QUE_MUESTRA_SU_ENTORNO);
  // The empty third field leaves the logs folder unresolved.
  CarpetasSidecar carpetas{recursos.ruta().string(), (recursos.ruta() / "datos").string(), ""};
  auto comando = comando_sidecar(SIDECARS[2], carpetas);
  ASSERT_TRUE(comando.has_value()) << comando.error();
  EXPECT_EQ(comando->programa, pruebas::carpeta_binarios() / "node");
  EXPECT_EQ(comando->argumentos, std::vector<std::string>{(recursos.ruta() / "sincronizadorNube.js").string()});
  EXPECT_EQ(comando->carpeta_trabajo, recursos.ruta());

  auto generado = procesos::generar(*comando);
  ASSERT_TRUE(generado.has_value()) << generado.error();
  pruebas::Vigilado hijo(std::move(*generado));
  std::vector<std::string> lineas;
  // The first four events must be the script's four stdout lines. Any other event, or a closed
  // channel, fails the test.
  while (lineas.size() < 4) {
    auto evento = pruebas::recibir(hijo.eventos());
    ASSERT_TRUE(evento.has_value());
    ASSERT_TRUE(std::holds_alternative<procesos::LineaSalida>(*evento));
    lineas.push_back(std::get<procesos::LineaSalida>(*evento).bytes);
  }
  // The variable is present but empty, so the script prints the brackets with nothing inside.
  EXPECT_EQ(lineas[3], "logs=[]\n");
}

// The failures that need an environment a test program cannot give itself
// (no `node` beside the program, no home folder) run in a copy of this
// program, placed alone in a temporary folder.
constexpr const char* MODO_COPIA = "TOLVENAR_PRUEBA_COPIA_SOLA";

TEST(IniciarSidecarEnUnaCopiaSola, CadaFallaSeRegistraConElMensajeDeSuPaso) {
  // This is the child branch. A real app with no resource folder and a managed list must fail to
  // start main and list nothing.
  if (std::getenv(MODO_COPIA)) {
    auto app = shell::crear_app({"dev.kovaltis.tolvenar.prueba-copia", "Tolvenar", std::nullopt});
    app.gestionar<ListaSidecars>();
    EXPECT_FALSE(iniciar_sidecar(app, "main"));
    EXPECT_TRUE(pruebas::listados(app).empty());
    return;
  }
  CarpetaTemporal copia;
  auto programa = copia.ruta() / "pruebas_sidecars";
  // /proc/self/exe names the running test binary. Copied alone, it has no node beside it.
  fs::copy_file(fs::read_symlink("/proc/self/exe"), programa);
  // The copy must be executable to be spawned.
  fs::permissions(programa, fs::perms::owner_all);
  struct Caso {
    const char* nombre;
    std::vector<std::pair<std::string, std::string>> entorno;
    std::string esperado;
  };
  const Caso casos[] = {
      {"sin node", {{"XDG_DATA_HOME", (copia.ruta() / "datos").string()}},
       fmt::format("[ERROR][app_lib] No se pudo iniciar main: cannot start {}: No such file or directory\n",
                   (copia.ruta() / "node").string())},
      {"sin carpeta de datos", {{"XDG_DATA_HOME", ""}, {"HOME", ""}},
       "[ERROR][app_lib] No se pudo resolver la carpeta de datos: cannot resolve the data folder: HOME is not set\n"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    procesos::Comando comando;
    comando.programa = programa;
    // The filter runs only this test in the child, and the variable sends it down the child
    // branch.
    comando.argumento("--gtest_filter=IniciarSidecarEnUnaCopiaSola.*").variable(MODO_COPIA, "1");
    for (const auto& [nombre, valor] : c.entorno) comando.variable(nombre, valor);
    auto generado = procesos::generar(comando);
    ASSERT_TRUE(generado.has_value()) << generado.error();
    pruebas::Vigilado hijo(std::move(*generado));
    auto r = hijo.recolectar_todo();
    std::string salida;
    for (const auto& l : r.salida) salida += l;
    ASSERT_TRUE(r.fin.has_value());
    // Exit code 0 means the child's own expectations passed.
    EXPECT_EQ(r.fin->codigo, 0) << salida;
    EXPECT_NE(salida.find(c.esperado), std::string::npos) << salida;
    // The failure must come from its own step, not from the bundled-node lookup.
    EXPECT_EQ(salida.find("No se encontró el Node empaquetado"), std::string::npos) << salida;
  }
}

}  // namespace
}  // namespace tolvenar

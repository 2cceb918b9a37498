/*
 * Tests the child-process facility: `generar` starts a `Comando` and gives a handle whose events
 * (standard output lines, standard error lines, the termination and any failures) come through a
 * channel. Most cases wrap the handle in `Vigilado` and gather everything with `recolectar_todo`.
 * One case reads the channel itself from a runtime coroutine. Each case runs a small node script
 * through `comando_node`, and the expected order is every line of both streams first, then the
 * termination. The cases cover line splitting, arguments and environment, start errors, standard
 * input, inherited descriptors, process groups, helpers that hold the pipes, writes after exit,
 * heavy output and a failed wait.
 */
#include "platform/procesos/procesos.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apoyo/apoyo.h"
#include "platform/procesos/eventos_prueba.h"

namespace tolvenar::procesos {
namespace {

namespace fs = std::filesystem;
using pruebas::comando_node;
using pruebas::Vigilado;

// Starts the child under a guard, or ends the test with the facility's error.
#define GENERAR_VIGILADO(variable, comando)                     \
  auto variable##_generado = generar(comando);                  \
  ASSERT_TRUE(variable##_generado.has_value()) << variable##_generado.error(); \
  Vigilado variable(std::move(*variable##_generado))

// The command is only a path in the binaries folder, so a name that exists nowhere gives the same
// shape as a real one: no arguments and no working folder.
TEST(ComandoJuntoAlPrograma, TomaElProgramaDeLaCarpetaDelEjecutableSinComprobarlo) {
  for (const char* nombre : {"node", "no-existe-en-ninguna-parte"}) {
    SCOPED_TRACE(nombre);
    auto comando = comando_junto_al_programa(nombre);
    ASSERT_TRUE(comando.has_value()) << comando.error();
    EXPECT_EQ(comando->programa, pruebas::carpeta_binarios() / nombre);
    EXPECT_TRUE(comando->argumentos.empty());
    EXPECT_FALSE(comando->carpeta_trabajo.has_value());
  }
}

// Each line keeps its own terminator, "\r\n" included. A last fragment with no newline ("tres",
// "e2") still arrives as a line, and exit code 7 comes with no signal.
TEST(Generar, EntregaLasLineasDeAmbosFlujosYLaTerminacionDespues) {
  GENERAR_VIGILADO(hijo, comando_node(R"(
    process.stdout.write('uno\ndos\r\ntres');
    process.stderr.write('e1\ne2');
    process.exitCode = 7;
  )"));
  auto r = hijo.recolectar_todo();
  ASSERT_TRUE(r.fin.has_value()) << "sin terminación";
  EXPECT_EQ(r.salida, (std::vector<std::string>{"uno\n", "dos\r\n", "tres"}));
  EXPECT_EQ(r.error, (std::vector<std::string>{"e1\n", "e2"}));
  EXPECT_EQ(r.fin->codigo, 7);
  EXPECT_FALSE(r.fin->senal.has_value());
  EXPECT_TRUE(r.fallos.empty());
}

// The child sees this process's environment with the command's variables laid on top. HEREDADA
// passes through untouched, PISADA is overridden, NUEVA is added, and VACIA exists with an empty
// value rather than being absent.
TEST(Generar, PasaArgumentosCarpetaYEntornoSumadoAlPropio) {
  pruebas::CarpetaTemporal carpeta;
  ::setenv("TOLVENAR_PRUEBA_HEREDADA", "de-la-prueba", 1);
  ::setenv("TOLVENAR_PRUEBA_PISADA", "vieja", 1);
  // The script prints its arguments after the script slot, its working folder, and for each of the
  // four names either "[value]" or "ausente". "dos tres" and "" must arrive as separate, intact
  // arguments.
  auto comando = comando_node(R"(
    const e = process.env;
    console.log(JSON.stringify(process.argv.slice(1)));
    console.log(process.cwd());
    console.log(['HEREDADA', 'PISADA', 'NUEVA', 'VACIA']
      .map((n) => `${n}=${'TOLVENAR_PRUEBA_' + n in e ? '[' + e['TOLVENAR_PRUEBA_' + n] + ']' : 'ausente'}`).join(' '));
  )",
                              {"uno", "dos tres", ""});
  comando.carpeta(carpeta.ruta())
      .variable("TOLVENAR_PRUEBA_PISADA", "nueva")
      .variable("TOLVENAR_PRUEBA_NUEVA", "valor")
      .variable("TOLVENAR_PRUEBA_VACIA", "");
  GENERAR_VIGILADO(hijo, comando);
  // Removing the variables right after collecting, before any ASSERT can return early, keeps a
  // failure here from leaving them set for later tests.
  auto r = hijo.recolectar_todo();
  ::unsetenv("TOLVENAR_PRUEBA_HEREDADA");
  ::unsetenv("TOLVENAR_PRUEBA_PISADA");
  ASSERT_TRUE(r.fin.has_value());
  // If the count is wrong, the first standard error line is shown, since a script error from node
  // is printed there.
  ASSERT_EQ(r.salida.size(), 3u) << (r.error.empty() ? "" : r.error[0]);
  EXPECT_EQ(r.salida[0], "[\"uno\",\"dos tres\",\"\"]\n");
  // `canonical` resolves any symbolic links in the temporary folder's path, because the child
  // reports its working folder by its resolved path.
  EXPECT_EQ(r.salida[1], fs::canonical(carpeta.ruta()).string() + "\n");
  EXPECT_EQ(r.salida[2], "HEREDADA=[de-la-prueba] PISADA=[nueva] NUEVA=[valor] VACIA=[]\n");
}

// Both failures are reported by `generar` itself as text: the program's path or the folder's path,
// followed by the system's message.
TEST(Generar, UnProgramaOUnaCarpetaQueNoExistenSonUnErrorConTexto) {
  pruebas::CarpetaTemporal carpeta;
  // Only `programa` is set, and it names a file in a fresh, empty temporary folder.
  Comando sin_programa;
  sin_programa.programa = carpeta.ruta() / "node";
  auto sin_carpeta = comando_node("0");
  sin_carpeta.carpeta(carpeta.ruta() / "no-existe");
  struct Caso {
    const char* nombre;
    const Comando* comando;
    std::string esperado;
  };
  const Caso casos[] = {
      {"sin programa", &sin_programa,
       "cannot start " + sin_programa.programa.string() + ": No such file or directory"},
      {"sin carpeta", &sin_carpeta,
       "cannot enter the working folder " + (carpeta.ruta() / "no-existe").string() + ": No such file or directory"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto generado = generar(*c.comando);
    ASSERT_FALSE(generado.has_value());
    EXPECT_EQ(generado.error(), c.esperado);
  }
}

// Moving the `Hijo` out of the guard into a scope-local that is destroyed at once closes the
// child's standard input. readline then sees the close, prints "fin", and node exits with 0.
TEST(Hijo, LoEscritoLlegaAlHijoYSoltarloCierraSuEntrada) {
  GENERAR_VIGILADO(hijo, comando_node(R"(
    const rl = require('node:readline').createInterface({ input: process.stdin });
    rl.on('line', (l) => console.log(l.toUpperCase()));
    rl.on('close', () => console.log('fin'));
  )"));
  ASSERT_TRUE(hijo.hijo().escribir("hola\n").has_value());
  auto eco = pruebas::recibir(hijo.eventos());
  ASSERT_TRUE(eco.has_value());
  ASSERT_TRUE(std::holds_alternative<LineaSalida>(*eco));
  EXPECT_EQ(std::get<LineaSalida>(*eco).bytes, "HOLA\n");

  { Hijo soltado = std::move(hijo.hijo()); }
  auto r = hijo.recolectar_todo(std::chrono::seconds(20));
  ASSERT_TRUE(r.fin.has_value()) << "el hijo no vio el fin de su entrada";
  // "HOLA" was already taken by `recibir`, so the collection holds only what came after it.
  EXPECT_EQ(r.salida, std::vector<std::string>{"fin\n"});
  EXPECT_EQ(r.fin->codigo, 0);
}

// A descriptor the program got from its launcher without close-on-exec
// (flock hands its lock down that way) must not reach a child, or the child
// would hold it for as long as it lives.
TEST(Generar, ElHijoSoloTieneSusTresDescriptores) {
  int heredado = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC, on purpose
  ASSERT_GE(heredado, 0);
  // The script lists the descriptors above 2 that still exist when checked, and counts those
  // pointing at /dev/null. The count must be 0 while `heredado` is open in this process.
  GENERAR_VIGILADO(hijo, comando_node(R"(
    const fs = require('node:fs');
    const abiertos = fs.readdirSync('/proc/self/fd').map(Number).filter((fd) => fd > 2 && fs.existsSync('/proc/self/fd/' + fd));
    const ajenos = abiertos.filter((fd) => fs.readlinkSync('/proc/self/fd/' + fd) === '/dev/null');
    console.log(ajenos.length);
  )"));
  // `heredado` stays open for the child's whole life and is closed only after collecting.
  auto r = hijo.recolectar_todo();
  ::close(heredado);
  ASSERT_TRUE(r.fin.has_value());
  EXPECT_EQ(r.salida, std::vector<std::string>{"0\n"});
}

// A pipe end inherited by a later child would keep the first child's
// standard input open after its handle is dropped.
TEST(Hijo, LaEntradaDeUnHijoNoQuedaAbiertaEnOtroHijo) {
  // `otro` starts after `lector` and never exits, so if `lector`'s stdin pipe end leaked into it,
  // dropping `lector`'s handle would not deliver end-of-input and `lector` would hang.
  GENERAR_VIGILADO(lector, comando_node("process.stdin.resume(); process.stdin.on('end', () => {});"));
  GENERAR_VIGILADO(otro, comando_node("setInterval(() => {}, 1000);"));
  { Hijo soltado = std::move(lector.hijo()); }
  auto r = lector.recolectar_todo(std::chrono::seconds(20));
  ASSERT_TRUE(r.fin.has_value()) << "la entrada del primer hijo sigue abierta";
  EXPECT_EQ(r.fin->codigo, 0);
  // Signal 0 only checks that the process exists. `otro` alive here is what makes `lector`'s clean
  // exit meaningful.
  EXPECT_EQ(::kill(static_cast<pid_t>(otro.pid()), 0), 0) << "el segundo hijo debía seguir vivo";
}

// Prints the pid of a helper that stays in the child's group, then waits or
// ends as the case asks.
constexpr const char* CON_AYUDANTE_DEL_GRUPO = R"(
  const ayudante = require('node:child_process').spawn(process.execPath, ['-e', 'setInterval(() => {}, 1000)'],
                                                       { stdio: 'ignore' });
  console.log(ayudante.pid);
  if (process.argv[1] === 'termina') setTimeout(() => process.exit(4), 100);
  else setInterval(() => {}, 1000);
)";

// The helper is spawned without `detached`, so it stays in the child's group. Whether the child
// exits with 4 after 100 ms or is killed, the helper must disappear too. Its endless interval
// means only the end of the group can stop it.
TEST(Hijo, ElGrupoDelHijoTerminaConEl) {
  struct Caso {
    const char* nombre;
    const char* modo;
    bool matar;
  };
  const Caso casos[] = {
      {"el hijo termina solo", "termina", false},
      {"el hijo muere por matar", "espera", true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    GENERAR_VIGILADO(hijo, comando_node(CON_AYUDANTE_DEL_GRUPO, {c.modo}));
    auto linea = pruebas::recibir(hijo.eventos());
    ASSERT_TRUE(linea.has_value() && std::holds_alternative<LineaSalida>(*linea));
    // The first output line is the helper's pid; `stol` stops at the trailing newline.
    auto ayudante = static_cast<pid_t>(std::stol(std::get<LineaSalida>(*linea).bytes));
    auto pid = static_cast<pid_t>(hijo.pid());
    // A group id equal to the pid means the child was made the leader of a group of its own.
    EXPECT_EQ(::getpgid(pid), pid) << "el hijo debe encabezar su propio grupo";
    EXPECT_EQ(::getpgid(ayudante), pid) << "el ayudante queda en el grupo del hijo";

    if (c.matar) {
      // Killing reports SIGKILL as `senal` with no `codigo`, and it also closes the child's input,
      // so a later write fails.
      ASSERT_TRUE(hijo.hijo().matar().has_value());
    }
    auto r = hijo.recolectar_todo();
    ASSERT_TRUE(r.fin.has_value());
    if (c.matar) {
      EXPECT_FALSE(r.fin->codigo.has_value());
      EXPECT_EQ(r.fin->senal, SIGKILL);
      EXPECT_FALSE(hijo.hijo().escribir("x\n").has_value()) << "matar cierra la entrada";
    } else {
      EXPECT_EQ(r.fin->codigo, 4);
    }
    EXPECT_TRUE(pruebas::esperar_hasta([&] { return !pruebas::proceso_en_marcha(static_cast<uint32_t>(ayudante)); }))
        << "el ayudante sobrevivió al fin del hijo";
  }
}

// A helper in a session of its own escapes the group and keeps the child's
// pipes open: the end must still be seen when it happens, after everything
// the child wrote, and not when the helper lets the pipes go.
TEST(Generar, ElFinLlegaAunqueUnAyudanteRetengaLosTubos) {
  // The helper is detached into its own session and inherits the child's stdout and stderr. Once
  // its parent changes it writes "tarde" every 20 ms. The child prints the helper's pid, then 2000
  // numbered lines and an unterminated stderr fragment. It exits with 3 only from the callback of
  // its last write, so "ultima" is flushed before the end.
  GENERAR_VIGILADO(hijo, comando_node(R"(
    const padre = process.pid;
    const ayudante = require('node:child_process').spawn(process.execPath, ['-e', `
      setTimeout(() => {}, 600000);
      process.stdout.on('error', () => {});  // the reader is gone once the child has ended
      setInterval(() => { if (process.ppid !== ${padre}) process.stdout.write('tarde\\n'); }, 20);
    `], { stdio: 'inherit', detached: true });
    console.log('ayudante ' + ayudante.pid);
    for (let i = 0; i < 2000; i++) console.log('linea ' + i);
    process.stderr.write('error sin fin');
    process.stdout.write('ultima\n', () => process.exit(3));
  )"));
  auto primera = pruebas::recibir(hijo.eventos());
  ASSERT_TRUE(primera.has_value() && std::holds_alternative<LineaSalida>(*primera));
  const std::string& texto = std::get<LineaSalida>(*primera).bytes;
  ASSERT_TRUE(texto.starts_with("ayudante ")) << texto;
  auto ayudante = static_cast<pid_t>(std::stol(texto.substr(9)));
  // The destructor kills the helper on every way out of the test, failed ASSERTs included, because
  // nothing else reaches a process outside the child's group.
  struct Fin {
    pid_t pid;
    ~Fin() { ::kill(pid, SIGKILL); }
  } fin_ayudante{ayudante};

  // The helper lives for ten minutes: only the child's own end can bring the
  // termination within this limit.
  auto r = hijo.recolectar_todo(std::chrono::seconds(60));
  ASSERT_TRUE(r.fin.has_value()) << "el fin del hijo no llegó mientras el ayudante retenía los tubos";
  EXPECT_EQ(r.fin->codigo, 3);
  // Being in another session, the helper is out of reach of the group kill and is still running.
  EXPECT_TRUE(pruebas::proceso_en_marcha(static_cast<uint32_t>(ayudante))) << "el ayudante de otra sesión no es del grupo";
  // 2000 numbered lines plus "ultima" make at least 2001 entries; anything beyond them can only be
  // "tarde".
  ASSERT_GE(r.salida.size(), 2001u);
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(r.salida[static_cast<size_t>(i)], "linea " + std::to_string(i) + "\n");
  EXPECT_EQ(r.salida[2000], "ultima\n");
  // Whatever the helper wrote once the child was gone and was still in the
  // pipe is all the rest; nothing else.
  for (size_t i = 2001; i < r.salida.size(); ++i) EXPECT_EQ(r.salida[i], "tarde\n");
  // The unterminated stderr fragment is still delivered whole, even though the helper keeps that
  // pipe open.
  EXPECT_EQ(r.error, std::vector<std::string>{"error sin fin"});
}

TEST(Hijo, EscribirAUnHijoQueYaTerminoEsUnErrorYNoTerminaAlPrograma) {
  // The child exits at once; the write below happens only after its termination has been
  // collected.
  GENERAR_VIGILADO(hijo, comando_node("process.exit(0)"));
  auto r = hijo.recolectar_todo();
  ASSERT_TRUE(r.fin.has_value());
  // More than a pipe holds, so the write meets the closed end whatever the
  // timing; SIGPIPE would end this test program instead.
  auto escrito = hijo.hijo().escribir(std::string(1 << 20, 'x'));
  ASSERT_FALSE(escrito.has_value());
  EXPECT_NE(escrito.error().find("Broken pipe"), std::string::npos) << escrito.error();
  // `matar` on a child that has already ended still succeeds.
  EXPECT_TRUE(hijo.hijo().matar().has_value()) << "un hijo que ya terminó no deja nada que matar";
}

// Tally kept by the coroutine below. `en_orden` turns false at the first malformed or out-of-order
// line and stays false, and `bytes` sums standard output only.
struct Inundacion {
  int lineas = 0;
  int lineas_error = 0;
  size_t bytes = 0;
  bool en_orden = true;
  std::optional<Terminado> fin;
};

// Takes the events on a worker of the runtime, as the supervisor does.
runtime::Tarea<void> contar_inundacion(std::shared_ptr<CanalEventos> canal,
                                       std::shared_ptr<std::promise<Inundacion>> resultado) {
  // `como_tupla` turns a closed channel into an `error` instead of a thrown exception. The loop
  // ends on that error or on `Terminado`, and the promise is then fulfilled exactly once either
  // way.
  Inundacion c;
  for (;;) {
    auto [error, evento] = co_await canal->async_receive(runtime::como_tupla);
    if (error) break;
    if (auto* l = std::get_if<LineaSalida>(&evento)) {
      c.bytes += l->bytes.size();
      // Each output line must be exactly 100 bytes, a 7-digit zero-padded index followed by 92 'x'
      // and a newline. Its index must equal the number of lines seen so far; for example,
      // "0000042x…" must be the 43rd line, when `c.lineas` is 42.
      c.en_orden = c.en_orden && l->bytes.size() == 100 && std::stoi(l->bytes.substr(0, 7)) == c.lineas;
      ++c.lineas;
    } else if (auto* e = std::get_if<LineaError>(&evento)) {
      // The k-th standard error line must read "error k\n".
      c.en_orden = c.en_orden && e->bytes == "error " + std::to_string(c.lineas_error) + "\n";
      ++c.lineas_error;
    } else if (auto* t = std::get_if<Terminado>(&evento)) {
      c.fin = *t;
      break;
    }
  }
  resultado->set_value(c);
}

TEST(Generar, UnHijoQueInundaSuSalidaNoPierdeNingunaLinea) {
  // 500,000 lines of 100 bytes is 50,000,000 bytes. The script writes them 1000 lines per write,
  // so each line must be rejoined from whatever pieces the pipe hands over.
  constexpr int LINEAS = 500'000;  // 100 bytes each: 50 MB on standard output
  // Standard error gets a line whenever i % 250 == 0, for i = 0, 250, …, 499,750: 2000 lines,
  // numbered 0 through 1999.
  constexpr int LINEAS_ERROR = 2'000;
  GENERAR_VIGILADO(hijo, comando_node(R"(
    const relleno = 'x'.repeat(92);
    let bloque = [];
    for (let i = 0; i < 500000; i++) {
      bloque.push(String(i).padStart(7, '0') + relleno + '\n');
      if (bloque.length === 1000) { process.stdout.write(bloque.join('')); bloque = []; }
      if (i % 250 === 0) process.stderr.write(`error ${i / 250}\n`);
    }
  )"));
  auto resultado = std::make_shared<std::promise<Inundacion>>();
  auto futuro = resultado->get_future();
  // The channel is shared through `shared_ptr`, so the coroutine running on a runtime worker keeps
  // it alive while the guard still holds the child.
  runtime::lanzar(contar_inundacion(hijo.canal(), resultado));
  ASSERT_EQ(futuro.wait_for(std::chrono::seconds(240)), std::future_status::ready) << "los eventos se cortaron";
  hijo.marcar_terminado();
  auto c = futuro.get();
  ASSERT_TRUE(c.fin.has_value()) << "el canal se cerró sin terminación";
  EXPECT_EQ(c.fin->codigo, 0);
  EXPECT_TRUE(c.en_orden);
  EXPECT_EQ(c.lineas, LINEAS);
  EXPECT_EQ(c.lineas_error, LINEAS_ERROR);
  EXPECT_EQ(c.bytes, static_cast<size_t>(LINEAS) * 100);
}

// With SIGCHLD ignored the system reaps the child itself, so waiting for
// it fails: the error comes and then the channel closes.
TEST(Generar, UnaEsperaFallidaDaUnErrorYCierraElCanal) {
  // With SIGCHLD ignored, the kernel reaps the child itself and waiting for it fails. The previous
  // disposition is saved so it can be restored once the events are collected.
  struct sigaction ignorar{}, previa{};
  ignorar.sa_handler = SIG_IGN;
  ::sigaction(SIGCHLD, &ignorar, &previa);
  auto generado = generar(comando_node("process.exit(0)"));
  ASSERT_TRUE(generado.has_value()) << generado.error();
  Vigilado hijo(std::move(*generado));
  auto r = hijo.recolectar_todo();
  ::sigaction(SIGCHLD, &previa, nullptr);
  // There is no termination, exactly one non-empty failure text, and then the channel is closed.
  EXPECT_FALSE(r.fin.has_value());
  ASSERT_EQ(r.fallos.size(), 1u);
  EXPECT_FALSE(r.fallos[0].empty());
  EXPECT_TRUE(r.cerrado);
}

}  // namespace
}  // namespace tolvenar::procesos

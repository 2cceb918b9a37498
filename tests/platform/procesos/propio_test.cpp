#include "platform/procesos/propio.h"

// The program's own process under conditions a test program cannot be put
// in itself: started with standard streams closed, adopting the orphans of
// its children's helpers, out of memory for threads. Each case runs in a
// child (this test program started again in the role below), which answers
// with its exit status.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apoyo/apoyo.h"
#include "platform/procesos/arbol.h"
#include "platform/procesos/eventos_prueba.h"
#include "platform/procesos/procesos.h"

extern char** environ;

namespace tolvenar::procesos {
namespace {

constexpr const char* VARIABLE_PAPEL = "TOLVENAR_PRUEBA_PROPIO_PAPEL";

// Exit statuses of the child roles.
enum Respuesta : int {
  BIEN = 0,
  PIPE_EN_ESTANDAR = 10,   // the stop-signal pipe took one of 0, 1, 2
  ESTANDAR_CERRADO = 11,   // one of 0, 1, 2 is still closed
  ESCRITO_COMO_SENAL = 12, // bytes written to standard output came back as stop signals
  SIN_ARRANQUE = 20,       // a companion stand-in did not start
  FIN_AJENO = 21,          // its end did not reach its own waiter as it was
  ZOMBI = 22,              // an adopted helper that ended was never reaped
  SIN_ERROR = 30,          // the start succeeded although no thread could be made
  HIJO_QUEDA = 31,         // the child of a failed start is still there
};

bool abierto(int fd) { return ::fcntl(fd, F_GETFD) >= 0; }

int papel_estandar_cerrados() {
  preparar_proceso();
  const int senales = descriptor_senales_cierre();
  if (senales >= 0 && senales <= STDERR_FILENO) return PIPE_EN_ESTANDAR;
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
    if (!abierto(fd)) return ESTANDAR_CERRADO;
  const char texto[] = "[2026-12-16][17:00:00][INFO][app_lib] registro\n";
  (void)!::write(STDOUT_FILENO, texto, sizeof texto - 1);
  if (!leer_senales_cierre().empty()) return ESCRITO_COMO_SENAL;
  return BIEN;
}

std::optional<uint32_t> pid_en(const std::vector<std::string>& lineas) {
  for (const auto& l : lineas)
    if (l.starts_with("ayudante ")) return static_cast<uint32_t>(std::stoul(l.substr(9)));
  return std::nullopt;
}

// Stand-ins of a companion that starts a helper in a session of its own
// and ends at once, so that its end races the reaper of adopted orphans.
int papel_huerfanos() {
  preparar_proceso();
  constexpr int COMPANEROS = 8;
  const char* script = R"(
    const { spawn } = require('node:child_process');
    const a = spawn(process.execPath, ['-e', 'setInterval(() => {}, 1 << 30)'], { stdio: 'ignore', detached: true });
    console.log('ayudante ' + a.pid);
    process.exit(7);
  )";
  for (int n = 0; n < COMPANEROS; ++n) {
    auto generado = generar(pruebas::comando_node(script));
    if (!generado) return SIN_ARRANQUE;
    pruebas::Vigilado hijo(std::move(*generado));
    auto r = hijo.recolectar_todo();
    auto ayudante = pid_en(r.salida);
    if (!ayudante) return SIN_ARRANQUE;
    bool fin_propio = r.fin && r.fin->codigo == 7 && r.fallos.empty();
    // Adopted by now: the companion is gone.
    ::kill(static_cast<pid_t>(*ayudante), SIGKILL);
    if (!fin_propio) return FIN_AJENO;
    std::string ruta = "/proc/";
    ruta += std::to_string(*ayudante);
    auto en_proc = [&] { return std::filesystem::exists(ruta); };
    if (!pruebas::esperar_hasta([&] { return !en_proc(); }, std::chrono::seconds(30))) return ZOMBI;
  }
  return BIEN;
}

// Every child of this process, ended or not.
std::vector<uint32_t> hijos_propios() {
  std::vector<uint32_t> hijos;
  for (const auto& p : procesos_del_sistema())
    if (p.padre == static_cast<uint32_t>(::getpid())) hijos.push_back(p.pid);
  return hijos;
}

size_t memoria_virtual() {
  std::ifstream estado("/proc/self/status");
  for (std::string linea; std::getline(estado, linea);)
    if (linea.starts_with("VmSize:")) return std::stoul(linea.substr(7)) * 1024;
  return 0;
}

// Room for the start itself but not for the 8 MiB stack of one more thread.
int papel_sin_hilos() {
  (void)runtime::ejecutor();  // the runtime's own threads exist before the limit
  rlimit limite{};
  limite.rlim_cur = limite.rlim_max = memoria_virtual() + (1 << 20);
  if (::setrlimit(RLIMIT_AS, &limite) != 0) return SIN_ARRANQUE;
  Comando dormir;
  dormir.programa = "/bin/sleep";
  dormir.argumento("600");
  auto generado = generar(dormir);
  if (generado) return SIN_ERROR;
  if (!hijos_propios().empty()) return HIJO_QUEDA;
  return BIEN;
}

struct Papel {
  Papel() {
    const char* valor = std::getenv(VARIABLE_PAPEL);
    if (!valor) return;
    std::string p = valor;
    if (p == "estandar_cerrados") ::_exit(papel_estandar_cerrados());
    if (p == "huerfanos") ::_exit(papel_huerfanos());
    if (p == "sin_hilos") ::_exit(papel_sin_hilos());
    ::_exit(99);
  }
} papel_de_este_proceso;

// This test program again, in `papel`, with the descriptors in `cerrados`
// closed; its exit status, or 128 + the signal that ended it.
int correr_papel(const std::string& papel, const std::vector<int>& cerrados = {}) {
  std::vector<std::string> entorno;
  for (char** e = environ; *e; ++e) entorno.emplace_back(*e);
  entorno.push_back(std::string(VARIABLE_PAPEL) + "=" + papel);
  std::vector<char*> envp;
  for (auto& e : entorno) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string nombre = "pruebas_procesos";
  char* argv[] = {nombre.data(), nullptr};
  posix_spawn_file_actions_t acciones;
  posix_spawn_file_actions_init(&acciones);
  for (int fd : cerrados) posix_spawn_file_actions_addclose(&acciones, fd);
  pid_t pid = -1;
  int r = ::posix_spawn(&pid, "/proc/self/exe", &acciones, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&acciones);
  if (r != 0) return -1;
  int estado = 0;
  while (::waitpid(pid, &estado, 0) < 0) {
  }
  return WIFEXITED(estado) ? WEXITSTATUS(estado) : 128 + WTERMSIG(estado);
}

TEST(PrepararProceso, LosFlujosEstandarCerradosQuedanEnDevNullYNoSonSenales) {
  struct Caso {
    const char* nombre;
    std::vector<int> cerrados;
  } casos[] = {
      {"los tres cerrados", {0, 1, 2}},
      {"solo la salida", {1}},
      {"entrada y salida", {0, 1}},
      {"solo la entrada", {0}},
      {"solo el error", {2}},
      {"ninguno", {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(correr_papel("estandar_cerrados", c.cerrados), BIEN);
  }
}

TEST(PrepararProceso, LosHuerfanosAdoptadosSeRecogenYCadaHijoLlegaASuEspera) {
  EXPECT_EQ(correr_papel("huerfanos"), BIEN);
}

TEST(Generar, SinMemoriaParaSusHilosDaUnErrorYTerminaAlHijo) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory leaves no room to limit the address space";
#else
  EXPECT_EQ(correr_papel("sin_hilos"), BIEN) << "134: abort por la excepción de std::thread";
#endif
}

}  // namespace
}  // namespace tolvenar::procesos

// Standard output as the program meets it: a pipe nobody reads, a reader
// that went away, a stream closed from the start. Each case runs the
// facility in a child process (this test program, started again in the
// role below), because what is at stake is whether that process blocks,
// dies or ends, and what its log file holds when it does.

#include "platform/base/registro/registro.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/base/registro/apoyo_registro.h"

extern char** environ;

namespace tolvenar::pruebas {
namespace {

using registro::Nivel;

constexpr const char* VARIABLE_CARPETA = "TOLVENAR_PRUEBA_SALIDA_CARPETA";
constexpr const char* VARIABLE_REGISTROS = "TOLVENAR_PRUEBA_SALIDA_REGISTROS";
constexpr const char* VARIABLE_FIN = "TOLVENAR_PRUEBA_SALIDA_FIN";
constexpr const char* VARIABLE_RELLENO = "TOLVENAR_PRUEBA_SALIDA_RELLENO";
constexpr size_t RELLENO_CORTO = 60;

std::string mensaje(int n, size_t relleno = RELLENO_CORTO) {
  return fmt::format("registro {:06} {}", n, std::string(relleno, 'x'));
}

// The child's role: log into a fresh log folder, then end the way the
// program does (std::exit, or the wait for standard output and _exit).
struct Hijo {
  Hijo() {
    const char* carpeta = std::getenv(VARIABLE_CARPETA);
    if (!carpeta) return;
    int registros = std::atoi(std::getenv(VARIABLE_REGISTROS));
    size_t relleno = std::strtoul(std::getenv(VARIABLE_RELLENO), nullptr, 10);
    if (!registro::instalar(ajustes_en(carpeta, 50'000'000, 8))) std::_Exit(3);
    for (int n = 0; n < registros; ++n) registro::escribir(Nivel::Info, "app_lib", mensaje(n, relleno));
    if (std::string(std::getenv(VARIABLE_FIN)) == "_exit") {
      (void)registro::vaciar_salida();
      ::_exit(0);
    }
    std::exit(0);
  }
} hijo;

enum class Salida { PipeSinLector, PipeSinLectorYa, Cerrada, PipeLeido, Archivo };

struct Lanzado {
  pid_t pid = -1;
  int lectura = -1;  // our end of the child's standard output, when it is a pipe
};

Lanzado lanzar(const fs::path& carpeta, int registros, Salida salida, const std::string& fin,
               size_t relleno = RELLENO_CORTO) {
  std::vector<std::string> entorno;
  for (char** e = environ; *e; ++e) entorno.emplace_back(*e);
  entorno.push_back(fmt::format("{}={}", VARIABLE_CARPETA, (carpeta / "logs").string()));
  entorno.push_back(fmt::format("{}={}", VARIABLE_REGISTROS, registros));
  entorno.push_back(fmt::format("{}={}", VARIABLE_FIN, fin));
  entorno.push_back(fmt::format("{}={}", VARIABLE_RELLENO, relleno));
  std::vector<char*> envp;
  for (auto& e : entorno) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string nombre = "pruebas_registro";
  char* argv[] = {nombre.data(), nullptr};

  int tubo[2] = {-1, -1};
  bool con_tubo = salida != Salida::Cerrada && salida != Salida::Archivo;
  if (con_tubo && ::pipe2(tubo, O_CLOEXEC) != 0) return {};
  auto captura = (carpeta / "salida").string();
  posix_spawn_file_actions_t acciones;
  posix_spawn_file_actions_init(&acciones);
  if (salida == Salida::Cerrada) {
    posix_spawn_file_actions_addclose(&acciones, STDOUT_FILENO);
  } else if (salida == Salida::Archivo) {
    posix_spawn_file_actions_addopen(&acciones, STDOUT_FILENO, captura.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  } else {
    posix_spawn_file_actions_adddup2(&acciones, tubo[1], STDOUT_FILENO);
  }
  auto errores = (carpeta / "errores").string();
  posix_spawn_file_actions_addopen(&acciones, STDERR_FILENO, errores.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  Lanzado l;
  // A reader that went away before the first record: every write is EPIPE.
  if (salida == Salida::PipeSinLectorYa) {
    ::close(tubo[0]);
    tubo[0] = -1;
  }
  if (posix_spawn(&l.pid, "/proc/self/exe", &acciones, nullptr, argv, envp.data()) != 0) l.pid = -1;
  posix_spawn_file_actions_destroy(&acciones);
  if (tubo[1] >= 0) ::close(tubo[1]);
  l.lectura = tubo[0];
  return l;
}

// The child's exit status, or nothing when it did not end in two minutes
// (then it is killed): a logger that blocks never lets it end.
std::optional<int> esperar_fin(pid_t pid) {
  int estado = 0;
  bool termino = esperar_hasta([&] { return ::waitpid(pid, &estado, WNOHANG) == pid; }, std::chrono::minutes(2));
  if (!termino) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return std::nullopt;
  }
  return WIFEXITED(estado) ? WEXITSTATUS(estado) : 128 + WTERMSIG(estado);
}

std::string leer_hasta_el_fin(int fd) {
  std::string texto;
  char trozo[65536];
  for (;;) {
    ssize_t n = ::read(fd, trozo, sizeof trozo);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return texto;
    texto.append(trozo, static_cast<size_t>(n));
  }
}

// Every record 0..registros-1, whole and in order, once each.
std::string esperado(int registros, size_t relleno = RELLENO_CORTO) {
  std::string texto;
  for (int n = 0; n < registros; ++n) texto += fmt::format("[INFO][app_lib] {}\n", mensaje(n, relleno));
  return texto;
}

// The lines without their time stamps, which the test cannot know.
std::string sin_sellos(const std::string& texto) {
  std::string sin;
  size_t inicio = 0;
  while (inicio < texto.size()) {
    auto fin = texto.find('\n', inicio);
    auto linea = texto.substr(inicio, fin == std::string::npos ? std::string::npos : fin + 1 - inicio);
    sin += linea.size() > 22 && linea[0] == '[' ? linea.substr(22) : "<roto>" + linea;
    if (fin == std::string::npos) break;
    inicio = fin + 1;
  }
  return sin;
}

size_t veces(const std::string& texto, const std::string& parte) {
  size_t n = 0;
  for (size_t p = texto.find(parte); p != std::string::npos; p = texto.find(parte, p + 1)) ++n;
  return n;
}

TEST(SalidaEstandar, SinLectorLasLlamadasVuelvenElArchivoLoTieneTodoYLaSalidaTermina) {
  // Far more than a pipe and the queue hold together.
  constexpr int REGISTROS = 40'000;
  for (const char* fin : {"exit", "_exit"}) {
    SCOPED_TRACE(fin);
    CarpetaTemporal tmp;
    auto lanzado = lanzar(tmp.ruta(), REGISTROS, Salida::PipeSinLector, fin);
    ASSERT_GT(lanzado.pid, 0);
    auto codigo = esperar_fin(lanzado.pid);  // our end stays open and unread all along
    ::close(lanzado.lectura);
    ASSERT_TRUE(codigo.has_value()) << "the child blocked on a standard output nobody reads";
    EXPECT_EQ(*codigo, 0);
    auto archivo = leer_archivo(tmp.ruta() / "logs" / "Tolvenar.log");
    EXPECT_EQ(sin_sellos(archivo), esperado(REGISTROS));
    auto errores = leer_archivo(tmp.ruta() / "errores");
    EXPECT_EQ(veces(errores, "standard output is not keeping up with the log"), 1u) << errores;
  }
}

TEST(SalidaEstandar, SinDondeEscribirNadaCambiaParaElArchivo) {
  constexpr int REGISTROS = 2'000;
  struct Caso {
    const char* nombre;
    Salida salida;
    int error;
  } casos[] = {
      {"un lector que se fue (EPIPE)", Salida::PipeSinLectorYa, EPIPE},
      {"la salida cerrada desde el inicio", Salida::Cerrada, EBADF},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    CarpetaTemporal tmp;
    auto lanzado = lanzar(tmp.ruta(), REGISTROS, c.salida, "exit");
    ASSERT_GT(lanzado.pid, 0);
    auto codigo = esperar_fin(lanzado.pid);
    if (lanzado.lectura >= 0) ::close(lanzado.lectura);
    ASSERT_TRUE(codigo.has_value());
    EXPECT_EQ(*codigo, 0) << "128 + 13: ended by SIGPIPE";
    auto archivo = leer_archivo(tmp.ruta() / "logs" / "Tolvenar.log");
    EXPECT_EQ(sin_sellos(archivo), esperado(REGISTROS)) << "once each: standard output's copy never lands there";
    auto errores = leer_archivo(tmp.ruta() / "errores");
    EXPECT_EQ(errores, fmt::format("cannot write the log records to standard output: {}\n",
                                   std::system_category().message(c.error)));
  }
}

TEST(SalidaEstandar, AlTerminarLlegaTodoLoEncolado) {
  // Fewer bytes than a pipe holds: nothing waits on our reading.
  constexpr int REGISTROS = 500;
  for (const char* fin : {"exit", "_exit"}) {
    SCOPED_TRACE(fin);
    CarpetaTemporal tmp;
    auto lanzado = lanzar(tmp.ruta(), REGISTROS, Salida::PipeLeido, fin);
    ASSERT_GT(lanzado.pid, 0);
    auto leido = leer_hasta_el_fin(lanzado.lectura);
    ::close(lanzado.lectura);
    auto codigo = esperar_fin(lanzado.pid);
    ASSERT_TRUE(codigo.has_value());
    EXPECT_EQ(*codigo, 0);
    EXPECT_EQ(sin_sellos(leido), esperado(REGISTROS));
    EXPECT_EQ(leido, leer_archivo(tmp.ruta() / "logs" / "Tolvenar.log")) << "the same lines in both targets";
  }
}

// Records as large as the whole queue, one after another, to a reader that
// keeps up: each waits for the write before it instead of being left out.
TEST(SalidaEstandar, RegistrosGrandesLleganEnterosAUnLectorQueSigueElRitmo) {
  constexpr int REGISTROS = 6;
  constexpr size_t RELLENO = 1 << 20;
  for (Salida salida : {Salida::Archivo, Salida::PipeLeido}) {
    SCOPED_TRACE(salida == Salida::Archivo ? "un archivo común" : "un tubo leído");
    CarpetaTemporal tmp;
    auto lanzado = lanzar(tmp.ruta(), REGISTROS, salida, "_exit", RELLENO);
    ASSERT_GT(lanzado.pid, 0);
    std::string leido;
    if (lanzado.lectura >= 0) {
      leido = leer_hasta_el_fin(lanzado.lectura);
      ::close(lanzado.lectura);
    }
    auto codigo = esperar_fin(lanzado.pid);
    ASSERT_TRUE(codigo.has_value());
    EXPECT_EQ(*codigo, 0);
    if (salida == Salida::Archivo) leido = leer_archivo(tmp.ruta() / "salida");
    EXPECT_TRUE(sin_sellos(leido) == esperado(REGISTROS, RELLENO))
        << veces(leido, "[INFO][app_lib] registro") << " de " << REGISTROS << " registros en la salida";
    EXPECT_TRUE(leido == leer_archivo(tmp.ruta() / "logs" / "Tolvenar.log")) << "the same lines in both targets";
    EXPECT_EQ(leer_archivo(tmp.ruta() / "errores"), "");
  }
}

}  // namespace
}  // namespace tolvenar::pruebas

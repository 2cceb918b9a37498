/*
 * Tests the single-instance guard of the Qt shell across real processes. The suite builds a first
 * shell in this process, over a leftover socket file bound at the path it will use, and its
 * callback stores every forwarded launch. Each test starts copies of this same binary with
 * VARIABLE_SEGUNDA set, and the static SegundaInstancia turns each copy into a second shell that
 * must exit with 0. The parent pumps Qt events while it waits, so the first instance can take
 * those connections.
 */
#include "platform/shell/shell.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "apoyo/apoyo.h"
#include "apoyo/shell_qt_prueba.h"

// The process environment, copied into each child so it runs with the same settings plus one
// variable.
extern char** environ;

namespace tolvenar::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* VARIABLE_SEGUNDA = "TOLVENAR_PRUEBA_SEGUNDA_INSTANCIA";

// The second launch: this same binary, re-run with the variable set. Building
// its shell must end the process with 0 before anything else happens.
struct SegundaInstancia {
  // Runs during static initialisation, before main and gtest, so a re-run binary acts as a second
  // instance instead of running the tests.
  SegundaInstancia() {
    const char* id = std::getenv(VARIABLE_SEGUNDA);
    if (!id) return;
    Constructor c;
    c.facilidad(instancia_unica([](const App&, std::vector<std::string>, std::string) {}));
    auto r = c.construir(pruebas::contexto_de_prueba(id));
    // Reaching this line means the guard let a second instance through.
    std::_Exit(r ? 3 : 4);
  }
} segunda_instancia;

struct Recibido {
  std::vector<std::string> argumentos;
  std::string carpeta;
};

class InstanciaUnica : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const fs::path& runtime = pruebas::preparar_entorno_qt();
    // The process id keeps the name apart from other runs of this suite.
    identificador_ = "dev.kovaltis.tolvenar.prueba" + std::to_string(getpid());
    // A dead instance's socket file, still bound to its name.
    ruta_socket_ = runtime / (identificador_ + "-" + std::to_string(getuid()) + ".sock");
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un dir{};
    dir.sun_family = AF_UNIX;
    std::strcpy(dir.sun_path, ruta_socket_.c_str());
    // Binding creates the socket file, and closing without unlinking leaves it on disk with no
    // listener; the first shell must still build over it.
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&dir), sizeof dir), 0);
    ::close(s);
    ASSERT_TRUE(fs::exists(ruta_socket_));

    Constructor c;
    c.facilidad(instancia_unica([](const App&, std::vector<std::string> args, std::string carpeta) {
      recibidos_.push_back({std::move(args), std::move(carpeta)});
    }));
    auto a = c.construir(pruebas::contexto_de_prueba(identificador_));
    ASSERT_TRUE(a.has_value()) << a.error();
    // Held on the heap for the rest of the run, so the first instance keeps listening through
    // every test.
    construido_ = new ShellConstruido(std::move(*a));
  }

  static int lanzar_segunda(const std::vector<std::string>& argumentos, const fs::path& carpeta) {
    std::vector<std::string> entorno;
    for (char** e = environ; *e; ++e) entorno.emplace_back(*e);
    entorno.push_back(std::string(VARIABLE_SEGUNDA) + "=" + identificador_);
    std::vector<char*> envp, argv;
    for (auto& e : entorno) envp.push_back(e.data());
    envp.push_back(nullptr);
    auto copia = argumentos;
    for (auto& a : copia) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t acciones;
    posix_spawn_file_actions_init(&acciones);
    // The child starts in carpeta, which is the folder the first instance must report back.
    posix_spawn_file_actions_addchdir_np(&acciones, carpeta.c_str());
    pid_t pid = -1;
    // /proc/self/exe re-runs this very binary; argv[0] is whatever the caller passed.
    int e = posix_spawn(&pid, "/proc/self/exe", &acciones, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&acciones);
    return e == 0 ? pid : -1;
  }

  // Runs the event loop until the child ends; answers its exit status.
  static std::optional<int> esperar_hijo(pid_t pid, std::chrono::seconds limite = 30s) {
    auto fin = std::chrono::steady_clock::now() + limite;
    while (std::chrono::steady_clock::now() < fin) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      int estado = 0;
      // A child ended by a signal reports 128 plus the signal number, so it can never look like a
      // 0 exit.
      if (::waitpid(pid, &estado, WNOHANG) == pid) return WIFEXITED(estado) ? WEXITSTATUS(estado) : 128 + WTERMSIG(estado);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // On time-out the child has been killed and reaped, and the caller gets no status.
    return std::nullopt;
  }

  static void bombear_hasta(size_t cuantos, std::chrono::seconds limite = 10s) {
    auto fin = std::chrono::steady_clock::now() + limite;
    // Callbacks run from the event loop, so it is pumped until enough launches are stored or time
    // runs out.
    while (recibidos_.size() < cuantos && std::chrono::steady_clock::now() < fin)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }

  static inline std::string identificador_;
  static inline fs::path ruta_socket_;
  static inline ShellConstruido* construido_ = nullptr;
  static inline std::vector<Recibido> recibidos_;
};

TEST_F(InstanciaUnica, LaSegundaTerminaConCeroYEntregaCarpetaYArgumentos) {
  pruebas::CarpetaTemporal carpeta;
  recibidos_.clear();
  pid_t pid = lanzar_segunda({"tolvenar", "--abrir", "dos palabras", "ñandú"}, carpeta.ruta());
  ASSERT_GT(pid, 0);
  auto codigo = esperar_hijo(pid);
  ASSERT_TRUE(codigo.has_value()) << "the second launch did not end";
  EXPECT_EQ(*codigo, 0);
  bombear_hasta(1);
  ASSERT_EQ(recibidos_.size(), 1u);
  // Spaces and non-ASCII text must arrive as separate, unchanged arguments.
  EXPECT_EQ(recibidos_[0].argumentos, (std::vector<std::string>{"tolvenar", "--abrir", "dos palabras", "ñandú"}));
  EXPECT_EQ(fs::path(recibidos_[0].carpeta), carpeta.ruta());
}

TEST_F(InstanciaUnica, VariasSegundasALaVezTerminanTodasConCero) {
  pruebas::CarpetaTemporal carpeta;
  recibidos_.clear();
  std::vector<pid_t> pids;
  // All eight are started before any is waited on, so their connections to the first instance
  // overlap.
  for (int i = 0; i < 8; ++i) pids.push_back(lanzar_segunda({"tolvenar", std::to_string(i)}, carpeta.ruta()));
  for (pid_t pid : pids) {
    ASSERT_GT(pid, 0);
    auto codigo = esperar_hijo(pid);
    ASSERT_TRUE(codigo.has_value());
    EXPECT_EQ(*codigo, 0);
  }
  bombear_hasta(pids.size());
  EXPECT_EQ(recibidos_.size(), pids.size());
}

TEST_F(InstanciaUnica, UnMensajeAjenoNoLlegaAlCallback) {
  recibidos_.clear();
  int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un dir{};
  dir.sun_family = AF_UNIX;
  std::strcpy(dir.sun_path, ruta_socket_.c_str());
  // Connects straight to the first instance's socket, without going through a shell, and sends
  // text that is not valid JSON.
  ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&dir), sizeof dir), 0);
  const char basura[] = "{esto no es json";
  ASSERT_GT(::send(s, basura, sizeof basura - 1, MSG_NOSIGNAL), 0);
  ::close(s);
  auto fin = std::chrono::steady_clock::now() + 1s;
  while (std::chrono::steady_clock::now() < fin) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  // After a second of pumping, the malformed message must have reached no callback.
  EXPECT_TRUE(recibidos_.empty());
}

}  // namespace
}  // namespace tolvenar::shell

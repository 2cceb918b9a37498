#include "platform/base/sistema/sistema.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/sistema/posix/lanzamiento_posix.h"

extern char** environ;

namespace tolvenar::sistema {
namespace {

namespace fs = std::filesystem;

constexpr const char* VARIABLE_HIJO = "TOLVENAR_PRUEBA_SISTEMA_HIJO";
const std::vector<std::string> ARGUMENTOS_HIJO = {"uno", "", "con espacio", "ñandú"};

// What a child started with the shared spawn set-up finds, as its exit
// code: 0 when SIGPIPE is at its default, nothing is blocked and its command
// line reads back as it was given.
int como_hijo() {
  struct sigaction actual {};
  if (::sigaction(SIGPIPE, nullptr, &actual) != 0 || actual.sa_handler != SIG_DFL) return 10;
  sigset_t bloqueadas;
  if (::pthread_sigmask(SIG_BLOCK, nullptr, &bloqueadas) != 0 || sigismember(&bloqueadas, SIGUSR1) == 1) return 11;
  auto args = argumentos_del_proceso();
  if (args.size() != ARGUMENTOS_HIJO.size() + 1) return 12;
  for (size_t i = 0; i < ARGUMENTOS_HIJO.size(); ++i)
    if (args[i + 1] != ARGUMENTOS_HIJO[i]) return 13;
  return 0;
}

// The test program is its own child, picked out before gtest starts.
[[maybe_unused]] const bool ES_HIJO = [] {
  if (std::getenv(VARIABLE_HIJO)) ::_exit(como_hijo());
  return false;
}();

TEST(TextoErrno, LasPalabrasDelSistema) {
  struct Caso {
    const char* nombre;
    int codigo;
    const char* texto;
  } casos[] = {
      {"sin error", 0, "Success"},
      {"ENOENT", ENOENT, "No such file or directory"},
      {"EACCES", EACCES, "Permission denied"},
      {"EPIPE", EPIPE, "Broken pipe"},
      {"ENOSPC", ENOSPC, "No space left on device"},
      {"EINTR", EINTR, "Interrupted system call"},
      {"desconocido", 98765, "Unknown error 98765"},
      {"negativo", -3, "Unknown error -3"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(texto_errno(c.codigo), c.texto);
  }
}

// An unknown code's text is formatted into a buffer: one shared buffer (a
// static one, or strerror(3)'s on C libraries that keep one per process)
// would let threads asking at once read each other's numbers.
TEST(TextoErrno, CadaHiloLeeSuPropioTexto) {
  constexpr int HILOS = 8;
  std::vector<int> distintos(HILOS, 0);
  std::vector<std::thread> hilos;
  for (size_t h = 0; h < HILOS; ++h) {
    hilos.emplace_back([h, &distintos] {
      const int codigo = 50000 + static_cast<int>(h);
      // Appended, not a literal joined to a temporary string: GCC 12 warns
      // falsely on that join (-Wrestrict) in an optimised -flto build.
      std::string esperado = "Unknown error ";
      esperado += std::to_string(codigo);
      for (int i = 0; i < 20000; ++i)
        if (texto_errno(codigo) != esperado) ++distintos[h];
    });
  }
  for (auto& t : hilos) t.join();
  for (size_t h = 0; h < HILOS; ++h) EXPECT_EQ(distintos[h], 0) << "thread " << h;
}

TEST(CarpetaDelEjecutable, TieneElProgramaQueCorre) {
  auto carpeta = carpeta_del_ejecutable();
  ASSERT_TRUE(carpeta.has_value()) << texto_errno(carpeta.error());
  EXPECT_TRUE(carpeta->is_absolute());
  auto args = argumentos_del_proceso();
  ASSERT_FALSE(args.empty());
  // The program named first on the command line is the file /proc shows
  // running, and it lies in that folder.
  std::error_code ec;
  EXPECT_TRUE(fs::equivalent(*carpeta / fs::path(args[0]).filename(), "/proc/self/exe", ec)) << ec.message();
  EXPECT_TRUE(fs::equivalent(*carpeta, fs::canonical("/proc/self/exe").parent_path(), ec)) << ec.message();
}

// The child's signals are a fresh program's even though this process ignores
// SIGPIPE and blocks SIGUSR1, as the program and its threads do.
TEST(Lanzamiento, ElHijoEmpiezaConLasSenalesPorDefectoYSusArgumentos) {
  struct sigaction ignorar {}, previa {};
  ignorar.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignorar, &previa), 0);
  sigset_t usr1, mascara_previa;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr1, &mascara_previa), 0);

  Lanzamiento l;
  ASSERT_EQ(l.error(), 0);
  ASSERT_EQ(senales_por_defecto(l.atributos, POSIX_SPAWN_SETPGROUP), 0);
  ASSERT_EQ(posix_spawnattr_setpgroup(&l.atributos, 0), 0);
  std::vector<std::string> textos{"/proc/self/exe"};
  textos.insert(textos.end(), ARGUMENTOS_HIJO.begin(), ARGUMENTOS_HIJO.end());
  std::vector<char*> argv;
  for (auto& t : textos) argv.push_back(t.data());
  argv.push_back(nullptr);
  std::string variable = VARIABLE_HIJO;
  variable += "=1";  // appended: GCC 12 sees a false overflow in `std::string(...) + "=1"` under -flto
  std::vector<std::string> entorno{variable};
  std::vector<char*> envp{entorno[0].data(), nullptr};
  pid_t hijo = 0;
  int e = ::posix_spawn(&hijo, "/proc/self/exe", &l.acciones, &l.atributos, argv.data(), envp.data());

  (void)::pthread_sigmask(SIG_SETMASK, &mascara_previa, nullptr);
  (void)::sigaction(SIGPIPE, &previa, nullptr);
  ASSERT_EQ(e, 0) << texto_errno(e);
  int estado = 0;
  pid_t r;
  do {
    r = ::waitpid(hijo, &estado, 0);
  } while (r < 0 && errno == EINTR);
  ASSERT_EQ(r, hijo);
  ASSERT_TRUE(WIFEXITED(estado));
  EXPECT_EQ(WEXITSTATUS(estado), 0) << "10: SIGPIPE not at its default, 11: SIGUSR1 blocked, 12/13: arguments";
}

}  // namespace
}  // namespace tolvenar::sistema

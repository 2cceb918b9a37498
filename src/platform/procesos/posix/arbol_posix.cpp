// POSIX form of the forced stop of a process tree: `kill -KILL -- -<pgid>`.
// Only OS calls for that run live here.
#if defined(_WIN32)
#error "arbol_posix.cpp is the POSIX form; Windows builds use win/arbol_win.cpp"
#endif

#include "platform/procesos/arbol.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace tolvenar::procesos {
namespace {

// Frees the spawn attributes on every path out of the run.
struct PreparacionSpawn {
  posix_spawn_file_actions_t acciones;
  posix_spawnattr_t atributos;
  PreparacionSpawn() {
    ::posix_spawn_file_actions_init(&acciones);
    ::posix_spawnattr_init(&atributos);
  }
  ~PreparacionSpawn() {
    ::posix_spawn_file_actions_destroy(&acciones);
    ::posix_spawnattr_destroy(&atributos);
  }
  PreparacionSpawn(const PreparacionSpawn&) = delete;
  PreparacionSpawn& operator=(const PreparacionSpawn&) = delete;
};

// Empty input, discarded output, nothing else inherited; signals as a fresh
// program expects them, whatever this process ignores or blocks (SIGPIPE).
int preparar(PreparacionSpawn& p) {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    int modo = fd == STDIN_FILENO ? O_RDONLY : O_WRONLY;
    if (int e = ::posix_spawn_file_actions_addopen(&p.acciones, fd, "/dev/null", modo, 0)) return e;
  }
  if (int e = ::posix_spawn_file_actions_addclosefrom_np(&p.acciones, STDERR_FILENO + 1)) return e;
  sigset_t vacio, por_defecto;
  sigemptyset(&vacio);
  sigemptyset(&por_defecto);
  sigaddset(&por_defecto, SIGPIPE);
  if (int e = ::posix_spawnattr_setsigmask(&p.atributos, &vacio)) return e;
  if (int e = ::posix_spawnattr_setsigdefault(&p.atributos, &por_defecto)) return e;
  return ::posix_spawnattr_setflags(&p.atributos, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

std::expected<int, std::string> esperar_estado(pid_t hijo) {
  int estado = 0;
  while (::waitpid(hijo, &estado, 0) < 0) {
    if (errno != EINTR) return std::unexpected(std::string("cannot wait for kill: ") + std::strerror(errno));
  }
  return estado;
}

}  // namespace

std::expected<CierreArbol, std::string> forzar_cierre_arbol(uint32_t pid) {
  // "-0" names our own group and "-1" every process we may signal: a pid that
  // small is never a child's, and must never reach the tool.
  if (pid <= 1) return std::unexpected("cannot kill process group " + std::to_string(pid) + ": not a child's group");
  PreparacionSpawn p;
  if (int e = preparar(p)) return std::unexpected(std::string("cannot prepare kill: ") + std::strerror(e));
  std::string grupo = "-" + std::to_string(pid);
  std::vector<char*> argv{const_cast<char*>("kill"), const_cast<char*>("-KILL"), const_cast<char*>("--"),
                          grupo.data(), nullptr};
  pid_t hijo = 0;
  if (int e = ::posix_spawnp(&hijo, "kill", &p.acciones, &p.atributos, argv.data(), environ))
    return std::unexpected(std::string(std::strerror(e)));
  auto estado = esperar_estado(hijo);
  // A run we could not wait for said nothing about the group.
  if (!estado) return CierreArbol::Rechazado;
  bool cero = WIFEXITED(*estado) && WEXITSTATUS(*estado) == 0;
  return cero ? CierreArbol::Forzado : CierreArbol::Rechazado;
}

}  // namespace tolvenar::procesos

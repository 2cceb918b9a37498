// POSIX form of the process tree: the forced stop of a group
// (`kill -KILL -- -<pgid>`), the system's process list from /proc, and the
// ends and reaps of recorded processes. Only OS calls for those live here.
#if defined(_WIN32)
#error "arbol_posix.cpp is the POSIX form; Windows needs one of its own"
#endif

#include "platform/procesos/arbol.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/base/sistema/posix/lanzamiento_posix.h"
#include "platform/base/sistema/sistema.h"

extern char** environ;

namespace tolvenar::procesos {
namespace {

// Empty input, discarded output, nothing else inherited; signals as a fresh
// program expects them, whatever this process ignores or blocks (SIGPIPE).
int preparar(sistema::Lanzamiento& p) {
  if (int e = p.error()) return e;
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    int modo = fd == STDIN_FILENO ? O_RDONLY : O_WRONLY;
    if (int e = ::posix_spawn_file_actions_addopen(&p.acciones, fd, "/dev/null", modo, 0)) return e;
  }
  if (int e = ::posix_spawn_file_actions_addclosefrom_np(&p.acciones, STDERR_FILENO + 1)) return e;
  return sistema::senales_por_defecto(p.atributos, 0);
}

std::expected<int, std::string> esperar_estado(pid_t hijo) {
  int estado = 0;
  while (::waitpid(hijo, &estado, 0) < 0) {
    if (errno != EINTR) return std::unexpected("cannot wait for kill: " + sistema::texto_errno(errno));
  }
  return estado;
}

}  // namespace

std::expected<CierreArbol, std::string> forzar_cierre_arbol(uint32_t pid) {
  // "-0" names our own group and "-1" every process we may signal: a pid that
  // small is never a child's, and must never reach the tool.
  if (pid <= 1) return std::unexpected(fmt::format("cannot kill process group {}: not a child's group", pid));
  sistema::Lanzamiento p;
  if (int e = preparar(p)) return std::unexpected("cannot prepare kill: " + sistema::texto_errno(e));
  // Formatted, not a literal joined to std::to_string: GCC 12 reports that
  // join falsely as an overlapping copy (-Wrestrict) in optimised builds.
  std::string grupo = fmt::format("-{}", pid);
  std::vector<char*> argv{const_cast<char*>("kill"), const_cast<char*>("-KILL"), const_cast<char*>("--"),
                          grupo.data(), nullptr};
  pid_t hijo = 0;
  if (int e = ::posix_spawnp(&hijo, "kill", &p.acciones, &p.atributos, argv.data(), environ))
    return std::unexpected(sistema::texto_errno(e));
  auto estado = esperar_estado(hijo);
  // A run we could not wait for said nothing about the group.
  if (!estado) return CierreArbol::Rechazado;
  bool cero = WIFEXITED(*estado) && WEXITSTATUS(*estado) == 0;
  return cero ? CierreArbol::Forzado : CierreArbol::Rechazado;
}

}  // namespace tolvenar::procesos

namespace tolvenar::procesos {
namespace {

// The fields of /proc/<pid>/stat after the command name, which is in
// parentheses and may itself hold spaces and parentheses.
std::optional<ProcesoVisto> leer_stat(uint32_t pid) {
  std::ifstream archivo(fmt::format("/proc/{}/stat", pid));
  std::string linea;
  if (!std::getline(archivo, linea)) return std::nullopt;
  auto fin_nombre = linea.rfind(')');
  if (fin_nombre == std::string::npos) return std::nullopt;
  std::istringstream campos(linea.substr(fin_nombre + 1));
  char estado = 0;
  ProcesoVisto p;
  p.pid = pid;
  campos >> estado >> p.padre >> p.grupo >> p.sesion;
  std::string saltado;
  // tty_nr .. nice, num_threads, itrealvalue: 15 fields before starttime.
  for (int i = 0; i < 15 && campos; ++i) campos >> saltado;
  campos >> p.inicio;
  if (!campos) return std::nullopt;
  p.zombi = estado == 'Z' || estado == 'X';
  return p;
}

std::vector<uint32_t> hijos_propios_del_grupo(uint32_t grupo) {
  std::vector<uint32_t> hijos;
  auto propio = static_cast<uint32_t>(::getpid());
  for (const auto& p : procesos_del_sistema())
    if (p.padre == propio && p.grupo == grupo && p.pid != grupo) hijos.push_back(p.pid);
  return hijos;
}

void recoger(uint32_t pid) {
  // Blocks only for a process just killed by force; ECHILD (someone else
  // reaped it, or it is not ours) ends the wait as well.
  while (::waitpid(static_cast<pid_t>(pid), nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::vector<ProcesoVisto> procesos_del_sistema() {
  std::vector<ProcesoVisto> tabla;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), fin; !ec && it != fin; it.increment(ec)) {
    const std::string nombre = it->path().filename().string();
    if (nombre.empty() || nombre.find_first_not_of("0123456789") != std::string::npos) continue;
    if (auto p = leer_stat(static_cast<uint32_t>(std::stoul(nombre)))) tabla.push_back(*p);
  }
  return tabla;
}

void terminar_procesos(std::span<const Huella> procesos) {
  auto propio = static_cast<uint32_t>(::getpid());
  for (const auto& h : procesos) {
    auto ahora = leer_stat(h.pid);
    // Gone, or the pid now names another process: nothing of ours to end.
    if (!ahora || ahora->inicio != h.inicio) continue;
    if (!ahora->zombi) (void)::kill(static_cast<pid_t>(h.pid), SIGKILL);
    if (ahora->padre == propio) recoger(h.pid);
  }
}

void matar_procesos(std::span<const Huella> procesos) {
  for (const auto& h : procesos) {
    auto ahora = leer_stat(h.pid);
    if (ahora && ahora->inicio == h.inicio && !ahora->zombi) (void)::kill(static_cast<pid_t>(h.pid), SIGKILL);
  }
}

void recoger_adoptados(uint32_t grupo) {
  if (grupo <= 1) return;
  // A member killed by force may still have children of its own that come
  // to this program only when it dies; a bounded number of rounds takes them.
  for (int ronda = 0; ronda < 64; ++ronda) {
    auto hijos = hijos_propios_del_grupo(grupo);
    if (hijos.empty()) return;
    for (uint32_t pid : hijos) recoger(pid);
  }
}

}  // namespace tolvenar::procesos

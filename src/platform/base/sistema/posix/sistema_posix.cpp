// The POSIX form of the shared system helpers and of the spawn set-up that
// every child start shares. Only the operating system's own calls for those
// live here: errno texts, /proc/self, posix_spawn's attributes and file
// actions, the environment and the immediate exit. What a facility does with a child stays in that facility.

#if !defined(__unix__) && !defined(__APPLE__)
#error "posix/sistema_posix.cpp is for POSIX systems only"
#endif

#include "platform/base/sistema/sistema.h"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <system_error>

#include "platform/base/sistema/posix/lanzamiento_posix.h"

namespace tolvenar::sistema {

namespace fs = std::filesystem;

std::string texto_errno(int codigo) {
  char espacio[256];
  // The GNU form: answers either its own static text or the buffer, never
  // the shared buffer that strerror(3) overwrites from other threads.
  return ::strerror_r(codigo, espacio, sizeof espacio);
}

void quitar_del_entorno(const char* nombre) { ::unsetenv(nombre); }

void terminar_ya(int codigo) { ::_exit(codigo); }

std::expected<fs::path, int> carpeta_del_ejecutable() {
  std::error_code ec;
  auto programa = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(ec.value());
  return programa.parent_path();
}

std::vector<std::string> argumentos_del_proceso() {
  std::string crudo;
  if (FILE* f = std::fopen("/proc/self/cmdline", "rbe")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) crudo.append(buf, n);
    std::fclose(f);
  }
  std::vector<std::string> args;
  for (size_t inicio = 0; inicio < crudo.size();) {
    auto fin = crudo.find('\0', inicio);
    if (fin == std::string::npos) fin = crudo.size();
    args.push_back(crudo.substr(inicio, fin - inicio));
    inicio = fin + 1;
  }
  return args;
}

Lanzamiento::Lanzamiento() {
  error_ = ::posix_spawn_file_actions_init(&acciones);
  con_acciones_ = error_ == 0;
  if (error_ != 0) return;
  error_ = ::posix_spawnattr_init(&atributos);
  con_atributos_ = error_ == 0;
}

Lanzamiento::~Lanzamiento() {
  if (con_acciones_) ::posix_spawn_file_actions_destroy(&acciones);
  if (con_atributos_) ::posix_spawnattr_destroy(&atributos);
}

int senales_por_defecto(posix_spawnattr_t& atributos, short banderas) {
  sigset_t ninguna, por_defecto;
  sigemptyset(&ninguna);
  sigemptyset(&por_defecto);
  sigaddset(&por_defecto, SIGPIPE);
  int e = ::posix_spawnattr_setflags(&atributos, static_cast<short>(banderas | POSIX_SPAWN_SETSIGMASK |
                                                                    POSIX_SPAWN_SETSIGDEF));
  if (e == 0) e = ::posix_spawnattr_setsigmask(&atributos, &ninguna);
  if (e == 0) e = ::posix_spawnattr_setsigdefault(&atributos, &por_defecto);
  return e;
}

}  // namespace tolvenar::sistema

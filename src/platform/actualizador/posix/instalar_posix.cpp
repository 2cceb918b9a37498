// The Linux start of a downloaded installer. Only what writes the installer
// to disk, starts it and ends the process lives here; recognising the
// package is the shared code's.

#if !defined(__linux__)
#error "instalar_posix.cpp builds only on Linux"
#endif

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>
#include <system_error>

#include <fmt/format.h>

#include "platform/actualizador/actualizador.h"
#include "platform/actualizador/http.h"
#include "platform/actualizador/paquete.h"
#include "platform/actualizador/plataforma.h"
#include "platform/base/registro/registro.h"
#include "platform/base/sistema/posix/lanzamiento_posix.h"
#include "platform/base/sistema/sistema.h"

extern char** environ;

namespace tolvenar::actualizador {
namespace {

namespace fs = std::filesystem;

using sistema::texto_errno;

[[nodiscard]] std::expected<void, std::string> escribir_todo(int fd, const std::vector<unsigned char>& bytes) {
  size_t escritos = 0;
  while (escritos < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + escritos, bytes.size() - escritos);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(fmt::format("cannot write the installer file: {}", texto_errno(errno)));
    escritos += static_cast<size_t>(n);
  }
  return {};
}

// A new file only we can read, write and run. Its descriptor is closed
// before the start: exec refuses a file still open for writing (ETXTBSY).
[[nodiscard]] std::expected<fs::path, std::string> escribir_temporal(const std::vector<unsigned char>& bytes) {
  std::error_code ec;
  fs::path carpeta = fs::temp_directory_path(ec);
  if (ec) return std::unexpected(fmt::format("cannot find the temporary folder: {}", ec.message()));
  std::string ruta = (carpeta / "tolvenar-instalador-XXXXXX").string();
  int fd = ::mkostemp(ruta.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(fmt::format("cannot create the installer file: {}", texto_errno(errno)));
  std::expected<void, std::string> escrito;
  if (::fchmod(fd, 0700) != 0) {
    escrito = std::unexpected(fmt::format("cannot make the installer executable: {}", texto_errno(errno)));
  } else {
    escrito = escribir_todo(fd, bytes);
  }
  // close reports a write-back failure (ENOSPC, EIO) that write did not.
  if (::close(fd) != 0 && escrito) {
    escrito = std::unexpected(fmt::format("cannot write the installer file: {}", texto_errno(errno)));
  }
  if (!escrito) {
    ::unlink(ruta.c_str());
    return std::unexpected(escrito.error());
  }
  return fs::path(ruta);
}

// The installer's environment: the configured one, else this moment's.
[[nodiscard]] std::vector<char*> punteros_de_entorno(std::optional<std::vector<std::string>>& entorno) {
  std::vector<char*> envp;
  if (entorno) {
    for (auto& v : *entorno) envp.push_back(v.data());
  } else {
    for (char** e = environ; e && *e; ++e) envp.push_back(*e);
  }
  envp.push_back(nullptr);
  return envp;
}

// The installer becomes the leader of a new session, so that neither the
// end of this process nor a signal to its group or terminal ends it too.
// It keeps the standard streams and nothing else: a descriptor it inherited
// (the web engine's sockets to its helpers, its shared memory, the profile's
// locks, the DevTools listener) would keep those helpers running and those
// files held for as long as the installer runs, long after this process.
[[nodiscard]] std::expected<void, std::string> arrancar(const fs::path& ruta, std::vector<std::string> argumentos,
                                                        std::optional<std::vector<std::string>> entorno) {
  std::vector<char*> argv;
  std::string programa = ruta.string();
  argv.push_back(programa.data());
  for (auto& a : argumentos) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto envp = punteros_de_entorno(entorno);

  sistema::Lanzamiento l;
  if (int e = l.error(); e != 0) {
    return std::unexpected(fmt::format("cannot start the installer: {}", texto_errno(e)));
  }
  // The program ignores SIGPIPE; an installer should not inherit that.
  int e = sistema::senales_por_defecto(l.atributos, POSIX_SPAWN_SETSID);
  if (e == 0) e = ::posix_spawn_file_actions_addclosefrom_np(&l.acciones, STDERR_FILENO + 1);
  pid_t pid = 0;
  if (e == 0) e = ::posix_spawn(&pid, programa.c_str(), &l.acciones, &l.atributos, argv.data(), envp.data());
  if (e != 0) return std::unexpected(fmt::format("cannot start the installer: {}", texto_errno(e)));
  registro::escribir(registro::Nivel::Debug, http::OBJETIVO_REGISTRO,
                     fmt::format("installer {} started with pid {}", programa, pid));
  return {};
}

[[noreturn]] void terminar() {
  // _Exit skips the static destructors, which would race the threads that
  // are still running; only the buffered output has to be saved by hand.
  (void)registro::vaciar_salida();  // bounded: a standard output nobody reads must not hold the exit
  (void)std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace

std::expected<void, std::string> instalar(const Configuracion& configuracion, const Actualizacion& actualizacion,
                                          std::vector<unsigned char> bytes) {
  (void)actualizacion;  // the Linux installer takes no install mode of its own
  auto instalador = instalador_del_paquete(std::move(bytes), instalable_aqui);
  if (!instalador) return std::unexpected(instalador.error());
  auto ruta = escribir_temporal(instalador->bytes);
  if (!ruta) return std::unexpected(ruta.error());
  std::vector<std::string> argumentos = {"/P", "/R", "/UPDATE", "/ARGS"};
  argumentos.insert(argumentos.end(), configuracion.argumentos_programa.begin(),
                    configuracion.argumentos_programa.end());
  if (auto r = arrancar(*ruta, std::move(argumentos), configuracion.entorno_instalador); !r) {
    std::error_code ec;
    fs::remove(*ruta, ec);  // nothing runs it; a leftover would only fill the temporary folder
    return std::unexpected(r.error());
  }
  if (configuracion.antes_de_salir) configuracion.antes_de_salir();
  terminar();
}

}  // namespace tolvenar::actualizador

// The single-instance guard's POSIX calls: flock on the lock file and a Unix
// stream socket to the first instance. Only those system calls live here;
// the names of the files and the guard's loop are ../instancia_unica.cpp's.

#if !defined(__unix__) && !defined(__APPLE__)
#error "posix/instancia_posix.cpp is for POSIX systems only"
#endif

#include "platform/shell/qt/facilidades/instancia_sistema.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "platform/base/sistema/sistema.h"

namespace tolvenar::shell::instancia {

unsigned usuario() { return ::getuid(); }

std::expected<int, std::string> abrir_cerrojo(const std::filesystem::path& ruta) {
  // O_NOFOLLOW and the owner check: in a shared temp folder another user
  // could have planted the name.
  int fd = ::open(ruta.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return std::unexpected(
        fmt::format("cannot open the instance lock {}: {}", ruta.string(), sistema::texto_errno(errno)));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_uid != ::getuid()) {
    ::close(fd);
    return std::unexpected(fmt::format("cannot use the instance lock {}: it belongs to another user", ruta.string()));
  }
  return fd;
}

std::expected<bool, std::string> tomar_cerrojo(int fd, const std::filesystem::path& ruta) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  // EINTR: try again on the next round, as for a held lock.
  if (errno == EWOULDBLOCK || errno == EINTR) return false;
  return std::unexpected(fmt::format("cannot lock {}: {}", ruta.string(), sistema::texto_errno(errno)));
}

void cerrar_cerrojo(int fd) { ::close(fd); }

bool enviar_mensaje(const std::filesystem::path& ruta, const std::function<std::string()>& mensaje) {
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_un dir{};
  dir.sun_family = AF_UNIX;
  if (ruta.native().size() >= sizeof dir.sun_path) {
    ::close(s);
    return false;
  }
  std::memcpy(dir.sun_path, ruta.c_str(), ruta.native().size() + 1);
  if (::connect(s, reinterpret_cast<sockaddr*>(&dir), sizeof dir) != 0) {
    ::close(s);
    return false;
  }
  auto m = mensaje();
  std::string_view resto = m;
  while (!resto.empty()) {
    // MSG_NOSIGNAL: a first instance that closes early is EPIPE, not a signal.
    ssize_t n = ::send(s, resto.data(), resto.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    resto.remove_prefix(static_cast<size_t>(n));
  }
  ::close(s);
  return resto.empty();
}

}  // namespace tolvenar::shell::instancia

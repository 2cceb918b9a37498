// The log file target's seam on POSIX systems: plain system calls, each
// failure turned into its errno at the call and nowhere else. Only the
// operating system's own calls live here; the rotation rules do not.

#if !defined(__unix__) && !defined(__APPLE__)
#error "posix/sistema_posix.cpp is for POSIX systems only"
#endif

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include "platform/base/registro/sistema.h"

namespace tolvenar::registro {
namespace {

namespace fs = std::filesystem;

ResultadoSo<void> crear_carpeta(const fs::path& carpeta) {
  std::error_code ec;
  fs::create_directories(carpeta, ec);
  if (ec) return std::unexpected(ec.value());
  return {};
}

ResultadoSo<int> abrir_para_anadir(const fs::path& ruta) {
  // O_CLOEXEC at open, not fcntl afterwards: a child spawned by another
  // thread in between would inherit the descriptor and hold the file.
  int fd;
  do {
    fd = ::open(ruta.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(errno);
  // Started with a standard stream closed, the file would take its number
  // and receive everything meant for that stream.
  if (fd <= STDERR_FILENO) {
    int alto = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    int error = errno;
    (void)::close(fd);
    if (alto < 0) return std::unexpected(error);
    fd = alto;
  }
  return fd;
}

ResultadoSo<size_t> escribir_fd(int fd, const char* datos, size_t largo) {
  ssize_t n = ::write(fd, datos, largo);
  if (n < 0) return std::unexpected(errno);
  return static_cast<size_t>(n);
}

ResultadoSo<uint64_t> tamano(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(errno);
  return static_cast<uint64_t>(st.st_size);
}

ResultadoSo<void> truncar(int fd, uint64_t largo) {
  int r;
  do {
    r = ::ftruncate(fd, static_cast<off_t>(largo));
  } while (r != 0 && errno == EINTR);
  if (r != 0) return std::unexpected(errno);
  return {};
}

void cerrar(int fd) {
  // Don't retry close on EINTR: on Linux the descriptor is already released
  // and a retry could close one that another thread just opened. Every byte
  // went out with write(2) before, so there is nothing left to lose here.
  (void)::close(fd);
}

ResultadoSo<void> renombrar(const fs::path& origen, const fs::path& destino) {
  // RENAME_NOREPLACE makes "is the name free?" and the move one step, so a
  // rotated file is never replaced, whoever created the name meanwhile.
  if (::renameat2(AT_FDCWD, origen.c_str(), AT_FDCWD, destino.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL) return std::unexpected(errno);
  // EINVAL: a file system without the flag. Check, then move: the gap only
  // matters to a writer other than us, and the folder is the program's.
  struct stat st {};
  if (::lstat(destino.c_str(), &st) == 0) return std::unexpected(EEXIST);
  if (::rename(origen.c_str(), destino.c_str()) != 0) return std::unexpected(errno);
  return {};
}

ResultadoSo<void> borrar(const fs::path& ruta) {
  if (::unlink(ruta.c_str()) != 0) return std::unexpected(errno);
  return {};
}

ResultadoSo<std::vector<std::string>> listar(const fs::path& carpeta) {
  std::error_code ec;
  std::vector<std::string> nombres;
  for (fs::directory_iterator it(carpeta, ec), fin; !ec && it != fin; it.increment(ec)) {
    nombres.push_back(it->path().filename().string());
  }
  if (ec) return std::unexpected(ec.value());
  return nombres;
}

std::time_t reloj() { return std::time(nullptr); }

std::chrono::steady_clock::time_point reloj_monotono() { return std::chrono::steady_clock::now(); }

// Waits until a non-blocking stream takes bytes again.
ResultadoSo<void> esperar_lugar(int fd) {
  pollfd p{.fd = fd, .events = POLLOUT, .revents = 0};
  int r;
  do {
    r = ::poll(&p, 1, -1);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return std::unexpected(errno);
  return {};
}

}  // namespace

ResultadoSo<void> escribir_flujo(Flujo flujo, const char* datos, size_t largo) {
  const int fd = flujo == Flujo::Salida ? STDOUT_FILENO : STDERR_FILENO;
  while (largo > 0) {
    ssize_t n = ::write(fd, datos, largo);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (auto r = esperar_lugar(fd); !r) return r;
      continue;
    }
    if (n < 0) return std::unexpected(errno);
    if (n == 0) return std::unexpected(EIO);  // a stream that takes nothing and says nothing
    datos += n;
    largo -= static_cast<size_t>(n);
  }
  return {};
}

std::tm hora_local(std::time_t cuando) {
  std::tm local{};
  ::localtime_r(&cuando, &local);
  return local;
}

void bloquear_sigpipe_en_este_hilo() {
  sigset_t senales;
  sigemptyset(&senales);
  sigaddset(&senales, SIGPIPE);
  (void)::pthread_sigmask(SIG_BLOCK, &senales, nullptr);  // fails only for a bad argument
}

Sistema sistema_real() {
  return Sistema{
      .crear_carpeta = crear_carpeta,
      .abrir_para_anadir = abrir_para_anadir,
      .escribir = escribir_fd,
      .tamano = tamano,
      .truncar = truncar,
      .cerrar = cerrar,
      .renombrar = renombrar,
      .borrar = borrar,
      .listar = listar,
      .reloj = reloj,
      .reloj_monotono = reloj_monotono,
  };
}

}  // namespace tolvenar::registro

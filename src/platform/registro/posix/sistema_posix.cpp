// The log file target's seam on POSIX systems: plain system calls, each
// failure turned into its errno at the call and nowhere else. Only the
// operating system's own calls live here; the rotation rules do not.

#if !defined(__unix__) && !defined(__APPLE__)
#error "posix/sistema_posix.cpp is for POSIX systems only"
#endif

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/registro/sistema.h"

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

void cerrar(int fd) {
  // Don't retry close on EINTR: on Linux the descriptor is already released
  // and a retry could close one that another thread just opened. Every byte
  // went out with write(2) before, so there is nothing left to lose here.
  (void)::close(fd);
}

ResultadoSo<void> renombrar(const fs::path& origen, const fs::path& destino) {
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

}  // namespace

Sistema sistema_real() {
  return Sistema{
      .crear_carpeta = crear_carpeta,
      .abrir_para_anadir = abrir_para_anadir,
      .escribir = escribir_fd,
      .tamano = tamano,
      .cerrar = cerrar,
      .renombrar = renombrar,
      .borrar = borrar,
      .listar = listar,
      .reloj = reloj,
  };
}

}  // namespace tolvenar::registro

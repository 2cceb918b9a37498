// The single-instance guard, POSIX form: a lock file held with flock for the
// life of the first instance, and a local socket on which it hears later
// launches. The kernel drops the flock when a process dies, however it dies,
// so a killed instance leaves nothing that blocks the next start; the socket
// file it leaves is removed by the next first instance before it listens.

#include "platform/shell/qt/nucleo_qt.h"
#include "platform/shell/qt/unidad.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tolvenar::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How long a later launch keeps trying to reach a first instance that holds
// the lock but is still starting and not yet listening.
constexpr auto PLAZO_CONTACTO = 15s;
constexpr size_t MENSAJE_MAXIMO = 1 << 20;

fs::path carpeta_instancia() {
  const char* rt = std::getenv("XDG_RUNTIME_DIR");
  if (rt && *rt && fs::path(rt).is_absolute()) return rt;
  return fs::temp_directory_path();
}

std::string nombre_base(const IdentidadApp& identidad) {
  return fmt::format("{}-{}", identidad.identificador, ::getuid());
}

fs::path ruta_cerrojo(const IdentidadApp& i) { return carpeta_instancia() / (nombre_base(i) + ".lock"); }
fs::path ruta_socket(const IdentidadApp& i) { return carpeta_instancia() / (nombre_base(i) + ".sock"); }

std::expected<int, std::string> abrir_cerrojo(const fs::path& ruta) {
  // O_NOFOLLOW and the owner check: in a shared temp folder another user
  // could have planted the name.
  int fd = ::open(ruta.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(fmt::format("cannot open the instance lock {}: {}", ruta.string(), std::strerror(errno)));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_uid != ::getuid()) {
    ::close(fd);
    return std::unexpected(fmt::format("cannot use the instance lock {}: it belongs to another user", ruta.string()));
  }
  return fd;
}

std::string mensaje_lanzamiento() {
  std::error_code ec;
  auto cwd = fs::current_path(ec);
  // The program reads no command line of its own; the arguments travel
  // only to the running instance.
  nlohmann::json args = argumentos_proceso();
  nlohmann::json m = {{"cwd", ec ? std::string() : cwd.string()}, {"args", args}};
  return m.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Sends this launch's folder and arguments to the running instance.
bool avisar_instancia(const fs::path& socket) {
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_un dir{};
  dir.sun_family = AF_UNIX;
  if (socket.native().size() >= sizeof dir.sun_path) {
    ::close(s);
    return false;
  }
  std::memcpy(dir.sun_path, socket.c_str(), socket.native().size() + 1);
  if (::connect(s, reinterpret_cast<sockaddr*>(&dir), sizeof dir) != 0) {
    ::close(s);
    return false;
  }
  auto m = mensaje_lanzamiento();
  std::string_view resto = m;
  while (!resto.empty()) {
    ssize_t n = ::send(s, resto.data(), resto.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    resto.remove_prefix(static_cast<size_t>(n));
  }
  ::close(s);
  return resto.empty();
}

}  // namespace

std::expected<std::optional<int>, std::string> tomar_instancia_unica(const IdentidadApp& identidad) {
  auto ruta = ruta_cerrojo(identidad);
  auto fd = abrir_cerrojo(ruta);
  if (!fd) return std::unexpected(fd.error());
  auto fin = std::chrono::steady_clock::now() + PLAZO_CONTACTO;
  for (;;) {
    if (::flock(*fd, LOCK_EX | LOCK_NB) == 0) return std::optional<int>(*fd);
    if (errno != EWOULDBLOCK && errno != EINTR) {
      int e = errno;
      ::close(*fd);
      return std::unexpected(fmt::format("cannot lock {}: {}", ruta.string(), std::strerror(e)));
    }
    if (avisar_instancia(ruta_socket(identidad))) {
      ::close(*fd);
      return std::optional<int>();
    }
    if (std::chrono::steady_clock::now() > fin) {
      ::close(*fd);
      return std::unexpected(std::string("another instance holds the lock but does not answer"));
    }
    std::this_thread::sleep_for(25ms);
  }
}

// The guard's unit: the lock was taken before the engine started; here the
// first instance starts hearing later launches. No command, no script.
std::expected<Unidad, std::string> facilidad_instancia_unica(NucleoQt& n, const Facilidad& f) {
  auto cb = f.segunda_instancia;
  auto ruta = QString::fromStdString(ruta_socket(n.nucleo->identidad).string());
  // We hold the lock, so whatever socket file exists is a dead instance's.
  QLocalServer::removeServer(ruta);
  auto* servidor = new QLocalServer(n.qapp.get());
  servidor->setSocketOptions(QLocalServer::UserAccessOption);
  if (!servidor->listen(ruta))
    return std::unexpected(fmt::format("cannot listen on {}: {}", ruta.toStdString(), servidor->errorString().toStdString()));
  App app = n.app();
  QObject::connect(servidor, &QLocalServer::newConnection, servidor, [servidor, app, cb] {
    while (auto* conexion = servidor->nextPendingConnection()) {
      auto datos = std::make_shared<QByteArray>();
      QObject::connect(conexion, &QLocalSocket::readyRead, conexion, [conexion, datos] {
        *datos += conexion->readAll();
        if (static_cast<size_t>(datos->size()) > MENSAJE_MAXIMO) conexion->abort();
      });
      QObject::connect(conexion, &QLocalSocket::disconnected, conexion, [conexion, datos, app, cb] {
        *datos += conexion->readAll();
        conexion->deleteLater();
        auto m = nlohmann::json::parse(datos->toStdString(), nullptr, false);
        if (m.is_discarded() || !m.is_object()) return;  // not one of ours: nothing to forward
        std::vector<std::string> args;
        if (auto it = m.find("args"); it != m.end() && it->is_array())
          for (const auto& a : *it)
            if (a.is_string()) args.push_back(a.get<std::string>());
        std::string cwd;
        if (auto it = m.find("cwd"); it != m.end() && it->is_string()) cwd = it->get<std::string>();
        if (cb) cb(app, std::move(args), std::move(cwd));
      });
    }
  });
  Unidad u;
  u.nombre = f.nombre;
  return u;
}

}  // namespace tolvenar::shell

// The single-instance guard: a lock file held for the life of the first
// instance, and a local socket on which it hears later launches. The kernel
// drops the lock when a process dies, however it dies, so a killed instance
// leaves nothing that blocks the next start; the socket file it leaves is
// removed by the next first instance before it listens. The system calls
// are instancia_sistema.h's.

#include "platform/shell/qt/shell_qt.h"
#include "platform/shell/qt/unidad.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/shell/qt/facilidades/instancia_sistema.h"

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
  return fmt::format("{}-{}", identidad.identificador, instancia::usuario());
}

fs::path ruta_cerrojo(const IdentidadApp& i) { return carpeta_instancia() / (nombre_base(i) + ".lock"); }
fs::path ruta_socket(const IdentidadApp& i) { return carpeta_instancia() / (nombre_base(i) + ".sock"); }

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
bool avisar_instancia(const fs::path& socket) { return instancia::enviar_mensaje(socket, mensaje_lanzamiento); }

}  // namespace

std::expected<std::optional<int>, std::string> tomar_instancia_unica(const IdentidadApp& identidad) {
  auto ruta = ruta_cerrojo(identidad);
  auto fd = instancia::abrir_cerrojo(ruta);
  if (!fd) return std::unexpected(fd.error());
  auto fin = std::chrono::steady_clock::now() + PLAZO_CONTACTO;
  for (;;) {
    auto tomado = instancia::tomar_cerrojo(*fd, ruta);
    if (tomado && *tomado) return std::optional<int>(*fd);
    if (!tomado) {
      instancia::cerrar_cerrojo(*fd);
      return std::unexpected(tomado.error());
    }
    if (avisar_instancia(ruta_socket(identidad))) {
      instancia::cerrar_cerrojo(*fd);
      return std::optional<int>();
    }
    if (std::chrono::steady_clock::now() > fin) {
      instancia::cerrar_cerrojo(*fd);
      return std::unexpected(std::string("another instance holds the lock but does not answer"));
    }
    std::this_thread::sleep_for(25ms);
  }
}

// The guard's unit: the lock was taken before the engine started; here the
// first instance starts hearing later launches. No command, no script.
std::expected<Unidad, std::string> facilidad_instancia_unica(ShellQt& n, const Facilidad& f) {
  auto cb = f.segunda_instancia;
  auto ruta = QString::fromStdString(ruta_socket(n.datos_app->identidad).string());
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

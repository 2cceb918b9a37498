#include "platform/registro/registro.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <map>
#include <mutex>

#include <fmt/format.h>

namespace tolvenar::registro {
namespace {

struct Estado {
  std::mutex mutex;  // one record at a time: lines never interleave
  Nivel nivel = Nivel::Info;
  std::map<int, Observador> observadores;
  int siguiente = 1;
};

Estado& estado() {
  static auto* e = new Estado;  // outlives static destruction: tasks may log at exit
  return *e;
}

void escribir_todo(int fd, std::string_view datos) {
  while (!datos.empty()) {
    ssize_t n = ::write(fd, datos.data(), datos.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere left to report a failing standard stream
    datos.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

std::string_view nombre_nivel(Nivel nivel) {
  switch (nivel) {
    case Nivel::Error: return "ERROR";
    case Nivel::Warn: return "WARN";
    case Nivel::Info: return "INFO";
    case Nivel::Debug: return "DEBUG";
    case Nivel::Trace: return "TRACE";
  }
  return "INFO";
}

std::string formatear_linea(Nivel nivel, std::string_view objetivo, std::string_view mensaje, std::time_t cuando) {
  std::tm local{};
  ::localtime_r(&cuando, &local);
  auto sello = fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}]", local.tm_year + 1900, local.tm_mon + 1,
                           local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return fmt::format("{}[{}][{}] {}\n", sello, nombre_nivel(nivel), objetivo, mensaje);
}

void escribir(Nivel nivel, std::string_view objetivo, std::string_view mensaje) {
  auto& e = estado();
  std::lock_guard cerrojo(e.mutex);
  if (static_cast<int>(nivel) > static_cast<int>(e.nivel)) return;
  auto linea = formatear_linea(nivel, objetivo, mensaje, std::time(nullptr));
  escribir_todo(STDOUT_FILENO, linea);
  for (auto& [id, obs] : e.observadores) obs(nivel, objetivo, mensaje);
}

int observar(Observador observador) {
  auto& e = estado();
  std::lock_guard cerrojo(e.mutex);
  int id = e.siguiente++;
  e.observadores.emplace(id, std::move(observador));
  return id;
}

void dejar_de_observar(int id) {
  auto& e = estado();
  std::lock_guard cerrojo(e.mutex);
  e.observadores.erase(id);
}

std::expected<void, std::string> instalar(const Ajustes& ajustes) {
  auto& e = estado();
  std::lock_guard cerrojo(e.mutex);
  e.nivel = ajustes.nivel;
  // The rotating file target is added here.
  return std::unexpected(std::string("the log file target is not available yet"));
}

}  // namespace tolvenar::registro

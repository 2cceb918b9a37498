/*
 * Keeps one process-wide logging state and sends each record to standard output, to the rotating
 * log file when one is installed, and to every registered observer. instalar checks the settings,
 * opens the file through a Sistema seam, and only then swaps the file in and takes the seam's
 * clock. quitar_archivo removes the file and the clock again. One mutex guards the level, the
 * file, the clock and the observers, so every public call here runs one at a time with escribir.
 */
#include "platform/registro/registro.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "platform/registro/archivo.h"
#include "platform/registro/sistema.h"

namespace tolvenar::registro {
namespace {

// Reached only through estado(); every function below reads or changes these fields only while
// holding mutex.
struct Estado {
  std::mutex mutex;  // one record at a time: lines never interleave, in any target
  Nivel nivel = Nivel::Info;
  std::optional<ArchivoRegistro> archivo;
  std::function<std::time_t()> reloj;  // the installed seam's; empty before
  std::map<int, Observador> observadores;
  int siguiente = 1;
};

Estado& estado() {
  static auto* e = new Estado;  // outlives static destruction: tasks may log at exit
  return *e;
}

// Retries on EINTR and continues after short writes, so the line goes out whole unless write fails
// or returns zero.
void escribir_todo(int fd, std::string_view datos) {
  while (!datos.empty()) {
    ssize_t n = ::write(fd, datos.data(), datos.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere left to report a failing standard stream
    datos.remove_prefix(static_cast<size_t>(n));
  }
}

void avisar(const std::vector<std::string>& avisos) {
  for (const auto& aviso : avisos) escribir_todo(STDERR_FILENO, aviso + "\n");
}

[[nodiscard]] std::expected<void, std::string> validar(const Ajustes& ajustes) {
  if (ajustes.archivo.nombre_base.empty()) return std::unexpected(std::string("invalid log settings: no file name"));
  // Rotation keeps `conservados` - 1 before moving the live file: zero has no meaning.
  if (ajustes.archivo.conservados == 0) {
    return std::unexpected(std::string("invalid log settings: at least one rotated file must be kept"));
  }
  return {};
}

}  // namespace

std::string_view nombre_nivel(Nivel nivel) {
  switch (nivel) {
    case Nivel::Error:
      return "ERROR";
    case Nivel::Warn:
      return "WARN";
    case Nivel::Info:
      return "INFO";
    case Nivel::Debug:
      return "DEBUG";
    case Nivel::Trace:
      return "TRACE";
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
  auto linea = formatear_linea(nivel, objetivo, mensaje, e.reloj ? e.reloj() : std::time(nullptr));
  escribir_todo(STDOUT_FILENO, linea);
  // The line always reaches stdout first. When the file target reports the record lost, the same
  // line is copied to stderr, so the record still appears in some sink.
  if (e.archivo) {
    auto informe = escribir_en_archivo(*e.archivo, linea);
    avisar(informe.avisos);
    if (informe.registro_perdido) escribir_todo(STDERR_FILENO, linea);
  }
  // Observers run while the mutex is held and receive the raw message, not the formatted line. An
  // observer that calls escribir, observar or dejar_de_observar would block on that same mutex.
  for (auto& [id, obs] : e.observadores) obs(nivel, objetivo, mensaje);
}

int observar(Observador observador) {
  auto& e = estado();
  std::lock_guard cerrojo(e.mutex);
  // Ids start at 1 and only grow, so an id that has been removed is not handed out again while the
  // counter keeps rising.
  int id = e.siguiente++;
  e.observadores.emplace(id, std::move(observador));
  return id;
}

void dejar_de_observar(int id) {
  auto& e = estado();
  std::lock_guard cerrojo(e.mutex);
  e.observadores.erase(id);
}

std::expected<void, std::string> instalar(const Ajustes& ajustes) { return instalar(ajustes, sistema_real()); }

std::expected<void, std::string> instalar(const Ajustes& ajustes, Sistema sistema) {
  if (auto valido = validar(ajustes); !valido) return valido;
  auto so = std::make_shared<const Sistema>(std::move(sistema));
  auto& e = estado();
  std::lock_guard cerrojo(e.mutex);
  // The new file is opened before the old one is closed. A failed open therefore returns its error
  // and leaves the previous file, level and clock in place.
  auto archivo = abrir_archivo(ajustes.archivo, so);
  if (!archivo) return std::unexpected(std::move(archivo.error()));
  if (e.archivo) cerrar_archivo(*e.archivo);
  e.archivo = std::move(*archivo);
  e.nivel = ajustes.nivel;
  e.reloj = so->reloj;
  // A start rotation or pruning that fails costs disk space, not records:
  // the facility starts anyway.
  avisar(preparar_archivo(*e.archivo));
  return {};
}

void quitar_archivo() {
  auto& e = estado();
  std::lock_guard cerrojo(e.mutex);
  if (e.archivo) cerrar_archivo(*e.archivo);
  e.archivo.reset();
  // With the clock cleared, escribir stamps lines with std::time again.
  e.reloj = nullptr;
}

}  // namespace tolvenar::registro

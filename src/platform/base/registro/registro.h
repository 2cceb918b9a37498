#pragma once
// The logging facility: every record at or above the level, formatted once as
// "[YYYY-MM-DD][HH:MM:SS][LEVEL][target] message", goes to standard output and,
// once installed, to a rotating file in the log folder. The file gets the
// record before the call returns; standard output gets it from a thread of
// its own, so a reader that does not keep up never holds the program back.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tolvenar::registro {

enum class Nivel { Error, Warn, Info, Debug, Trace };

[[nodiscard]] std::string_view nombre_nivel(Nivel nivel);  // "ERROR", "WARN", "INFO", "DEBUG", "TRACE"

struct AjustesArchivo {
  std::filesystem::path carpeta;  // created when missing
  std::string nombre_base;        // "Tolvenar": the live file is Tolvenar.log
  uint64_t tamano_maximo = 0;
  size_t conservados = 0;  // rotated files kept besides the live one
};

struct Ajustes {
  Nivel nivel = Nivel::Info;  // records above it (Debug, Trace at Info) are dropped
  AjustesArchivo archivo;
};

// Adds the file target and sets the level. Fails with a text when the folder
// cannot be created or the file cannot be opened; then nothing changes. A
// second call replaces the file target of the first.
[[nodiscard]] std::expected<void, std::string> instalar(const Ajustes& ajustes);

// Closes the file target; records go on to standard output only. The program
// keeps its target until it ends; tests use this between cases.
void quitar_archivo();

// One record as a line, "\n" included, with `cuando` in local time.
[[nodiscard]] std::string formatear_linea(Nivel nivel, std::string_view objetivo, std::string_view mensaje,
                                          std::time_t cuando);

// Whether a record of `nivel` passes the level: callers skip formatting a
// message that would be dropped.
[[nodiscard]] bool activo(Nivel nivel);

// Thread-safe; a record is in the file whole or not at all, written (in the
// kernel's hands) before the call returns. A failed write goes to standard
// error and the program goes on.
void escribir(Nivel nivel, std::string_view objetivo, std::string_view mensaje);

// How long an exit waits for standard output to take what is queued.
inline constexpr std::chrono::milliseconds PLAZO_VACIADO{1000};

// Waits until every record so far reached standard output, or `plazo`
// passes (a stream that nobody reads). For the end of the process: an exit
// through _exit calls it first; std::exit runs it by itself.
[[nodiscard]] bool vaciar_salida(std::chrono::milliseconds plazo = PLAZO_VACIADO);

// Sees every record that passes the level, after it was written. Tests use it
// to read what the program logged without parsing standard output.
using Observador = std::function<void(Nivel, std::string_view objetivo, std::string_view mensaje)>;
[[nodiscard]] int observar(Observador observador);
void dejar_de_observar(int id);

}  // namespace tolvenar::registro

#pragma once
// The one seam through which the log file target reaches the operating
// system, so a test can inject EINTR, ENOSPC, a failing rename or a fixed
// clock. Each call answers its value, or the errno of the failure; nothing
// throws. `sistema_real()` is defined once per OS (posix/).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/registro/registro.h"

namespace tolvenar::registro {

template <class T>
using ResultadoSo = std::expected<T, int>;  // the error is an errno value

struct Sistema {
  std::function<ResultadoSo<void>(const std::filesystem::path&)> crear_carpeta;  // with its parents
  // For appending, created when missing, never inherited by child processes.
  std::function<ResultadoSo<int>(const std::filesystem::path&)> abrir_para_anadir;
  std::function<ResultadoSo<size_t>(int fd, const char* datos, size_t largo)> escribir;  // may be short
  std::function<ResultadoSo<uint64_t>(int fd)> tamano;
  std::function<ResultadoSo<void>(int fd, uint64_t largo)> truncar;
  std::function<void(int fd)> cerrar;
  // Never replaces `destino`: EEXIST when it exists.
  std::function<ResultadoSo<void>(const std::filesystem::path& origen, const std::filesystem::path& destino)> renombrar;
  std::function<ResultadoSo<void>(const std::filesystem::path&)> borrar;
  std::function<ResultadoSo<std::vector<std::string>>(const std::filesystem::path&)> listar;  // entry names
  std::function<std::time_t()> reloj;  // the stamps of lines and rotated names
  std::function<std::chrono::steady_clock::time_point()> reloj_monotono;  // the waits between rotation attempts
};

[[nodiscard]] Sistema sistema_real();

enum class Flujo { Salida, Error };

// The standard streams, which are not part of the file target: all of `largo`
// goes out unless the stream fails. A stream left non-blocking by whoever
// started us is waited on, not dropped.
[[nodiscard]] ResultadoSo<void> escribir_flujo(Flujo flujo, const char* datos, size_t largo);

// The local calendar time of `cuando`, as the stamps of the lines show it.
// Thread-safe: records are stamped on any thread.
[[nodiscard]] std::tm hora_local(std::time_t cuando);

// For the thread that writes standard output: a reader that went away turns
// into EPIPE on that thread's writes instead of a signal that ends the process.
void bloquear_sigpipe_en_este_hilo();

// `instalar` with the given seam instead of the real one.
[[nodiscard]] std::expected<void, std::string> instalar(const Ajustes& ajustes, Sistema sistema);

}  // namespace tolvenar::registro

#pragma once
// The one seam through which the log file target reaches the operating
// system, so a test can inject EINTR, ENOSPC, a failing rename or a fixed
// clock. Each call answers its value, or the errno of the failure; nothing
// throws. `sistema_real()` is defined once per OS (posix/).

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/registro/registro.h"

namespace tolvenar::registro {

template <class T>
using ResultadoSo = std::expected<T, int>;  // the error is an errno value

struct Sistema {
  std::function<ResultadoSo<void>(const std::filesystem::path&)> crear_carpeta;  // with its parents
  // For appending, created when missing, never inherited by child processes.
  std::function<ResultadoSo<int>(const std::filesystem::path&)> abrir_para_anadir;
  std::function<ResultadoSo<size_t>(int fd, const char* datos, size_t largo)> escribir;  // may be short
  std::function<ResultadoSo<uint64_t>(int fd)> tamano;
  std::function<void(int fd)> cerrar;
  // Replaces `destino` when it exists.
  std::function<ResultadoSo<void>(const std::filesystem::path& origen, const std::filesystem::path& destino)> renombrar;
  std::function<ResultadoSo<void>(const std::filesystem::path&)> borrar;
  std::function<ResultadoSo<std::vector<std::string>>(const std::filesystem::path&)> listar;  // entry names
  std::function<std::time_t()> reloj;  // the stamps of lines and rotated names
};

[[nodiscard]] Sistema sistema_real();

// `instalar` with the given seam instead of the real one.
[[nodiscard]] std::expected<void, std::string> instalar(const Ajustes& ajustes, Sistema sistema);

}  // namespace tolvenar::registro

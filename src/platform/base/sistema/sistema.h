#pragma once
// What every facility asks of the operating system in the same way: the
// system's words for an error code, and where and how the running program
// was started. Defined once per OS (posix/); POSIX files that start
// children also share posix/lanzamiento_posix.h.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace tolvenar::sistema {

// The system's own words for an errno value. Thread-safe: the facilities
// report failures from any thread.
[[nodiscard]] std::string texto_errno(int codigo);

// The folder of the running executable, or the errno of the failure.
[[nodiscard]] std::expected<std::filesystem::path, int> carpeta_del_ejecutable();

// This process's command line, its program path first, read from the
// system so that nothing needs main's argv; empty when it cannot be read.
[[nodiscard]] std::vector<std::string> argumentos_del_proceso();

// Removes a variable from this process's environment, so that what starts
// later in it (Qt, the web engine, children) never sees it.
void quitar_del_entorno(const char* nombre);

// Ends the process at once with `codigo`: no exit handlers and no static
// destructors, which may touch state that other threads still use.
[[noreturn]] void terminar_ya(int codigo);

}  // namespace tolvenar::sistema

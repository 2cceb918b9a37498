#pragma once
// The switches the web engine starts with. The engine takes them from the
// application's arguments after "--webEngineArgs", placed after those of
// QTWEBENGINE_CHROMIUM_FLAGS; for a switch given twice the later one counts.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvenar::shell {

// The companions listen on 127.0.0.1 only, and the readiness wait probes
// that address; an engine that tried ::1 first would load whatever listens
// on [::1] with the same port, and hand it the window's grants.
inline constexpr std::string_view REGLA_LOCALHOST = "MAP localhost 127.0.0.1";
inline constexpr std::string_view REGLAS_RESOLUCION = "--host-resolver-rules=";

// The arguments to build the application with: `programa`, then the engine's
// switches. Resolver rules the user gave in `banderas_entorno` (the value of
// QTWEBENGINE_CHROMIUM_FLAGS) are kept after ours: the first rule that
// matches a host decides, so `localhost` stays on 127.0.0.1 while the user's
// rules go on serving every other host.
[[nodiscard]] std::vector<std::string> argumentos_motor(std::string_view programa,
                                                        std::optional<std::string_view> banderas_entorno);

// QTWEBENGINE_CHROMIUM_FLAGS split as the engine splits it: on blanks,
// except inside double quotes, which are dropped.
[[nodiscard]] std::vector<std::string> partir_banderas(std::string_view banderas);

// What QApplication is built with; it keeps argc and argv for the life of
// the process, so they live in a static of their own. Built once, from the
// QTWEBENGINE_CHROMIUM_FLAGS of that moment; the main thread only.
struct ArgumentosAplicacion {
  std::vector<std::string> textos;
  std::vector<char*> argv;  // into `textos`, ending with a null pointer
  int argc = 0;
};
[[nodiscard]] ArgumentosAplicacion& argumentos_de_la_aplicacion(std::string_view programa);

}  // namespace tolvenar::shell

#pragma once
// The program's own records: every one carries the target "app_lib".

#include <iterator>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "platform/base/registro/registro.h"

namespace tolvenar::log {

inline constexpr std::string_view OBJETIVO = "app_lib";

// A record below the level costs one comparison: its message is never
// formatted. The message is built on the stack unless it is long.
template <class... A>
void registrar(registro::Nivel nivel, fmt::format_string<A...> f, A&&... a) {
  if (!registro::activo(nivel)) return;
  fmt::memory_buffer mensaje;
  fmt::format_to(std::back_inserter(mensaje), f, std::forward<A>(a)...);
  registro::escribir(nivel, OBJETIVO, std::string_view(mensaje.data(), mensaje.size()));
}

template <class... A>
void error(fmt::format_string<A...> f, A&&... a) {
  registrar(registro::Nivel::Error, f, std::forward<A>(a)...);
}
template <class... A>
void warn(fmt::format_string<A...> f, A&&... a) {
  registrar(registro::Nivel::Warn, f, std::forward<A>(a)...);
}
template <class... A>
void info(fmt::format_string<A...> f, A&&... a) {
  registrar(registro::Nivel::Info, f, std::forward<A>(a)...);
}
template <class... A>
void debug(fmt::format_string<A...> f, A&&... a) {
  registrar(registro::Nivel::Debug, f, std::forward<A>(a)...);
}

}  // namespace tolvenar::log

#pragma once
// The program's own records: every one carries the target "app_lib".

#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "platform/registro/registro.h"

namespace tolvenar::log {

inline constexpr std::string_view OBJETIVO = "app_lib";

template <class... A>
void error(fmt::format_string<A...> f, A&&... a) {
  registro::escribir(registro::Nivel::Error, OBJETIVO, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void warn(fmt::format_string<A...> f, A&&... a) {
  registro::escribir(registro::Nivel::Warn, OBJETIVO, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void info(fmt::format_string<A...> f, A&&... a) {
  registro::escribir(registro::Nivel::Info, OBJETIVO, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void debug(fmt::format_string<A...> f, A&&... a) {
  registro::escribir(registro::Nivel::Debug, OBJETIVO, fmt::format(f, std::forward<A>(a)...));
}

}  // namespace tolvenar::log

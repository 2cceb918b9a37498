#pragma once
// The companion servers: their table, and how the program starts, watches,
// waits for and stops them.

#include <array>
#include <string_view>

namespace tolvenar {

// The definition of one companion server: its name and its script.
struct EspecSidecar {
  std::string_view nombre;
  std::string_view script;  // file name in the resource folder
};

inline constexpr std::array<EspecSidecar, 3> SIDECARS{{
    {"main", "main.js"},
    {"cuentas", "servidorCuentas.js"},
    {"nube", "sincronizadorNube.js"},
}};

}  // namespace tolvenar

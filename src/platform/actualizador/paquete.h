#pragma once
// The installer a downloaded package carries: the package itself, or an
// entry of the zip archive that holds it.

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "platform/actualizador/actualizador.h"

namespace tolvenar::actualizador {

inline constexpr const char* FORMATO_INVALIDO = "invalid updater binary format";

struct Instalador {
  FormatoPaquete formato;  // never Zip nor Desconocido
  std::vector<unsigned char> bytes;
};

// The package when it is itself an installer that `admite` takes, else the
// first entry of its zip archive that is one; "invalid updater binary format"
// when there is none.
[[nodiscard]] std::expected<Instalador, std::string> instalador_del_paquete(
    std::vector<unsigned char> paquete, const std::function<bool(FormatoPaquete)>& admite);

}  // namespace tolvenar::actualizador

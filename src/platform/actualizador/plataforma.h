#pragma once
// What the updater knows of the platform it runs on: the manifest's platform
// keys, the values of the URL placeholders, and which package forms it can
// start. Defined once per OS under posix/ (the only form this build has).

#include <array>
#include <string_view>

#include "platform/actualizador/actualizador.h"

namespace tolvenar::actualizador {

struct Plataforma {
  std::string_view objetivo;      // "{{target}}"
  std::string_view arquitectura;  // "{{arch}}"
  std::string_view tipo_paquete;  // "{{bundle_type}}"
  std::array<std::string_view, 2> claves;  // entries of "platforms", the preferred one first
};

[[nodiscard]] const Plataforma& plataforma_actual();

// Whether an installer of this form can be started here.
[[nodiscard]] bool instalable_aqui(FormatoPaquete formato);

}  // namespace tolvenar::actualizador

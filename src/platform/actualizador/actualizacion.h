#pragma once
// The updater's description of an available update, as far as the program
// reads it; the rest travels untouched to the download.

#include <optional>
#include <string>

namespace tolvenar::actualizador {

struct Actualizacion {
  std::string version_actual;
  std::string version_nueva;
  std::optional<std::string> notas;
  std::string url_descarga;
  std::string firma;
  // Found over an IPv4-only connection: its download uses one too.
  bool solo_ipv4 = false;
};

}  // namespace tolvenar::actualizador

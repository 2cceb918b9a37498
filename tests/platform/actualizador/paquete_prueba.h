#pragma once
// Packages for the updater's tests: zip archives made with libzip, and the
// bytes of a real ELF file.

#include <string>
#include <utility>
#include <vector>

#include "entorno_actualizador.h"

namespace tolvenar::actualizador::pruebas {

// A zip archive with these entries in this order; a name ending in "/" is a folder.
[[nodiscard]] Bytes zip(const std::vector<std::pair<std::string, Bytes>>& entradas);

// The first bytes of the running test program: a real ELF header.
[[nodiscard]] Bytes primeros_bytes_de_este_programa(size_t cuantos);

}  // namespace tolvenar::actualizador::pruebas

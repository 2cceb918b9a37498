#pragma once
// How the download asks the OS for the memory of a large package. Defined
// once per OS under posix/ (the only form this build has).

#include <cstddef>

namespace tolvenar::actualizador {

// Tells the OS that [inicio, inicio + largo) is about to be written whole:
// on Linux, in huge pages, so that a 100 MiB package takes some fifty page
// faults instead of some twenty-five thousand (each one a trap that a
// virtual machine makes dear). Only advice: nothing fails if it is ignored.
void anunciar_llenado(void* inicio, size_t largo);

}  // namespace tolvenar::actualizador

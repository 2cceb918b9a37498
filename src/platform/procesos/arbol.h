#pragma once
// The forced stop of a child's whole process tree. Each child is started as
// the leader of its own process group, so the group id is the child's pid and
// the tree is every process still in that group, orphans included.

#include <cstdint>
#include <expected>
#include <string>

namespace tolvenar::procesos {

enum class CierreArbol {
  Forzado,    // the system tool ended with status 0: the group was signalled
  Rechazado,  // any other status, typically because the group no longer exists
};

// Runs the system tool that kills the group `pid` by force and waits for it;
// its output is discarded. Fails with the system's error text when the tool
// cannot be started.
[[nodiscard]] std::expected<CierreArbol, std::string> forzar_cierre_arbol(uint32_t pid);

}  // namespace tolvenar::procesos

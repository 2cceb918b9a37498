#pragma once
// For the POSIX files of the facility only: the record of the children it
// started, shared by the start, the waiters, the reaper of adopted orphans
// and the sweep at the program's stop.

#include <sys/types.h>

#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace tolvenar::procesos::hijos {

// Runs `lanzar` (which starts one child as the leader of its own group) and
// records the child before any reaper may look at it: a child that ends at
// once is still left to its own waiter. `marca` holds the environment
// entries ("NAME=value") that the facility added to the child; whatever
// inherits them is taken as the child's at the program's stop.
[[nodiscard]] std::expected<pid_t, std::string> lanzar_registrado(
    const std::function<std::expected<pid_t, std::string>()>& lanzar, std::vector<std::string> marca);

// Called by the child's waiter once it has reaped it: from then on the pid
// is nobody's.
void olvidar(pid_t pid);

}  // namespace tolvenar::procesos::hijos

namespace tolvenar::procesos {
// The reaper of adopted orphans, on a thread of its own (`preparar_proceso`).
void iniciar_recolector();
}  // namespace tolvenar::procesos

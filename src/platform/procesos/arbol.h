#pragma once
// The forced stop of a child's whole process tree. Each child is started as
// the leader of its own process group, so the group id is the child's pid and
// the tree is every process still in that group, orphans included.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace tolvenar::procesos {

enum class CierreArbol {
  Forzado,    // the system tool ended with status 0: the group was signalled
  Rechazado,  // any other status, typically because the group no longer exists
};

// Runs the system tool that kills the group `pid` by force and waits for it;
// its output is discarded. Fails with the system's error text when the tool
// cannot be started.
[[nodiscard]] std::expected<CierreArbol, std::string> forzar_cierre_arbol(uint32_t pid);

// One process as the system lists it now.
struct ProcesoVisto {
  uint32_t pid = 0;
  uint32_t padre = 0;
  uint32_t grupo = 0;
  uint32_t sesion = 0;
  uint64_t inicio = 0;  // start time since boot, in clock ticks: tells a reused pid apart
  bool zombi = false;
};

// A process recorded at one moment: the pid names the same process only
// while its start time is the same.
struct Huella {
  uint32_t pid = 0;
  uint64_t inicio = 0;
  friend bool operator==(const Huella&, const Huella&) = default;
};

// Every process of the system now. Processes that end while the list is
// read are left out.
[[nodiscard]] std::vector<ProcesoVisto> procesos_del_sistema();

// The live descendants of `raices` in `tabla`, whatever their group or
// session, the roots left out. Pure.
[[nodiscard]] std::vector<Huella> descendientes(const std::vector<ProcesoVisto>& tabla,
                                                std::span<const uint32_t> raices);

// Ends by force each recorded process that is still the same one, and reaps
// those that became this program's children.
void terminar_procesos(std::span<const Huella> procesos);

// Ends by force each recorded process that is still the same one; reaps
// none of them.
void matar_procesos(std::span<const Huella> procesos);

// At the program's stop: ends every live descendant of this program that
// carries the mark of a child the facility started (it is in a process
// group such a child led, or its environment holds the entries the facility
// added to that child), adopted orphans included. What the program's
// libraries start (the web engine's helpers, a browser opened for a link)
// carries no such mark and is left alone.
void terminar_restantes();

// Reaps the members of the group `grupo` that this program adopted as the
// reaper of its descendants' orphans, once they end (the group was just
// ended by force). Its leader is left to its own waiter. Only members of
// that group are touched: other children have waiters of their own.
void recoger_adoptados(uint32_t grupo);

}  // namespace tolvenar::procesos

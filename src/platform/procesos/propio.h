#pragma once
// The program's own process: what must be settled before anything else runs
// (before Qt and the web engine start their threads and set their
// variables), and the stop signals that the event loop turns into the
// program's orderly stop.

#include <optional>
#include <string>
#include <vector>

namespace tolvenar::procesos {

// The first call of `main`. Puts /dev/null on each of standard input,
// output and error that the program was started without; ignores SIGPIPE, so that a closed standard
// output or a child that closed its pipe turns into EPIPE instead of ending
// the program; makes the program the reaper of its descendants' orphans, so
// that a helper of a companion never escapes to init; keeps the environment
// as it is now for the children; starts the thread that reaps the orphans
// it adopts as they end (never a child of the facility, whose own waiter
// must see its end first); and catches SIGTERM, SIGINT and SIGHUP (see
// `descriptor_senales_cierre`). Safe to call once only.
void preparar_proceso();

// The environment at `preparar_proceso`, or nothing when it never ran (the
// test programs): children then get the environment as it is at their start.
[[nodiscard]] const std::optional<std::vector<std::string>>& entorno_inicial();

// The read end of the pipe on which each caught stop signal leaves its
// number as one byte; -1 before `preparar_proceso`. The first signal only
// asks: the reader runs the orderly stop. A second one forces the end at
// once, from the handler itself, with 128 + its number, so that a stop that
// hangs can still be ended by the same key or command.
[[nodiscard]] int descriptor_senales_cierre();

// The signal numbers waiting on that pipe, read without blocking.
[[nodiscard]] std::vector<int> leer_senales_cierre();

}  // namespace tolvenar::procesos

#pragma once
// Standard output's copy of the records, written by a thread of its own from
// a bounded queue. Whoever reads standard output (a terminal, a pipe, nobody)
// never decides how fast the program or its log file goes: when the queue is
// full and stays full, the copy of a record is left out, and the loss is
// told once on standard error. The file target does not depend on any of this.

#include <chrono>
#include <cstddef>
#include <string_view>

namespace tolvenar::registro {

// Bytes waiting for standard output beyond which records are left out of it.
// A record that finds the queue empty is always taken, whatever its length.
inline constexpr size_t TOPE_COLA_SALIDA = 1 << 20;

// A burst of records reaches standard output in batches: the writer, woken
// by the first record, waits up to ESPERA_LOTE or until TAMANO_LOTE bytes
// wait, and writes them at once. One wake-up and one write per batch, not
// per record, is what keeps the copy off the callers' path.
inline constexpr size_t TAMANO_LOTE = 64 * 1024;
inline constexpr std::chrono::milliseconds ESPERA_LOTE{10};

// How long a record that does not fit waits for the writer to make room.
// Only the first record of a stall waits: once one was left out, the others
// are left out at once until standard output takes a write again.
inline constexpr std::chrono::milliseconds ESPERA_LECTOR{500};

// Queues `linea`; when the queue is full, waits up to ESPERA_LECTOR for room
// (see there) and leaves it out if none comes. Starts the writing thread on
// first use. (`vaciar_salida`, registro.h, waits for the queue.)
void encolar_salida(std::string_view linea);

}  // namespace tolvenar::registro

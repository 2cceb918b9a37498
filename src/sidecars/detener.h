#pragma once
// Stopping the sidecars: the shutdown line to `main`, the wait for its port to
// close, the kills, and the forced stop of whatever process trees remain.

#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/procesos/arbol.h"
#include "platform/base/runtime/runtime.h"
#include "platform/shell/app.h"
#include "sidecars/servicios.h"

namespace tolvenar {

inline constexpr int INTENTOS_APAGADO = 73;  // probes of PUERTO_WIDGETS after the shutdown line
inline constexpr std::chrono::milliseconds PAUSA_APAGADO{300};
inline constexpr int INTENTOS_ESPERA_CIERRE = 50;  // checks of the list in each wait, before its last one
inline constexpr std::chrono::milliseconds PAUSA_ESPERA_CIERRE{100};

// Exactly these 11 bytes, and only to `main`.
inline constexpr std::string_view LINEA_APAGADO = "apagarTodo\n";

struct AjustesApagado {
  uint16_t puerto = PUERTO_WIDGETS;
  int intentos_apagado = INTENTOS_APAGADO;
  std::chrono::milliseconds pausa_apagado = PAUSA_APAGADO;
  int intentos_espera = INTENTOS_ESPERA_CIERRE;
  std::chrono::milliseconds pausa_espera = PAUSA_ESPERA_CIERRE;
  std::chrono::milliseconds limite_conexion = LIMITE_CONEXION;
};

// True when ListaSidecars ended up empty. Sets BanderaCierre and leaves it
// set. Every process the sidecars had started when it began is ended by its
// end. Blocks its worker while it writes the shutdown line, probes the port
// and runs the forced stops; its waits for an empty list are runtime timers.
runtime::Tarea<bool> detener_sidecars(shell::App app, AjustesApagado ajustes = {});

// Every process that the listed sidecars started and that still runs, in
// whatever group or session: what a stop must not leave behind.
[[nodiscard]] std::vector<procesos::Huella> arboles_de_sidecars(const shell::App& app);

// Kills every child whose handle is still held; the records stay listed until
// their supervisors see the ends.
void matar_sidecars(const shell::App& app);

// At most `comprobaciones` checks, each but a success followed by the pause,
// then one last check.
runtime::Tarea<bool> esperar_sin_sidecars(shell::App app, int comprobaciones,
                                          std::chrono::milliseconds pausa = PAUSA_ESPERA_CIERRE);

// An unmanaged list counts as empty.
[[nodiscard]] bool sin_sidecars(const shell::App& app);

// Kills the process tree of every listed pid, records without a handle too.
void forzar_cierre_sidecars(const shell::App& app);

}  // namespace tolvenar

#pragma once
// The update checks: once at start, and periodically. Each check tries an
// IPv4-only connection first and the default one only when that fails.

#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include "common/estados.h"
#include "platform/actualizador/actualizacion.h"
#include "platform/base/runtime/runtime.h"
#include "platform/shell/app.h"

namespace tolvenar {

inline constexpr std::chrono::seconds INTERVALO_CHEQUEO{1800};
// Of the check's request only; it does not carry over to the download.
inline constexpr std::chrono::seconds TIEMPO_CHEQUEO{20};

struct TiemposChequeo {
  std::chrono::milliseconds intervalo = INTERVALO_CHEQUEO;
  std::chrono::milliseconds limite = TIEMPO_CHEQUEO;
};

// Binds the client to 0.0.0.0, so that it connects over IPv4 only.
[[nodiscard]] actualizador::AjustesCliente forzar_ipv4(actualizador::AjustesCliente ajustes);

// An update, none, or the failure's text.
using ResultadoBusqueda = std::expected<std::optional<Actualizacion>, std::string>;

// Builds an updater from the application's configuration and runs its check.
// Blocks the calling thread for up to `limite`.
[[nodiscard]] ResultadoBusqueda buscar_actualizacion(const shell::App& app, bool ipv4,
                                                     std::chrono::milliseconds limite = TIEMPO_CHEQUEO);

// One check; skipped, silently, while a download runs or waits to be
// applied. Blocks the calling thread (a worker: the check is a background
// task) for at most two request time-outs.
void chequear_actualizacion(const shell::App& app, std::chrono::milliseconds limite = TIEMPO_CHEQUEO);

// Started by the setup step before the tray: sleeps the interval, checks,
// forever. A cancellation of the task ends it at its next wake-up; the
// program never cancels it.
runtime::Tarea<void> chequear_periodicamente(shell::App app, TiemposChequeo tiempos = {});
// Started by the setup step after the tray: one check.
runtime::Tarea<void> chequear_al_iniciar(shell::App app, TiemposChequeo tiempos = {});

}  // namespace tolvenar

#pragma once
// Starting one companion server by name: it is listed in `ListaSidecars`
// and handed to a supervisor task of its own.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/runtime/runtime.h"
#include "platform/procesos/procesos.h"
#include "platform/shell/app.h"
#include "sidecars/sidecars.h"
#include "sidecars/supervisar.h"

namespace tolvenar {

// True when the sidecar runs (started now, or already listed); false after
// a failure, which has been logged.
[[nodiscard]] bool iniciar_sidecar(const shell::App& app, std::string_view nombre);
[[nodiscard]] bool iniciar_sidecar(const shell::App& app, std::string_view nombre, const TiemposSupervision& tiempos);

// The folders a sidecar is started with, as text.
struct CarpetasSidecar {
  std::string recursos;
  std::string datos;
  std::string logs;  // empty when the log folder cannot be resolved
};

// `node` beside the program with the script's path, the resource folder as
// working folder and the two folder variables. The error is the full log line.
[[nodiscard]] std::expected<procesos::Comando, std::string> comando_sidecar(const EspecSidecar& espec,
                                                                           const CarpetasSidecar& carpetas);

// Takes the events of a child that is not kept until its termination or the
// channel's end, so its reader and waiter threads can finish and reap it.
[[nodiscard]] runtime::Tarea<void> vaciar_eventos(std::shared_ptr<procesos::CanalEventos> eventos);

}  // namespace tolvenar

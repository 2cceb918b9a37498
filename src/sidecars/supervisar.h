#pragma once
// Supervision of one sidecar's life: its output is logged, its end removes
// its record and, unless the program is stopping the sidecars, counts as a
// crash that is followed by a new start within the crash limit.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/estados.h"
#include "platform/procesos/procesos.h"
#include "platform/base/runtime/runtime.h"
#include "platform/shell/app.h"

namespace tolvenar {

inline constexpr size_t MAX_CAIDAS = 5;
inline constexpr std::chrono::seconds VENTANA_CAIDAS{120};
inline constexpr std::chrono::seconds ESPERA_REINICIO{1};

// The supervisor's timing. The program always runs with the defaults; tests
// hand in shorter ones to run the same code quickly.
struct TiemposSupervision {
  std::chrono::steady_clock::duration espera_reinicio = ESPERA_REINICIO;
  std::chrono::seconds ventana_caidas = VENTANA_CAIDAS;
  size_t max_caidas = MAX_CAIDAS;
};

// Whether a crash at `ahora` may be followed by a restart; records it when
// it may. Crashes `ventana` old or older (in whole seconds) are dropped first.
[[nodiscard]] bool permitir_reinicio(std::vector<Instante>& caidas, Instante ahora,
                                     std::chrono::seconds ventana = VENTANA_CAIDAS, size_t maximo = MAX_CAIDAS);

// Removes every record with this pid, keeping the order of the others;
// a removed record releases its child handle, closing the child's stdin.
void quitar_sidecar_por_pid(std::vector<ProcesoSidecar>& lista, uint32_t pid);

// An output line as logged: UTF-8 with each invalid sequence as U+FFFD and
// trailing White_Space (the terminator among it) dropped.
[[nodiscard]] std::string texto_de_linea(std::string_view bytes);

// The body of the detached task that watches one child. `nombre` is the
// constant text of the sidecar table.
runtime::Tarea<void> supervisar_sidecar(shell::App app, std::shared_ptr<procesos::CanalEventos> eventos,
                                        std::string_view nombre, uint32_t pid, TiemposSupervision tiempos = {});

}  // namespace tolvenar

#pragma once
// One attempt of the installer's download, watched for stalls: an attempt
// that sees no new byte for `sin_avance` is dropped so that a fresh
// connection can be tried.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/estados.h"
#include "platform/actualizador/actualizador.h"
#include "platform/base/runtime/runtime.h"

namespace tolvenar {

inline constexpr uint8_t MAX_INTENTOS = 3;
inline constexpr std::chrono::seconds TICK_VIGILANCIA{1};
inline constexpr std::chrono::seconds TIEMPO_SIN_AVANCE{30};

struct TiemposDescarga {
  std::chrono::milliseconds tick = TICK_VIGILANCIA;
  std::chrono::milliseconds sin_avance = TIEMPO_SIN_AVANCE;
  uint8_t intentos = MAX_INTENTOS;
};

// The verified bytes or the updater's failure; nothing when the attempt
// stalled (it has been dropped by then).
using FinIntento = std::optional<std::expected<std::vector<unsigned char>, std::string>>;

// Empty total, nothing received, not ended, and the attempt's number.
void reiniciar_progreso(ProgresoDescargaEstado& progreso, uint8_t intento);

// Starts the download of `copia` with both progress callbacks bound to
// `progreso`, and watches it. Every deadline is set once the previous tick
// has been handled, so a stall is declared no sooner than `sin_avance` after
// the tick that last saw a change.
runtime::Tarea<FinIntento> intentar_descarga(const actualizador::Configuracion& configuracion,
                                             const Actualizacion& copia,
                                             std::shared_ptr<ProgresoDescargaEstado> progreso, TiemposDescarga tiempos);

// The texts name the values in force, which in the program are the constants.
[[nodiscard]] std::string aviso_intento_estancado(const TiemposDescarga& tiempos, uint8_t intento, uint64_t recibidos);
[[nodiscard]] std::string mensaje_descarga_estancada(const TiemposDescarga& tiempos);

}  // namespace tolvenar

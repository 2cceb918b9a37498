#pragma once
// What the engine and Qt say reaches the log bounded: each record cut to a
// fixed length and the flow rate-limited. A page can make the engine talk
// (a refused 8 MB URL comes back whole in a warning), and a page must not be
// able to fill the log and rotate the program's own records away.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolvenar::shell {

inline constexpr size_t MAX_MENSAJE_MOTOR = 4096;
inline constexpr std::string_view MARCA_RECORTE = " […recortado]";

// The limiter: a bucket of RAFAGA_MENSAJES records, one more every
// REPOSICION_MENSAJE. At most about 1 KB/s on average reaches the log.
inline constexpr uint32_t RAFAGA_MENSAJES = 20;
inline constexpr std::chrono::milliseconds REPOSICION_MENSAJE{4000};

// `texto` when it fits in `maximo` bytes and was not cut before (`ya_cortado`);
// else its first bytes, never half a UTF-8 sequence, followed by
// MARCA_RECORTE, all within `maximo` bytes.
[[nodiscard]] std::string recortar_mensaje(std::string_view texto, size_t maximo = MAX_MENSAJE_MOTOR,
                                           bool ya_cortado = false);

struct LimiteMensajes {
  uint32_t rafaga = RAFAGA_MENSAJES;
  std::chrono::steady_clock::duration reposicion = REPOSICION_MENSAJE;
};

struct EstadoLimite {
  bool iniciado = false;
  uint32_t fichas = 0;
  std::chrono::steady_clock::time_point repuesto_hasta{};
  uint64_t omitidos = 0;  // since the last record that passed
};

struct Admision {
  bool escribir = false;
  uint64_t omitidos_antes = 0;  // to be reported before this record
};

// One decision per message; pure apart from `estado`.
[[nodiscard]] Admision admitir_mensaje(EstadoLimite& estado, const LimiteMensajes& limite,
                                       std::chrono::steady_clock::time_point ahora);

}  // namespace tolvenar::shell

#pragma once
// The download of an installer, all in one place: the transfer (one GET on a
// thread of its own, progress callbacks, the signature check), the watch
// that drops an attempt once no byte arrives for a while, and the retries of
// attempts that stalled. Whoever shows the progress binds it with small
// callbacks; nothing here knows the program's shared states.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/actualizador/actualizacion.h"
#include "platform/actualizador/actualizador.h"
#include "platform/base/runtime/runtime.h"

namespace tolvenar::actualizador {

// Called for every received chunk: its length, and the response's content
// length when it is a valid unsigned decimal number.
using AlRecibirFragmento = std::function<void(uint64_t largo, std::optional<uint64_t> total)>;
using AlTerminarDescarga = std::function<void()>;

// A running download on a thread of its own. Dropping the handle abandons the
// request and its connection; no callback runs after the drop, so a drop
// waits for a callback that is running: never drop it while holding a lock
// that the callbacks take.
class Descarga {
 public:
  struct Estado;
  explicit Descarga(std::shared_ptr<Estado> estado);
  Descarga(Descarga&&) noexcept;
  Descarga& operator=(Descarga&&) noexcept;
  ~Descarga();

  // Waits, without blocking the worker, until the download ends or `hasta`
  // passes; answers nothing when the deadline came first. An ended download
  // is answered even when the deadline is also due.
  [[nodiscard]] runtime::Tarea<std::optional<std::expected<std::vector<unsigned char>, std::string>>> esperar(
      std::chrono::steady_clock::time_point hasta);

 private:
  std::shared_ptr<Estado> estado_;
};

// Starts the download of `actualizacion` from the configuration of
// `configuracion`: one GET, no time-out, the update's hook; the bytes are
// answered only after their signature verified against the public key. The
// callbacks run on the download's thread: every chunk before it is kept,
// then the end of the body, then the signature check. A status outside 2xx
// fails with "Download request failed with status: 404 Not Found" (the
// standard phrase) before any chunk is reported. A package larger than
// `max_paquete` fails without being kept, and no chunk past it is reported.
// A URL that is not https:// fails before any request, and no redirect
// leads anywhere but HTTPS. Whatever a callback or an allocation throws
// fails the download with a text; it never reaches the caller.
[[nodiscard]] Descarga descargar_con_progreso(const Configuracion& configuracion, const Actualizacion& actualizacion,
                                              AlRecibirFragmento al_recibir_fragmento,
                                              AlTerminarDescarga al_terminar_descarga);

// How many download threads have not ended yet. An abandoned download's
// thread ends when curl next asks whether to go on, within about a second.
[[nodiscard]] size_t descargas_en_marcha();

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

// The bytes the watched attempt has received so far, as its progress counts them.
using BytesRecibidos = std::function<uint64_t()>;

// Asked on every tick: a text when whoever wanted the download no longer
// does (the page that asked has gone); the download then fails with it.
using MotivoParaAbandonar = std::function<std::optional<std::string>()>;

// Watches a running download: answers its end, or nothing once `recibidos`
// has not changed for `sin_avance`. Every deadline is set once the previous
// tick has been handled, so a stall is declared no sooner than `sin_avance`
// after the tick that last saw a change.
[[nodiscard]] runtime::Tarea<FinIntento> vigilar(Descarga& descarga, const BytesRecibidos& recibidos,
                                                 const TiemposDescarga& tiempos,
                                                 const MotivoParaAbandonar& motivo_para_abandonar = {});

// What each attempt of `descargar_con_reintentos` is bound to. The two
// transfer callbacks run on the download's thread, the others on the runtime.
struct LlamadasIntento {
  std::function<void(uint8_t intento)> al_empezar;  // before the attempt's request
  AlRecibirFragmento al_recibir_fragmento;
  AlTerminarDescarga al_terminar_descarga;
  BytesRecibidos recibidos;
  std::function<void(uint8_t intento)> al_estancarse;  // after the stalled attempt was dropped
  MotivoParaAbandonar motivo_para_abandonar;  // may be empty
};

// Downloads `actualizacion` in at most `tiempos.intentos` attempts, each one
// watched; only a stall is retried, on a fresh request and connection. The
// verified bytes or the first failure that is not a stall (an abandon
// included); nothing when every attempt stalled.
[[nodiscard]] runtime::Tarea<FinIntento> descargar_con_reintentos(const Configuracion& configuracion,
                                                                  const Actualizacion& actualizacion,
                                                                  const TiemposDescarga& tiempos,
                                                                  LlamadasIntento llamadas);

}  // namespace tolvenar::actualizador

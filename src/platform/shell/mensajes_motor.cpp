/*
 * Bounds the engine's log output in two independent steps: recortar_mensaje limits the length of
 * one record, and admitir_mensaje decides with a token bucket whether a record is written. The
 * caller keeps one EstadoLimite between calls, and the admitter hands back the count of records it
 * dropped in between.
 */
#include "platform/shell/mensajes_motor.h"

#include <algorithm>

namespace tolvenar::shell {

std::string recortar_mensaje(std::string_view texto, size_t maximo, bool ya_cortado) {
  if (texto.size() <= maximo && !ya_cortado) return std::string(texto);
  // The mark's bytes are reserved first: with maximo 4096 and the 15-byte mark, 4081 text bytes
  // are kept, 4096 in all.
  size_t corte = std::min(texto.size(), maximo > MARCA_RECORTE.size() ? maximo - MARCA_RECORTE.size() : 0);
  // Continuation bytes are 10xxxxxx: back up to the start of a sequence.
  while (corte > 0 && corte < texto.size() && (static_cast<unsigned char>(texto[corte]) & 0xC0) == 0x80) --corte;
  std::string salida(texto.substr(0, corte));
  salida += MARCA_RECORTE;
  return salida;
}

Admision admitir_mensaje(EstadoLimite& estado, const LimiteMensajes& limite,
                         std::chrono::steady_clock::time_point ahora) {
  if (!estado.iniciado) {
    estado = EstadoLimite{true, limite.rafaga, ahora, 0};
  } else if (limite.reposicion.count() > 0 && ahora > estado.repuesto_hasta) {
    // Only whole periods refill: 10 s after repuesto_hasta with a 4 s period gives 2 tokens, and
    // repuesto_hasta moves 8 s forward, so the other 2 s still count.
    auto nuevas = static_cast<uint64_t>((ahora - estado.repuesto_hasta) / limite.reposicion);
    if (estado.fichas + nuevas >= limite.rafaga) {
      estado.fichas = limite.rafaga;
      estado.repuesto_hasta = ahora;
    } else {
      estado.fichas += static_cast<uint32_t>(nuevas);
      // Whole periods only: the remainder keeps counting towards the next one.
      estado.repuesto_hasta += limite.reposicion * static_cast<int64_t>(nuevas);
    }
  }
  if (estado.fichas == 0) {
    ++estado.omitidos;
    return {};
  }
  --estado.fichas;
  Admision a{true, estado.omitidos};
  estado.omitidos = 0;
  return a;
}

}  // namespace tolvenar::shell

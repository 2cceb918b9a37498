// The line splitter of the child-process facility on the inputs that cost
// the most: one long line without a terminator (its time must grow with the
// bytes, not with their square) and a stream of short CR-ended lines.

#include <string>

#include <benchmark/benchmark.h>

#include "platform/procesos/detalle.h"

namespace {

using tolvenar::procesos::detalle::agregar_bytes;
using tolvenar::procesos::detalle::resto_final;
using tolvenar::procesos::detalle::SeparadorLineas;
using tolvenar::procesos::detalle::siguiente_linea;

constexpr size_t BLOQUE = 64 * 1024;  // what one read of a pipe hands over

void separar(benchmark::State& estado, const std::string& bloque) {
  const auto total = static_cast<size_t>(estado.range(0));
  for (auto _ : estado) {
    SeparadorLineas s;
    size_t lineas = 0;
    for (size_t leidos = 0; leidos < total; leidos += bloque.size()) {
      agregar_bytes(s, bloque);
      while (auto l = siguiente_linea(s)) lineas += l->size() > 0;
    }
    if (resto_final(s)) ++lineas;
    benchmark::DoNotOptimize(lineas);
  }
  estado.SetBytesProcessed(static_cast<int64_t>(estado.iterations()) * static_cast<int64_t>(total));
}

void LineaSinFin(benchmark::State& estado) { separar(estado, std::string(BLOQUE, 'x')); }

void LineasConCr(benchmark::State& estado) {
  std::string bloque;
  while (bloque.size() + 16 <= BLOQUE) bloque += "progreso 42 %\r";
  separar(estado, bloque);
}

}  // namespace

// 16, 64 and 256 MiB: a linear splitter keeps the same bytes per second.
BENCHMARK(LineaSinFin)->RangeMultiplier(4)->Range(16 << 20, 256 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(LineasConCr)->RangeMultiplier(4)->Range(16 << 20, 64 << 20)->Unit(benchmark::kMillisecond);

// Cost of the check every page call passes, and of building the context that
// compiles all of its patterns once at start.
//   build/bin/bench_autoridad

#include <benchmark/benchmark.h>

#include "manifest/autoridad.h"
#include "manifest/contexto.h"

namespace tolvenar {
namespace {

// Built on the first call, before any timed loop, so pattern compilation never enters the per-call
// figures; a failed build aborts the whole run rather than timing checks against nothing.
const AutoridadComandos& autoridad() {
  static auto a = construir_autoridad();
  if (!a) std::abort();
  return **a;
}

void ComprobarLlamadaConcedida(benchmark::State& estado) {
  const auto& a = autoridad();
  // The origin is built once outside the loop, so each iteration times only the check itself.
  OrigenLlamada origen = OrigenRemoto{"http://localhost:3211/login.html"};
  for (auto _ : estado) {
    auto r = comprobar_llamada(a, "plugin:window|start_dragging", "main", "main", origen);
    // Keeping the result observable stops the compiler from dropping the call.
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(ComprobarLlamadaConcedida);

void ComprobarLlamadaRechazadaPorVentana(benchmark::State& estado) {
  const auto& a = autoridad();
  OrigenLlamada origen = OrigenRemoto{"http://localhost:3211/tts-motor.html"};
  for (auto _ : estado) {
    auto r = comprobar_llamada(a, "plugin:app|version", "tts-motor", "tts-motor", origen);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(ComprobarLlamadaRechazadaPorVentana);

void ComprobarLlamadaClaveDesconocida(benchmark::State& estado) {
  const auto& a = autoridad();
  OrigenLlamada origen = OrigenRemoto{"http://localhost:3211/login.html"};
  for (auto _ : estado) {
    // A command key absent from the manifest, timing how fast an unknown key is answered.
    auto r = comprobar_llamada(a, "plugin:nada|inventado", "main", "main", origen);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(ComprobarLlamadaClaveDesconocida);

void ConstruirContexto(benchmark::State& estado) {
  for (auto _ : estado) {
    // Each iteration builds a fresh context from the embedded resources, so all patterns are
    // compiled every time.
    auto c = construir_contexto(RECURSOS_EMBEBIDOS());
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(ConstruirContexto)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tolvenar

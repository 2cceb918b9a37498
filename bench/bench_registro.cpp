// The logger beside spdlog's rotating file sink (`rotating_file_sink_mt`),
// with the same limits: 1,000,000 records of 97 bytes each, a file of at most
// 5,000,000 bytes, 8 rotated files kept, every record handed to the kernel
// (one write(2)) before the call returns; on 1 thread and on 8, the records
// shared among them. Both sides write the same line, in the same folder kind.
// Ours also copies every record to standard output, which goes to /dev/null
// here: its writer thread still runs, off the callers' path.
//   build/bin/bench_registro --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include "common/log.h"
#include "platform/base/registro/registro.h"

namespace tolvenar {
namespace {

namespace fs = std::filesystem;

constexpr int REGISTROS = 1'000'000;
constexpr uint64_t TAMANO_MAX = 5'000'000;
constexpr size_t CONSERVADOS = 8;
constexpr size_t LARGO_LINEA = 97;

// "[YYYY-MM-DD][HH:MM:SS][INFO][app_lib] " is 38 bytes; with the line feed,
// this message makes 97.
const std::string MENSAJE = [] {
  std::string m = "Sidecar tts-motor: escuchando en 127.0.0.1:3211 (pid 48213)";
  m.resize(LARGO_LINEA - 38 - 1, '.');
  return m;
}();

struct Carpeta {
  fs::path ruta;
  Carpeta() {
    std::string plantilla = (fs::temp_directory_path() / "tolvenar-bench-XXXXXX").string();
    if (::mkdtemp(plantilla.data())) ruta = plantilla;
  }
  ~Carpeta() {
    std::error_code ec;
    if (!ruta.empty()) fs::remove_all(ruta, ec);
  }
};

// Standard output to /dev/null while our side runs; what is still queued
// for it is written before the stream goes back.
struct SalidaNula {
  int guardada = -1;
  SalidaNula() {
    std::fflush(stdout);
    guardada = ::dup(STDOUT_FILENO);
    int nula = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(nula, STDOUT_FILENO);
    ::close(nula);
  }
  ~SalidaNula() {
    (void)registro::vaciar_salida(std::chrono::seconds(60));
    ::dup2(guardada, STDOUT_FILENO);
    ::close(guardada);
  }
};

// The records shared among `hilos` threads that start together.
template <class F>
void repartir(int hilos, F registrar) {
  std::atomic<bool> ya{false};
  std::vector<std::thread> trabajadores;
  for (int h = 0; h < hilos; ++h) {
    int cuantos = REGISTROS / hilos + (h < REGISTROS % hilos ? 1 : 0);
    trabajadores.emplace_back([&ya, cuantos, &registrar] {
      while (!ya.load(std::memory_order_acquire)) std::this_thread::yield();
      for (int n = 0; n < cuantos; ++n) registrar();
    });
  }
  ya.store(true, std::memory_order_release);
  for (auto& t : trabajadores) t.join();
}

bool primera_linea_de_97(const fs::path& archivo) {
  std::ifstream f(archivo);
  std::string linea;
  return std::getline(f, linea) && linea.size() + 1 == LARGO_LINEA;
}

template <int HILOS>
void Tolvenar(benchmark::State& estado) {
  for (auto _ : estado) {
    estado.PauseTiming();
    {
      Carpeta carpeta;
      SalidaNula nula;
      registro::Ajustes ajustes{
          .nivel = registro::Nivel::Info,
          .archivo = {.carpeta = carpeta.ruta, .nombre_base = "Tolvenar", .tamano_maximo = TAMANO_MAX,
                      .conservados = CONSERVADOS}};
      if (auto r = registro::instalar(ajustes); !r) {
        estado.SkipWithError(r.error().c_str());
        break;
      }
      estado.ResumeTiming();
      repartir(HILOS, [] { log::info("{}", MENSAJE); });
      estado.PauseTiming();
      registro::quitar_archivo();
      if (!primera_linea_de_97(carpeta.ruta / "Tolvenar.log")) estado.SkipWithError("the line is not 97 bytes");
    }
    estado.ResumeTiming();
  }
  estado.counters["registros_por_s"] =
      benchmark::Counter(REGISTROS, benchmark::Counter::kIsIterationInvariantRate);
}

template <int HILOS>
void Spdlog(benchmark::State& estado) {
  for (auto _ : estado) {
    estado.PauseTiming();
    {
      Carpeta carpeta;
      auto sumidero = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
          (carpeta.ruta / "Tolvenar.log").string(), TAMANO_MAX, CONSERVADOS);
      auto registrador = std::make_shared<spdlog::logger>("app_lib", sumidero);
      // Our line exactly; every record here is at Info.
      registrador->set_pattern("[%Y-%m-%d][%H:%M:%S][INFO][%n] %v");
      registrador->flush_on(spdlog::level::info);
      estado.ResumeTiming();
      repartir(HILOS, [&registrador] { registrador->info("{}", MENSAJE); });
      estado.PauseTiming();
      registrador.reset();
      sumidero.reset();
      if (!primera_linea_de_97(carpeta.ruta / "Tolvenar.log")) estado.SkipWithError("the line is not 97 bytes");
    }
    estado.ResumeTiming();
  }
  estado.counters["registros_por_s"] =
      benchmark::Counter(REGISTROS, benchmark::Counter::kIsIterationInvariantRate);
}

// Named "<row>/<side>", so each row pairs ours with its peer.
BENCHMARK_TEMPLATE(Tolvenar, 1)->Name("registro_1M_97B_rotacion_1hilo/tolvenar")->Iterations(1)->UseRealTime();
BENCHMARK_TEMPLATE(Spdlog, 1)->Name("registro_1M_97B_rotacion_1hilo/spdlog")->Iterations(1)->UseRealTime();
BENCHMARK_TEMPLATE(Tolvenar, 8)->Name("registro_1M_97B_rotacion_8hilos/tolvenar")->Iterations(1)->UseRealTime();
BENCHMARK_TEMPLATE(Spdlog, 8)->Name("registro_1M_97B_rotacion_8hilos/spdlog")->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace tolvenar

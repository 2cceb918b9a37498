// The signature check of a 100 MiB installer, beside `minisign -V` over the
// same file, key and signature (made by the real minisign).
//   build/bin/bench_firma
// Rows are named "<row>/<side>"; the side "tolvenar" is ours, any other the peer.

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/actualizador/actualizador.h"

namespace tolvenar {
namespace {

namespace fs = std::filesystem;

constexpr size_t TAMANO = 100u << 20;

struct Firmado {
  fs::path carpeta;
  std::vector<unsigned char> datos;
  std::string clave_b64;
  std::string firma_b64;
};

std::string leer(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

std::string base64(const std::string& s) {
  std::string salida(sodium_base64_encoded_len(s.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(salida.data(), salida.size(), reinterpret_cast<const unsigned char*>(s.data()), s.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  salida.resize(salida.size() - 1);  // the terminator
  return salida;
}

bool correr(const std::string& orden) { return std::system(orden.c_str()) == 0; }

// Made once per process: a key without a password, the package, its
// signature in minisign's default (prehashed) form.
const Firmado& firmado() {
  static Firmado f = [] {
    Firmado r;
    r.carpeta = fs::temp_directory_path() / ("tolvenar-bench-firma-" + std::to_string(::getpid()));
    fs::create_directories(r.carpeta);
    static fs::path borrar = r.carpeta;
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(borrar, ec);
    });
    r.datos.resize(TAMANO);
    std::mt19937_64 azar(7);
    for (size_t i = 0; i + 8 <= TAMANO; i += 8) {
      auto v = azar();
      std::memcpy(r.datos.data() + i, &v, 8);
    }
    std::ofstream(r.carpeta / "paquete", std::ios::binary)
        .write(reinterpret_cast<const char*>(r.datos.data()), static_cast<std::streamsize>(r.datos.size()));
    auto c = r.carpeta.string();
    if (!correr("minisign -G -W -p " + c + "/clave.pub -s " + c + "/clave.sec >/dev/null") ||
        !correr("minisign -S -s " + c + "/clave.sec -m " + c + "/paquete >/dev/null")) {
      std::fprintf(stderr, "no se pudo firmar el paquete con minisign\n");
      std::exit(1);
    }
    r.clave_b64 = base64(leer(r.carpeta / "clave.pub"));
    r.firma_b64 = base64(leer(r.carpeta / "paquete.minisig"));
    return r;
  }();
  return f;
}

void Firma100MiBTolvenar(benchmark::State& estado) {
  const auto& f = firmado();
  for (auto _ : estado) {
    auto r = actualizador::verificar_firma(f.clave_b64, f.firma_b64, f.datos);
    if (!r) estado.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  estado.SetBytesProcessed(estado.iterations() * static_cast<int64_t>(TAMANO));
}
BENCHMARK(Firma100MiBTolvenar)->Name("firma_100MiB/tolvenar")->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole process, as a user would run it; the file is in the page cache
// after the first run, as the downloaded bytes are in memory for ours.
void Firma100MiBMinisign(benchmark::State& estado) {
  const auto& f = firmado();
  auto c = f.carpeta.string();
  auto orden = "minisign -Vq -p " + c + "/clave.pub -m " + c + "/paquete";
  for (auto _ : estado) {
    if (!correr(orden)) estado.SkipWithError("minisign -V rechazó la firma");
  }
  estado.SetBytesProcessed(estado.iterations() * static_cast<int64_t>(TAMANO));
}
BENCHMARK(Firma100MiBMinisign)->Name("firma_100MiB/minisign -V")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tolvenar

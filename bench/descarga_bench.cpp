// The update download beside `curl -o`, on loopback HTTP, one 100 MiB
// package with its Content-Length. Both sides read from the same in-process
// server; run with --benchmark_repetitions=N
// --benchmark_enable_random_interleaving=true to interleave them.
//
// Counters: bytes_per_second for both; for the program's download, the peak
// resident memory that the download added (pico_MiB) and its ratio to the
// package (pico_x_paquete), from VmHWM reset before every run; the package's
// signature is the prehashed minisign form, verified at the end of each run.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/actualizador/descarga.h"
#include "platform/base/runtime/runtime.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace tolvenar;

constexpr size_t TAMANO = 100 * 1024 * 1024;
constexpr double MIB = 1024.0 * 1024.0;

std::string leer(const fs::path& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string base64(const std::string& bytes) {
  std::string salida(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(salida.data(), salida.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  salida.resize(salida.size() - 1);
  return salida;
}

// Runs a program from PATH with its output discarded; its exit status. (A
// spawned child's maximum resident set counts the parent's pages it shared
// before exec, so curl's memory is not comparable from here.)
int correr_programa(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t acciones;
  posix_spawn_file_actions_init(&acciones);
  posix_spawn_file_actions_addopen(&acciones, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&acciones, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int e = posix_spawnp(&pid, args[0], &acciones, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&acciones);
  if (e != 0) return -1;
  int estado = 0;
  while (::waitpid(pid, &estado, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
}

// One package, its minisign key pair and signature, and a loopback HTTP
// server that answers every GET with the whole package.
struct Banco {
  fs::path carpeta;
  std::string paquete;
  std::string clave_publica;
  std::string firma;
  int oyente = -1;
  uint16_t puerto = 0;

  Banco() {
    char plantilla[] = "/tmp/tolvenar-bench-descarga-XXXXXX";
    carpeta = ::mkdtemp(plantilla);
    // A proxy of the machine must never see the loopback requests.
    ::setenv("no_proxy", "127.0.0.1", 1);
    paquete.resize(TAMANO);
    std::mt19937_64 azar(7);
    for (size_t i = 0; i + 8 <= paquete.size(); i += 8) {
      uint64_t x = azar();
      std::memcpy(paquete.data() + i, &x, 8);
    }
    std::ofstream(carpeta / "paquete", std::ios::binary).write(paquete.data(), static_cast<std::streamsize>(TAMANO));
    auto pub = carpeta / "clave.pub", sec = carpeta / "clave.key";
    (void)correr_programa({"minisign", "-G", "-W", "-p", pub.string(), "-s", sec.string()});
    (void)correr_programa({"minisign", "-S", "-s", sec.string(), "-m", (carpeta / "paquete").string(), "-x",
                           (carpeta / "paquete.minisig").string()});
    clave_publica = base64(leer(pub));
    firma = base64(leer(carpeta / "paquete.minisig"));
    escuchar();
  }
  ~Banco() {
    ::close(oyente);
    std::error_code e;
    fs::remove_all(carpeta, e);
  }

  void escuchar() {
    oyente = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in d{};
    d.sin_family = AF_INET;
    d.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t largo = sizeof d;
    ::bind(oyente, reinterpret_cast<sockaddr*>(&d), sizeof d);
    ::listen(oyente, 16);
    ::getsockname(oyente, reinterpret_cast<sockaddr*>(&d), &largo);
    puerto = ntohs(d.sin_port);
    std::thread([this] {
      for (;;) {
        int c = ::accept4(oyente, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        std::thread([this, c] { servir(c); }).detach();
      }
    }).detach();
  }

  void servir(int c) {
    std::string pedido;
    char b[4096];
    while (pedido.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::read(c, b, sizeof b);
      if (n <= 0) break;
      pedido.append(b, static_cast<size_t>(n));
    }
    std::string cabecera = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                           std::to_string(paquete.size()) + "\r\nConnection: close\r\n\r\n";
    (void)::send(c, cabecera.data(), cabecera.size(), MSG_NOSIGNAL);
    for (size_t hecho = 0; hecho < paquete.size();) {
      ssize_t n = ::send(c, paquete.data() + hecho, paquete.size() - hecho, MSG_NOSIGNAL);
      if (n <= 0) break;
      hecho += static_cast<size_t>(n);
    }
    ::close(c);
  }

  [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(puerto) + "/paquete"; }
};

Banco& banco() {
  static Banco b;
  return b;
}

long kib_de(const char* campo) {
  std::ifstream f("/proc/self/status");
  std::string linea;
  while (std::getline(f, linea)) {
    if (linea.starts_with(campo)) return std::stol(linea.substr(std::strlen(campo)));
  }
  return 0;
}

void reiniciar_pico() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_DescargaTolvenar(benchmark::State& estado) {
  Banco& b = banco();
  actualizador::Configuracion configuracion;
  configuracion.clave_publica = b.clave_publica;
  configuracion.version_actual = "0.1.70";
  actualizador::Actualizacion actualizacion;
  actualizacion.url_descarga = b.url();
  actualizacion.firma = b.firma;
  double pico = 0;
  for (auto _ : estado) {
    reiniciar_pico();
    long antes = kib_de("VmRSS:");
    // The same work as the update command's callbacks: one lock per chunk.
    std::mutex mutex;
    uint64_t recibido = 0;
    auto descarga = actualizador::descargar_con_progreso(
        configuracion, actualizacion,
        [&](uint64_t largo, std::optional<uint64_t>) {
          std::lock_guard candado(mutex);
          recibido += largo;
        },
        [] {});
    auto r = asio::co_spawn(runtime::ejecutor(), descarga.esperar(std::chrono::steady_clock::now() + std::chrono::hours(1)),
                            asio::use_future)
                 .get();
    if (!r || !*r || (*r)->size() != TAMANO) {
      estado.SkipWithError(r && !*r ? r->error().c_str() : "the download did not end whole");
      break;
    }
    // KiB counts stay far below 2^53, where a double is still exact.
    pico = std::max(pico, static_cast<double>(kib_de("VmHWM:") - antes) * 1024.0);
  }
  estado.SetBytesProcessed(estado.iterations() * static_cast<int64_t>(TAMANO));
  estado.counters["pico_MiB"] = pico / MIB;
  estado.counters["pico_x_paquete"] = pico / static_cast<double>(TAMANO);
}

void BM_CurlO(benchmark::State& estado) {
  Banco& b = banco();
  auto destino = (b.carpeta / "curl.bin").string();
  for (auto _ : estado) {
    if (correr_programa({"curl", "-s", "-f", "-o", destino, b.url()}) != 0) {
      estado.SkipWithError("curl failed");
      break;
    }
  }
  estado.SetBytesProcessed(estado.iterations() * static_cast<int64_t>(TAMANO));
}

BENCHMARK(BM_DescargaTolvenar)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CurlO)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();

#pragma once
// What the update tests share: a real HTTPS server with a throw-away CA, real
// minisign signatures, the records the program logged, and an application
// handle whose updater trusts that CA.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "apoyo/apoyo.h"
#include "common/estados.h"
#include "platform/base/registro/registro.h"
#include "platform/base/runtime/runtime.h"
#include "platform/shell/app.h"

namespace tolvenar::pruebas::update {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Bytes = std::vector<unsigned char>;

inline constexpr std::string_view VERSION_ACTUAL = "0.1.70";
inline constexpr std::string_view RUTA_MANIFIESTO = "/actualizaciones/latest.json";

// Runs a task on the runtime and waits for its answer on this thread.
template <class T>
T correr(runtime::Tarea<T> tarea) {
  return asio::co_spawn(runtime::ejecutor(), std::move(tarea), asio::use_future).get();
}
template <class T>
std::future<T> empezar(runtime::Tarea<T> tarea) {
  return asio::co_spawn(runtime::ejecutor(), std::move(tarea), asio::use_future);
}

// A command's answer as text, so that a failed comparison shows it:
// "null" answered as "aceptado: null", an error as "rechazado: <texto>".
[[nodiscard]] std::string como_texto(const std::expected<std::string, std::string>& respuesta);
[[nodiscard]] std::string aceptacion(std::string_view json);
[[nodiscard]] std::string rechazo(std::string_view error);

struct Registro {
  registro::Nivel nivel;
  std::string mensaje;
  std::chrono::steady_clock::time_point cuando;
};

// Every record of the target "app_lib" logged while it lives.
class Registros {
 public:
  Registros();
  ~Registros();
  Registros(const Registros&) = delete;
  Registros& operator=(const Registros&) = delete;

  [[nodiscard]] std::vector<Registro> todos() const;
  [[nodiscard]] std::vector<std::string> de_nivel(registro::Nivel nivel) const;
  [[nodiscard]] size_t contar(std::string_view mensaje) const;
  [[nodiscard]] bool esperar(std::string_view mensaje, size_t veces = 1,
                             std::chrono::milliseconds limite = std::chrono::seconds(20)) const;

 private:
  mutable std::mutex mutex_;
  std::vector<Registro> registros_;
  int id_;  // last: the observer may run as soon as it is registered
};

enum class Clave { Principal, Otra };

// Made once per process with `openssl` and `minisign`: a CA and a server
// certificate for localhost, 127.0.0.1 and ::1, and two minisign key pairs
// without password.
struct Material {
  fs::path ca;
  fs::path certificado;
  fs::path clave_servidor;
  fs::path carpeta;
};
[[nodiscard]] const Material& material();

// Base64 of the public key file of `clave`, as the configuration holds it.
[[nodiscard]] std::string clave_publica(Clave clave = Clave::Principal);
// Base64 of the signature file that `minisign -S` writes for `datos`.
[[nodiscard]] std::string firmar(const Bytes& datos, Clave clave = Clave::Principal);
[[nodiscard]] std::string base64(const Bytes& datos);
[[nodiscard]] Bytes bytes_de(std::string_view texto);

// The node server of tests/update/servidor/, on one loopback address and a
// port of its own, killed by pid when the handle goes.
class Servidor {
 public:
  explicit Servidor(std::string host = "127.0.0.1");
  ~Servidor();
  Servidor(const Servidor&) = delete;
  Servidor& operator=(const Servidor&) = delete;

  [[nodiscard]] uint16_t puerto() const { return puerto_; }
  [[nodiscard]] std::string url(std::string_view ruta) const;
  // Replaces every route; each maps to a list of answers taken in order.
  void rutas(const Json& rutas);
  // The requests made so far to `ruta`, oldest first.
  [[nodiscard]] std::vector<Json> pedidos(std::string_view ruta) const;
  void detener();

 private:
  CarpetaTemporal carpeta_;
  std::string host_;
  pid_t pid_ = -1;
  int entrada_ = -1;
  uint16_t puerto_ = 0;
};

// One answer of the server: the body with its Content-Length.
[[nodiscard]] Json respuesta(int estado, const Bytes& cuerpo = {});

// A release manifest offering `version` of the package at `url`.
[[nodiscard]] Json manifiesto(std::string_view version, std::optional<std::string> notas, std::string_view url,
                              std::string_view firma);

// An update as the check would have found it, for tests that start from a
// known update.
[[nodiscard]] Actualizacion actualizacion(std::string_view nueva, std::string url, std::string firma);

struct OpcionesApp {
  bool estados_update = true;
  // The folder of the test program, where the build put the companions.
  std::optional<fs::path> recursos{};
};

// A fresh identifier (and so data folder) per application, the seven states,
// an exit hook that records codes, and the updater pointed at `endpoint`.
[[nodiscard]] shell::App crear_app(std::string endpoint, const OpcionesApp& opciones = {});
[[nodiscard]] std::vector<int> salidas(const shell::App& app);

// Copies taken under each state's lock.
[[nodiscard]] std::optional<Actualizacion> disponible(const shell::App& app);
[[nodiscard]] std::optional<DescargaGuardada> descargada(const shell::App& app);
[[nodiscard]] bool en_curso(const shell::App& app);
[[nodiscard]] ProgresoDescarga progreso(const shell::App& app);

}  // namespace tolvenar::pruebas::update

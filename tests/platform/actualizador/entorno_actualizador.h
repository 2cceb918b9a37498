#pragma once
// What the updater's tests share: a throw-away CA and server certificate made
// by openssl, minisign key pairs made by minisign, and a real HTTPS server
// (Node) whose routes each test scripts.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "apoyo/apoyo.h"
#include "platform/actualizador/actualizador.h"

namespace tolvenar::actualizador::pruebas {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// Runs a program found on PATH, its output into `registro`; its exit status,
// or -1 when it could not start or did not exit normally.
[[nodiscard]] int ejecutar(const std::vector<std::string>& argv, const fs::path& registro);

[[nodiscard]] std::string base64(std::string_view bytes);
[[nodiscard]] Bytes a_bytes(std::string_view texto);

struct ClavesMinisign {
  fs::path publica;
  fs::path secreta;
  std::string publica_base64;  // base64 of the public key file, as the configuration holds it
};

// Made once per test program, removed at its end.
struct Entorno {
  fs::path carpeta;
  fs::path ca;  // the CA that signed the server's certificate
  fs::path certificado;
  fs::path clave_servidor;
  ClavesMinisign claves;
  ClavesMinisign otras_claves;
};
[[nodiscard]] const Entorno& entorno();

// The minisign signature file of `datos`, made by minisign itself:
// prehashed by default, the legacy form with `legado`. The manifest carries
// its base64.
[[nodiscard]] std::string firmar(const ClavesMinisign& claves, const Bytes& datos, bool legado = false);

// A configuration that trusts the tests' CA and uses the main key pair.
[[nodiscard]] Configuracion configuracion_de_prueba(std::vector<std::string> endpoints);

// Path (without the query) to the route's script; see servidor/servidor.js.
using Rutas = std::map<std::string, nlohmann::json>;

// The Node HTTPS server, started with its routes and killed by pid at the end.
class ServidorHttps {
 public:
  explicit ServidorHttps(const Rutas& rutas, const std::string& host = "127.0.0.1");
  ~ServidorHttps();
  ServidorHttps(const ServidorHttps&) = delete;
  ServidorHttps& operator=(const ServidorHttps&) = delete;

  [[nodiscard]] uint16_t puerto() const { return puerto_; }
  // "https://127.0.0.1:<port><ruta>", or with the IPv6 host in brackets.
  [[nodiscard]] std::string url(const std::string& ruta) const;
  // The JSON of every event line of `tipo` ("PETICION", "CERRADA"), once at
  // least `al_menos` of them arrived or `limite` passed. The server writes a
  // request's line before it answers, but our reader may not have read it yet.
  [[nodiscard]] std::vector<nlohmann::json> eventos(const std::string& tipo, size_t al_menos = 0,
                                                    std::chrono::milliseconds limite = std::chrono::seconds(10)) const;
  [[nodiscard]] bool esperar_evento(const std::string& tipo,
                                    std::chrono::milliseconds limite = std::chrono::seconds(10)) const {
    return !eventos(tipo, 1, limite).empty();
  }

 private:
  void leer(int fd);
  void detener();
  [[nodiscard]] std::vector<nlohmann::json> eventos_sin_esperar(const std::string& tipo) const;  // under mutex_

  tolvenar::pruebas::CarpetaTemporal carpeta_;
  std::string host_;
  pid_t pid_ = -1;
  uint16_t puerto_ = 0;
  std::thread lector_;
  mutable std::mutex mutex_;
  mutable std::condition_variable cambio_;
  std::vector<std::string> lineas_;
  bool terminado_ = false;
};

// A plain TCP listener on 127.0.0.1 that never answers: where a redirect to
// plain HTTP would lead. Closed at scope exit.
class OyenteMudo {
 public:
  OyenteMudo();
  ~OyenteMudo();
  OyenteMudo(const OyenteMudo&) = delete;
  OyenteMudo& operator=(const OyenteMudo&) = delete;
  [[nodiscard]] uint16_t puerto() const { return puerto_; }
  // Whether a connection is waiting to be accepted right now.
  [[nodiscard]] bool alguien_conecto() const;

 private:
  int fd_ = -1;
  uint16_t puerto_ = 0;
};

}  // namespace tolvenar::actualizador::pruebas

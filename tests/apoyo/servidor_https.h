#pragma once
// The tests' HTTPS server (servidor_https.js beside this file): a real Node
// server with the throw-away certificate of material.h, on one loopback
// address, every answer scripted by the test.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "apoyo/apoyo.h"

namespace tolvenar::pruebas {

using Json = nlohmann::json;
// Path (without the query) to its answer or list of answers; the fields are
// listed at the top of servidor_https.js.
using Rutas = std::map<std::string, Json>;

// Started with its routes, killed by pid when the handle goes.
class ServidorHttps {
 public:
  explicit ServidorHttps(const Rutas& rutas = {}, std::string host = "127.0.0.1");
  ~ServidorHttps();
  ServidorHttps(const ServidorHttps&) = delete;
  ServidorHttps& operator=(const ServidorHttps&) = delete;

  [[nodiscard]] uint16_t puerto() const { return puerto_; }
  // "https://127.0.0.1:<port><ruta>", or with the IPv6 host in brackets.
  [[nodiscard]] std::string url(std::string_view ruta) const;
  // Replaces every route; the next request already gets the new answers.
  void rutas(const Json& rutas);
  // The data of every event of `tipo` ("PETICION", "CERRADA"), once at least
  // `al_menos` of them were written or `limite` passed.
  [[nodiscard]] std::vector<Json> eventos(std::string_view tipo, size_t al_menos = 0,
                                          std::chrono::milliseconds limite = std::chrono::seconds(10)) const;
  [[nodiscard]] bool esperar_evento(std::string_view tipo,
                                    std::chrono::milliseconds limite = std::chrono::seconds(10)) const {
    return !eventos(tipo, 1, limite).empty();
  }
  // The requests made so far to `ruta`, oldest first. The server writes a
  // request down before it answers it.
  [[nodiscard]] std::vector<Json> pedidos(std::string_view ruta) const;
  // Kills the server: from here nobody listens on its port.
  void detener();

 private:
  [[nodiscard]] std::vector<Json> eventos_escritos(std::string_view tipo) const;

  CarpetaTemporal carpeta_;
  std::string host_;
  int pid_ = -1;
  int entrada_ = -1;  // its standard input: closed, the server ends
  uint16_t puerto_ = 0;
};

}  // namespace tolvenar::pruebas

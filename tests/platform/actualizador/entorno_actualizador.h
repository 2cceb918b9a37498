#pragma once
// What the updater's tests share beyond the test kit: a configuration that
// trusts the kit's CA, and a listener that never answers.

#include <cstdint>
#include <string>
#include <vector>

#include "apoyo/apoyo.h"
#include "apoyo/material.h"
#include "apoyo/servidor_https.h"
#include "platform/actualizador/actualizador.h"

namespace tolvenar::actualizador::pruebas {

namespace fs = std::filesystem;
using tolvenar::pruebas::a_bytes;
using tolvenar::pruebas::base64;
using tolvenar::pruebas::Bytes;
using tolvenar::pruebas::Clave;
using tolvenar::pruebas::firmar;
using tolvenar::pruebas::material;
using tolvenar::pruebas::Rutas;
using tolvenar::pruebas::ServidorHttps;

// A configuration that trusts the tests' CA and uses the main key pair.
[[nodiscard]] Configuracion configuracion_de_prueba(std::vector<std::string> endpoints);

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

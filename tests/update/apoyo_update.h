#pragma once
// What the update tests share beyond the test kit: the program's answers as
// text, the server's answers and manifests, and an application handle whose
// updater trusts the kit's CA.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "apoyo/apoyo.h"
#include "apoyo/app_prueba.h"
#include "apoyo/material.h"
#include "apoyo/registros.h"
#include "apoyo/servidor_https.h"
#include "apoyo/tareas.h"
#include "common/estados.h"
#include "common/log.h"
#include "platform/base/registro/registro.h"
#include "platform/base/runtime/runtime.h"
#include "platform/shell/app.h"

namespace tolvenar::pruebas::update {

namespace fs = std::filesystem;
using pruebas::a_bytes;
using pruebas::base64;
using pruebas::Bytes;
using pruebas::Clave;
using pruebas::correr;
using pruebas::empezar;
using pruebas::firmar;
using pruebas::Json;
using pruebas::Rutas;
using pruebas::material;
using pruebas::Registro;
using pruebas::Registros;
using pruebas::salidas;
using pruebas::ServidorHttps;

inline constexpr std::string_view VERSION_ACTUAL = "0.1.70";
inline constexpr std::string_view RUTA_MANIFIESTO = "/actualizaciones/latest.json";

// A command's answer as text, so that a failed comparison shows it:
// "null" answered as "aceptado: null", an error as "rechazado: <texto>".
[[nodiscard]] std::string como_texto(const std::expected<std::string, std::string>& respuesta);
[[nodiscard]] std::string aceptacion(std::string_view json);
[[nodiscard]] std::string rechazo(std::string_view error);

// One answer of the server: the body with its Content-Length.
[[nodiscard]] Json respuesta(int estado, const Bytes& cuerpo = {});

// A release manifest offering `version` of the package at `url`.
[[nodiscard]] Json publicacion(std::string_view version, std::optional<std::string> notas, std::string_view url,
                               std::string_view firma);

// An update as the check would have found it, for tests that start from a
// known update.
[[nodiscard]] Actualizacion actualizacion(std::string_view nueva, std::string url, std::string firma);

struct OpcionesUpdate {
  bool estados_update = true;
  std::optional<fs::path> recursos{};
};

// A test application (apoyo/app_prueba.h) with the updater pointed at
// `endpoint`, trusting the kit's CA and main key.
[[nodiscard]] shell::App crear_app(std::string endpoint, const OpcionesUpdate& opciones = {});

// Copies taken under each state's lock.
[[nodiscard]] std::optional<Actualizacion> disponible(const shell::App& app);
[[nodiscard]] std::optional<DescargaGuardada> descargada(const shell::App& app);
[[nodiscard]] bool en_curso(const shell::App& app);
[[nodiscard]] ProgresoDescarga progreso(const shell::App& app);

}  // namespace tolvenar::pruebas::update

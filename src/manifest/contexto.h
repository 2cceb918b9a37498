#pragma once
// The built-in application context: everything Tolvenar knows about itself.
// There is no configuration file and no command-line option.

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "manifest/autoridad.h"
#include "platform/base/version/version_semantica.h"

namespace tolvenar {

struct ConfiguracionApp {
  std::string nombre_producto;
  std::string version;
  std::string identificador;
  std::string carpeta_frontend;
  std::vector<std::string> iconos_paquete;
  std::vector<std::string> programas_externos;
  bool api_global = false;
  // Text key to JSON value; the one entry is `updater`.
  std::map<std::string, nlohmann::ordered_json> ajustes_plugins;
};

struct InfoPaquete {
  std::string nombre;
  version::VersionSemantica version;
  std::string autores;
  std::string descripcion;
  std::string nombre_programa;
};

inline constexpr int LADO_ICONO = 32;
inline constexpr size_t BYTES_ICONO = LADO_ICONO * LADO_ICONO * 4;

// 32 x 32 pixels, 8-bit RGBA in row order, stored raw.
struct Icono {
  int ancho = LADO_ICONO;
  int alto = LADO_ICONO;
  const std::array<unsigned char, BYTES_ICONO>* rgba = nullptr;
};

struct RecursosEmbebidos {
  // Asset path to its Brotli-compressed bytes.
  std::unordered_map<std::string_view, std::string_view> recursos;
  std::vector<std::string> hashes_csp;
  std::unordered_map<std::string, std::vector<std::string>> hashes_por_pagina;
};

struct ContextoApp {
  ConfiguracionApp configuracion;
  RecursosEmbebidos recursos;
  InfoPaquete paquete;
  std::shared_ptr<const AutoridadComandos> autoridad;
  Icono icono;
  std::array<std::string_view, 6> scripts{};
};

[[nodiscard]] const Icono& ICONO_VENTANA();
[[nodiscard]] RecursosEmbebidos RECURSOS_EMBEBIDOS();
// The six page scripts, in injection order: the shell's page API first, then
// the dialog, log, opener, shell and updater APIs, each inert without it.
[[nodiscard]] const std::array<std::string_view, 6>& SCRIPTS_API_GLOBAL();

inline constexpr std::string_view RUTA_ACTUALIZACIONES = "/actualizaciones/latest.json";

[[nodiscard]] std::expected<ContextoApp, std::string> construir_contexto(RecursosEmbebidos recursos);

}  // namespace tolvenar

/*
 * Builds the application context from values fixed at build time: a configuration record with
 * product metadata and an updater plugin entry, the embedded asset table, package info, the
 * command authority, the window icon and the page scripts. construir_contexto fills the context in
 * order. It stops at the first failure, the version parse and then the authority, and returns that
 * message, so a caller gets either a complete context or a single error.
 */
#include "manifest/contexto.h"

#include <cstddef>

namespace tolvenar::incrustado {
// The compressed page's bytes and byte count come from another translation unit at link time;
// together they form the view stored in the asset table.
extern const unsigned char index_html_br[];
extern const std::size_t index_html_br_tamano;
}

namespace tolvenar {
namespace {

// These come from build macros, so changing the update host or public key needs a rebuild.
constexpr std::string_view HOST_ACTUALIZACIONES = TOLVENAR_HOST_ACTUALIZACIONES;
constexpr std::string_view CLAVE_PUBLICA = TOLVENAR_CLAVE_PUBLICA;
// The build's own project version, so the code and the package never disagree.
constexpr std::string_view VERSION_PAQUETE = TOLVENAR_VERSION;

ConfiguracionApp configuracion() {
  ConfiguracionApp c;
  c.nombre_producto = "Tolvenar";
  c.version = std::string(VERSION_PAQUETE);
  c.identificador = "dev.kovaltis.tolvenar";
  c.carpeta_frontend = "../launcher";
  c.iconos_paquete = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                      "icons/icon.ico"};
  c.programas_externos = {"binaries/node"};
  c.api_global = true;

  nlohmann::ordered_json actualizador;
  actualizador["endpoints"] = nlohmann::ordered_json::array(
      {std::string("https://") + std::string(HOST_ACTUALIZACIONES) + std::string(RUTA_ACTUALIZACIONES)});
  actualizador["pubkey"] = std::string(CLAVE_PUBLICA);
  actualizador["windows"] = nlohmann::ordered_json{{"installMode", "passive"}};
  c.ajustes_plugins.emplace("updater", std::move(actualizador));
  return c;
}

}  // namespace

RecursosEmbebidos RECURSOS_EMBEBIDOS() {
  RecursosEmbebidos r;
  // The map holds a view, not a copy, which stays valid because it points into the static embedded
  // array.
  r.recursos.emplace("/index.html", std::string_view(reinterpret_cast<const char*>(incrustado::index_html_br),
                                                     incrustado::index_html_br_tamano));
  return r;
}

std::expected<ContextoApp, std::string> construir_contexto(RecursosEmbebidos recursos) {
  ContextoApp ctx;
  ctx.configuracion = configuracion();
  ctx.recursos = std::move(recursos);

  // A version that fails to parse ends construction here, before the authority is built.
  auto analizada = version::analizar_version(VERSION_PAQUETE);
  if (!analizada) return std::unexpected(analizada.error());
  ctx.paquete = InfoPaquete{
      .nombre = "Tolvenar",
      .version = std::move(*analizada),
      .autores = "Ruvo",
      .descripcion = "Tolvenar \u2014 TikTok Live a Minecraft",
      .nombre_programa = "tolvenar",
  };

  auto autoridad = construir_autoridad();
  if (!autoridad) return std::unexpected(autoridad.error());
  ctx.autoridad = std::move(*autoridad);

  ctx.icono = ICONO_VENTANA();
  ctx.scripts = SCRIPTS_API_GLOBAL();
  return ctx;
}

}  // namespace tolvenar

#include "common/rutas.h"

#include <string_view>

namespace tolvenar {

std::string ruta_a_texto(const std::filesystem::path& ruta) {
  // On POSIX the native form is already bytes; only Windows converts from
  // UTF-16 (an unpaired surrogate becomes U+FFFD there).
  std::string texto = ruta.string();
  constexpr std::string_view PREFIJO = R"(\\?\)";
  if (texto.starts_with(PREFIJO)) texto.erase(0, PREFIJO.size());
  return texto;
}

std::expected<std::string, std::string> carpeta_datos(const shell::App& app) {
  auto carpeta = app.carpeta_datos_app();
  if (!carpeta) return std::unexpected(carpeta.error());
  return ruta_a_texto(*carpeta);
}

}  // namespace tolvenar

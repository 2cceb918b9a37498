#pragma once
// The release manifest: the endpoint's URL with its placeholders filled in,
// and the manifest's JSON read into what the check needs.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/actualizador/plataforma.h"
#include "platform/base/version/version_semantica.h"

namespace tolvenar::actualizador {

struct Publicacion {
  std::string version;  // as the manifest writes it
  version::VersionSemantica version_semantica;
  std::optional<std::string> notas;
  std::string url;
  std::string firma;
};

// Replaces "{{current_version}}", "{{target}}", "{{arch}}" and
// "{{bundle_type}}", also in their percent-encoded form ("%7B%7Btarget%7D%7D").
[[nodiscard]] std::string sustituir_marcadores(std::string url, std::string_view version_actual,
                                               const Plataforma& plataforma);

// The error names the first thing that does not have the manifest's form.
[[nodiscard]] std::expected<Publicacion, std::string> interpretar_publicacion(std::string_view cuerpo,
                                                                              const Plataforma& plataforma);

// An RFC 3339 date-time ("2025-03-01T18:04:09.5-03:00"), with real calendar days.
[[nodiscard]] bool es_fecha_rfc3339(std::string_view texto);

}  // namespace tolvenar::actualizador

#pragma once
// Parsing of an absolute URL into the parts a URL pattern is matched against,
// canonicalized the way a browser does: a page cannot pass for another origin
// by spelling its address differently (case, default port, "@" userinfo,
// backslashes, tabs, percent-escapes or numeric forms of an address).

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tolvenar {

struct UrlAnalizada {
  std::string esquema;  // lower case, without the ":"
  std::string usuario;
  std::string clave;
  std::optional<std::string> host;  // absent when the URL has no authority
  std::string puerto;               // canonical digits; empty for the scheme's default port
  std::string ruta;                 // dot segments resolved, percent-encoded
  std::optional<std::string> consulta;   // without the "?"
  std::optional<std::string> fragmento;  // without the "#"
};

[[nodiscard]] std::expected<UrlAnalizada, std::string> analizar_url(std::string_view texto);
// The canonical text of a parsed URL, the one a browser shows as its href.
[[nodiscard]] std::string escribir_url(const UrlAnalizada& url);

// http, https, ws, wss, ftp and file.
[[nodiscard]] bool es_esquema_especial(std::string_view esquema);
// "80" for http, "" for schemes without one.
[[nodiscard]] std::string_view puerto_por_defecto(std::string_view esquema);

// The host parser of absolute URLs: percent-decoding, lower case, IPv4 and
// IPv6 forms written canonically. Hosts outside ASCII are refused rather than
// mapped, so a look-alike never equals an ASCII host; an "xn--" label must be
// the one Punycode spelling of a name outside ASCII.
[[nodiscard]] std::expected<std::string, std::string> analizar_host(std::string_view host, bool especial);

// Canonical decimal port; empty when it is the scheme's default.
[[nodiscard]] std::expected<std::string, std::string> analizar_puerto(std::string_view puerto, std::string_view esquema);

// The percent-encode sets of a URL's parts; CONTROL is the one of opaque paths
// and hosts (controls and bytes outside ASCII only).
enum class ConjuntoCodificacion { CONTROL, USUARIO, RUTA, CONSULTA, CONSULTA_ESPECIAL, FRAGMENTO };
[[nodiscard]] std::string codificar_porcentaje(std::string_view texto, ConjuntoCodificacion conjunto);

}  // namespace tolvenar

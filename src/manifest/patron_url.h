#pragma once
// URL patterns in the constructor-string form ("http://localhost:3211/*"),
// compiled once and matched part by part against a parsed URL. Each part is
// literal text with `*` wildcards (a wildcard matches any run, "/" included);
// "\" escapes the next character. Named groups, regular expressions, groups
// in braces and modifiers are not accepted: a pattern using them is an error,
// never a pattern that matches something else.
//
// What a pattern leaves out: no userinfo matches any userinfo; a host without
// a port accepts only the scheme's default port; no path, an empty path or
// "/" accepts any path; no or an empty query or fragment accepts any.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/url.h"

namespace tolvenar {

struct ComponenteUrl {
  bool cualquiera = true;
  // The literal texts between wildcards, canonicalized as the URL's own part
  // is: one text means no wildcard, {"", ""} is a lone "*".
  std::vector<std::string> partes;
};

struct PatronUrl {
  std::string fuente;
  ComponenteUrl protocolo, usuario, clave, host, puerto, ruta, consulta, fragmento;
};

[[nodiscard]] std::expected<PatronUrl, std::string> compilar_patron_url(std::string_view patron);

[[nodiscard]] bool coincide_url(const PatronUrl& patron, const UrlAnalizada& url);
// A URL that does not parse matches no pattern.
[[nodiscard]] bool coincide_url(const PatronUrl& patron, std::string_view url);

}  // namespace tolvenar

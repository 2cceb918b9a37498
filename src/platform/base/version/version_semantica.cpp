/*
 * Parses, orders and prints semantic versions. analizar_version removes the build metadata after
 * the first '+', then the pre-release identifiers after the first '-' of what is left, and then
 * needs exactly three numeric fields. Each failure returns an error that quotes the input through
 * citar_version. comparar_versiones orders by the three numbers, then by pre-release as a
 * tie-break, and never looks at compilacion; texto joins the fields back together.
 */
#include "platform/base/version/version_semantica.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <tuple>

#include <fmt/format.h>

namespace tolvenar::version {
namespace {

[[nodiscard]] bool es_digito(char c) { return c >= '0' && c <= '9'; }

[[nodiscard]] bool es_numerico(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), es_digito);
}

[[nodiscard]] bool es_identificador(std::string_view s) {
  auto valido = [](char c) { return es_digito(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; };
  return !s.empty() && std::all_of(s.begin(), s.end(), valido);
}

// A numeric field: digits only, no leading zero, fits 64 bits.
[[nodiscard]] std::optional<uint64_t> numero(std::string_view s) {
  // A leading zero is rejected only when there is more than one digit, so "0" passes and "01"
  // fails. from_chars rejects a value too large for 64 bits.
  if (!es_numerico(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  uint64_t n = 0;
  auto [fin, error] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (error != std::errc() || fin != s.data() + s.size()) return std::nullopt;
  return n;
}

// Empty pieces are kept: "1..2" gives "1", "", "2", so an empty identifier or a trailing dot fails
// es_identificador.
[[nodiscard]] std::vector<std::string_view> partir(std::string_view s, char separador) {
  std::vector<std::string_view> partes;
  for (size_t inicio = 0;;) {
    size_t fin = s.find(separador, inicio);
    partes.push_back(s.substr(inicio, fin == std::string_view::npos ? std::string_view::npos : fin - inicio));
    if (fin == std::string_view::npos) return partes;
    inicio = fin + 1;
  }
}

[[nodiscard]] bool identificadores_validos(std::string_view s, bool sin_ceros_iniciales) {
  for (auto id : partir(s, '.')) {
    if (!es_identificador(id)) return false;
    // Build metadata accepts "007", but a pre-release does not, because numeric pre-release
    // identifiers are compared by value.
    if (sin_ceros_iniciales && es_numerico(id) && id.size() > 1 && id[0] == '0') return false;
  }
  return true;
}

[[nodiscard]] std::strong_ordering comparar_identificador(std::string_view a, std::string_view b) {
  bool na = es_numerico(a), nb = es_numerico(b);
  if (na && nb) {
    // Without leading zeros the longer number is the greater one.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  // A numeric identifier ranks below an alphanumeric one: "1" < "alpha".
  if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::expected<VersionSemantica, std::string> analizar_version(std::string_view texto) {
  auto fallo = [&] { return std::unexpected(fmt::format("invalid semantic version \"{}\"", citar_version(texto))); };
  std::string_view resto = texto;
  std::string_view compilacion;
  // Metadata is cut first because it may hold '-': in "1.0.0+build-5" the '-' must not start a
  // pre-release.
  if (auto mas = resto.find('+'); mas != std::string_view::npos) {
    if (!identificadores_validos(resto.substr(mas + 1), false)) return fallo();
    compilacion = resto.substr(mas + 1);
    resto = resto.substr(0, mas);
  }
  VersionSemantica v;
  v.compilacion = std::string(compilacion);
  if (auto guion = resto.find('-'); guion != std::string_view::npos) {
    auto pre = resto.substr(guion + 1);
    if (!identificadores_validos(pre, true)) return fallo();
    for (auto id : partir(pre, '.')) v.prelanzamiento.emplace_back(id);
    resto = resto.substr(0, guion);
  }
  auto numeros = partir(resto, '.');
  if (numeros.size() != 3) return fallo();
  auto mayor = numero(numeros[0]), menor = numero(numeros[1]), parche = numero(numeros[2]);
  if (!mayor || !menor || !parche) return fallo();
  v.mayor = *mayor;
  v.menor = *menor;
  v.parche = *parche;
  return v;
}

std::string citar_version(std::string_view texto) {
  if (texto.size() <= MAX_VERSION_CITADA) return std::string(texto);
  size_t corte = MAX_VERSION_CITADA;
  // Never half a UTF-8 sequence: continuation bytes are 10xxxxxx.
  while (corte > 0 && (static_cast<unsigned char>(texto[corte]) & 0xC0) == 0x80) --corte;
  return fmt::format("{}… ({} bytes)", texto.substr(0, corte), texto.size());
}

std::strong_ordering comparar_versiones(const VersionSemantica& a, const VersionSemantica& b) {
  if (auto c = std::tie(a.mayor, a.menor, a.parche) <=> std::tie(b.mayor, b.menor, b.parche); c != 0) return c;
  // A release ranks above every pre-release of the same version.
  if (a.prelanzamiento.empty() || b.prelanzamiento.empty()) {
    // Since false < true, the side whose list is empty (the release) ranks greater: 1.0.0 >
    // 1.0.0-rc. Two empty lists are equal.
    return a.prelanzamiento.empty() <=> b.prelanzamiento.empty();
  }
  size_t comunes = std::min(a.prelanzamiento.size(), b.prelanzamiento.size());
  for (size_t i = 0; i < comunes; ++i) {
    if (auto c = comparar_identificador(a.prelanzamiento[i], b.prelanzamiento[i]); c != 0) return c;
  }
  // When every shared identifier is equal, more identifiers rank higher: "alpha" < "alpha.1".
  return a.prelanzamiento.size() <=> b.prelanzamiento.size();
}

std::string VersionSemantica::texto() const {
  auto t = fmt::format("{}.{}.{}", mayor, menor, parche);
  for (size_t i = 0; i < prelanzamiento.size(); ++i) t += (i == 0 ? "-" : ".") + prelanzamiento[i];
  if (!compilacion.empty()) t += "+" + compilacion;
  return t;
}

}  // namespace tolvenar::version

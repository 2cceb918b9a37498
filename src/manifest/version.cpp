/*
 * Turns semantic version text into VersionSemantica, orders two of them by precedence, and writes
 * one back as text. analizar_version works from the end of the text: build metadata after the
 * first '+', then pre-release identifiers after the first '-' of what remains, then exactly three
 * dot-separated numbers, each checked by numero. comparar reads only the three numbers and the
 * pre-release list, so two versions that differ only in build metadata compare equal.
 */
#include "manifest/version.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

namespace tolvenar {
namespace {

bool es_numerico(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool es_identificador(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

std::expected<uint64_t, std::string> numero(std::string_view s, std::string_view todo) {
  // A leading zero is not a valid version number ("01").
  if (!es_numerico(s) || (s.size() > 1 && s[0] == '0'))
    return std::unexpected(fmt::format("invalid version `{}`: bad number `{}`", todo, s));
  uint64_t n = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || p != s.data() + s.size())
    return std::unexpected(fmt::format("invalid version `{}`: number out of range", todo));
  return n;
}

// Keeps empty pieces: "1..2" gives "1", "" and "2", and an empty text gives one empty piece, which
// the identifier and number checks then refuse.
std::vector<std::string_view> partir(std::string_view s, char sep) {
  std::vector<std::string_view> partes;
  size_t inicio = 0;
  for (;;) {
    auto fin = s.find(sep, inicio);
    partes.push_back(s.substr(inicio, fin == std::string_view::npos ? fin : fin - inicio));
    if (fin == std::string_view::npos) return partes;
    inicio = fin + 1;
  }
}

}  // namespace

std::expected<VersionSemantica, std::string> analizar_version(std::string_view texto) {
  VersionSemantica v;
  std::string_view resto = texto;
  // Build metadata is cut off first, so a '-' inside it, as in "1.0.0+build-7", is not read as the
  // start of a pre-release.
  if (auto mas = resto.find('+'); mas != std::string_view::npos) {
    v.compilacion = std::string(resto.substr(mas + 1));
    for (auto id : partir(v.compilacion, '.'))
      if (!es_identificador(id)) return std::unexpected(fmt::format("invalid version `{}`: bad build metadata", texto));
    resto = resto.substr(0, mas);
  }
  if (auto guion = resto.find('-'); guion != std::string_view::npos) {
    for (auto id : partir(resto.substr(guion + 1), '.')) {
      if (!es_identificador(id) || (es_numerico(id) && id.size() > 1 && id[0] == '0'))
        return std::unexpected(fmt::format("invalid version `{}`: bad pre-release", texto));
      v.prelanzamiento.emplace_back(id);
    }
    resto = resto.substr(0, guion);
  }
  auto nucleo = partir(resto, '.');
  // "1.2" yields two pieces and fails here. All three numbers are then parsed, and the first
  // failure in major, minor, patch order is returned.
  if (nucleo.size() != 3) return std::unexpected(fmt::format("invalid version `{}`: expected major.minor.patch", texto));
  auto mayor = numero(nucleo[0], texto);
  auto menor = numero(nucleo[1], texto);
  auto parche = numero(nucleo[2], texto);
  if (!mayor) return std::unexpected(mayor.error());
  if (!menor) return std::unexpected(menor.error());
  if (!parche) return std::unexpected(parche.error());
  v.mayor = *mayor;
  v.menor = *menor;
  v.parche = *parche;
  return v;
}

std::strong_ordering comparar(const VersionSemantica& a, const VersionSemantica& b) {
  if (auto c = std::tie(a.mayor, a.menor, a.parche) <=> std::tie(b.mayor, b.menor, b.parche); c != 0) return c;
  // A version without pre-release ranks above any pre-release of it.
  if (a.prelanzamiento.empty() || b.prelanzamiento.empty())
    return b.prelanzamiento.size() == a.prelanzamiento.size() ? std::strong_ordering::equal
           : a.prelanzamiento.empty()                         ? std::strong_ordering::greater
                                                              : std::strong_ordering::less;
  for (size_t i = 0; i < std::min(a.prelanzamiento.size(), b.prelanzamiento.size()); ++i) {
    const auto& x = a.prelanzamiento[i];
    const auto& y = b.prelanzamiento[i];
    bool nx = es_numerico(x), ny = es_numerico(y);
    if (nx && ny) {
      // For "9" against "10", length 1 against 2 gives less, which is the numeric order as long as
      // the identifiers carry no leading zeros.
      if (auto c = x.size() <=> y.size(); c != 0) return c;  // no leading zeros: longer is larger
      if (auto c = x <=> y; c != 0) return c;
    } else if (nx != ny) {
      return nx ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x <=> y; c != 0) {
      return c;
    }
  }
  // When all shared identifiers are equal, the longer list ranks higher, so "alpha" is below
  // "alpha.1".
  return a.prelanzamiento.size() <=> b.prelanzamiento.size();
}

std::string VersionSemantica::texto() const {
  auto t = fmt::format("{}.{}.{}", mayor, menor, parche);
  for (size_t i = 0; i < prelanzamiento.size(); ++i) t += (i == 0 ? "-" : ".") + prelanzamiento[i];
  if (!compilacion.empty()) t += "+" + compilacion;
  return t;
}

}  // namespace tolvenar

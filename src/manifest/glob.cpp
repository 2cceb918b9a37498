#include "manifest/glob.h"

#include <utility>

#include <fmt/format.h>

#include "platform/base/texto/texto.h"

namespace tolvenar {
namespace {

using Tipo = PiezaGlob::Tipo;

// Lenient UTF-8 decoding: a byte that starts no valid sequence becomes a lone
// surrogate (U+DC80..U+DCFF), which no valid text decodes to, so malformed
// input never matches a literal by accident.
std::u32string decodificar(std::string_view texto) {
  std::u32string salida;
  size_t i = 0;
  while (i < texto.size()) {
    const auto s = texto::leer_utf8(texto, i);
    if (!s.valida) {
      salida.push_back(0xDC00 | static_cast<unsigned char>(texto[i]));
      ++i;
      continue;
    }
    salida.push_back(s.punto);
    i += s.largo;
  }
  return salida;
}

// Reads "[...]" starting after the "["; answers the index past the "]".
std::expected<size_t, std::string> leer_clase(const std::u32string& p, size_t i, PiezaGlob& pieza) {
  pieza.tipo = Tipo::CLASE;
  if (i < p.size() && p[i] == U'!') {
    pieza.negada = true;
    ++i;
  }
  // A "]" right after "[" or "[!" is a member, not the end.
  for (bool primero = true; i < p.size(); primero = false) {
    if (p[i] == U']' && !primero) return i + 1;
    const char32_t desde = p[i];
    if (i + 2 < p.size() && p[i + 1] == U'-' && p[i + 2] != U']') {
      pieza.rangos.emplace_back(desde, p[i + 2]);
      i += 3;
    } else {
      pieza.rangos.emplace_back(desde, desde);
      ++i;
    }
  }
  return std::unexpected("invalid range pattern: unclosed '['");
}

// Reads a run of "*" starting at i; answers the index past it.
std::expected<size_t, std::string> leer_asteriscos(const std::u32string& p, size_t i, PiezaGlob& pieza) {
  size_t fin = i;
  while (fin < p.size() && p[fin] == U'*') ++fin;
  if (fin - i == 1) {
    pieza.tipo = Tipo::SECUENCIA;
    return fin;
  }
  if (fin - i > 2) return std::unexpected("wildcards are either regular '*' or recursive '**'");
  const bool solo_antes = i == 0 || p[i - 1] == U'/';
  const bool solo_despues = fin == p.size() || p[fin] == U'/';
  if (!solo_antes || !solo_despues) return std::unexpected("recursive wildcards must form a single path component");
  pieza.tipo = Tipo::RECURSIVO;
  // The separator after "**" belongs to it, so "a/**/b" also accepts "a/b".
  return fin < p.size() ? fin + 1 : fin;
}

bool coincide_pieza(const PiezaGlob& pieza, char32_t c) {
  if (pieza.tipo == Tipo::UNO) return true;
  if (pieza.tipo == Tipo::LITERAL) return pieza.caracter == c;
  bool dentro = false;
  for (const auto& [desde, hasta] : pieza.rangos) dentro = dentro || (desde <= c && c <= hasta);
  return dentro != pieza.negada;
}

}  // namespace

std::expected<PatronGlob, std::string> compilar_glob(std::string_view patron) {
  PatronGlob compilado{.fuente = std::string(patron), .piezas = {}};
  const std::u32string p = decodificar(patron);
  size_t i = 0;
  while (i < p.size()) {
    PiezaGlob pieza;
    std::expected<size_t, std::string> siguiente = i + 1;
    if (p[i] == U'*') {
      siguiente = leer_asteriscos(p, i, pieza);
    } else if (p[i] == U'[') {
      siguiente = leer_clase(p, i + 1, pieza);
    } else if (p[i] == U'?') {
      pieza.tipo = Tipo::UNO;
    } else {
      pieza.caracter = p[i];
    }
    if (!siguiente) return std::unexpected(fmt::format("cannot compile glob pattern \"{}\": {}", patron, siguiente.error()));
    compilado.piezas.push_back(std::move(pieza));
    i = *siguiente;
  }
  return compilado;
}

// Dynamic programming from the end, one row per piece: a row says, for each
// position of the text, whether the pieces from here on match the rest. The
// cost is pattern length times text length whatever the wildcards, so no
// label can make a match backtrack without end.
bool coincide_glob(const PatronGlob& patron, std::string_view texto) {
  const std::u32string t = decodificar(texto);
  const size_t n = t.size();
  std::vector<char> siguiente(n + 1, 0), fila(n + 1, 0);
  siguiente[n] = 1;
  for (size_t k = patron.piezas.size(); k-- > 0;) {
    const PiezaGlob& pieza = patron.piezas[k];
    const bool ultima = k + 1 == patron.piezas.size();
    bool tras_separador = false;  // some later component start matches the rest
    for (size_t i = n + 1; i-- > 0;) {
      switch (pieza.tipo) {
        case Tipo::SECUENCIA:
          fila[i] = siguiente[i] || (i < n && fila[i + 1]);
          break;
        case Tipo::RECURSIVO:
          tras_separador = tras_separador || (i < n && t[i] == U'/' && siguiente[i + 1]);
          fila[i] = ultima || siguiente[i] || tras_separador;
          break;
        default:
          fila[i] = i < n && coincide_pieza(pieza, t[i]) && siguiente[i + 1];
      }
    }
    std::swap(fila, siguiente);
  }
  return siguiente[0] != 0;
}

}  // namespace tolvenar

#pragma once
// Glob patterns for window and webview labels: `?` one character, `*` any
// run, `**` any run of whole path components, `[...]` / `[!...]` a class with
// ranges. Case-sensitive, and no character is special to the wildcards (a
// label is not a path, so `*` crosses "/" too).

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tolvenar {

struct PiezaGlob {
  enum class Tipo { LITERAL, UNO, SECUENCIA, RECURSIVO, CLASE };
  Tipo tipo = Tipo::LITERAL;
  char32_t caracter = 0;  // LITERAL
  // CLASE: inclusive code-point ranges; a single character is a range of one.
  std::vector<std::pair<char32_t, char32_t>> rangos;
  bool negada = false;
};

struct PatronGlob {
  std::string fuente;
  std::vector<PiezaGlob> piezas;
};

[[nodiscard]] std::expected<PatronGlob, std::string> compilar_glob(std::string_view patron);

// Whole-text match.
[[nodiscard]] bool coincide_glob(const PatronGlob& patron, std::string_view texto);

}  // namespace tolvenar

#pragma once
// Byte-level text rules that several layers share: the reading of one UTF-8
// sequence and ASCII case folding. Pure, and independent of the C locale,
// which the desktop shell sets from the user's environment: names of
// schemes, hosts and headers must not fold differently in another locale.

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvenar::texto {

// One sequence read at a byte offset. A valid one is a well-formed UTF-8
// sequence (no overlong form, no surrogate, nothing past U+10FFFF): its
// code point and its length. An invalid one has no code point and the
// length of its maximal subpart, the bytes that Unicode replaces with one
// U+FFFD together ("\xE2\x82" cut short is one, "\xC0" alone is one).
struct SecuenciaUtf8 {
  bool valida = false;
  char32_t punto = 0;
  size_t largo = 1;
};

// `inicio` must be below `texto.size()`.
[[nodiscard]] SecuenciaUtf8 leer_utf8(std::string_view texto, size_t inicio);

[[nodiscard]] constexpr char minuscula_ascii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

[[nodiscard]] std::string minusculas_ascii(std::string_view texto);

// Whether `texto` starts with `prefijo`, ASCII letters compared without case.
[[nodiscard]] bool empieza_sin_mayusculas(std::string_view texto, std::string_view prefijo);

}  // namespace tolvenar::texto

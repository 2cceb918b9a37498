/*
 * Decodes UTF-8 one sequence at a time with strict validation, and folds case for ASCII only.
 * leer_utf8 takes the length and the allowed second-byte range from forma_de, then gathers six
 * bits from each continuation byte. When the sequence is invalid, it reports how many bytes made
 * up the bad prefix so a caller can step past them.
 */
#include "platform/base/texto/texto.h"

#include <algorithm>

namespace tolvenar::texto {
namespace {

// What a lead byte announces: the sequence length (0: never a lead byte)
// and the range its second byte must fall in, which rules out overlong
// forms, surrogates and code points past U+10FFFF.
struct FormaSecuencia {
  size_t largo = 0;
  unsigned char min2 = 0x80;
  unsigned char max2 = 0xBF;
};

FormaSecuencia forma_de(unsigned char lider) {
  if (lider >= 0xC2 && lider <= 0xDF) return {2, 0x80, 0xBF};
  // These narrower second-byte ranges reject overlong forms (E0, F0), surrogates (ED) and code
  // points past U+10FFFF (F4). Lead bytes C0, C1 and F5 and above fall through to length 0.
  if (lider == 0xE0) return {3, 0xA0, 0xBF};
  if (lider == 0xED) return {3, 0x80, 0x9F};
  if (lider >= 0xE1 && lider <= 0xEF) return {3, 0x80, 0xBF};
  if (lider == 0xF0) return {4, 0x90, 0xBF};
  if (lider == 0xF4) return {4, 0x80, 0x8F};
  if (lider >= 0xF1 && lider <= 0xF3) return {4, 0x80, 0xBF};
  return {};
}

}  // namespace

SecuenciaUtf8 leer_utf8(std::string_view texto, size_t inicio) {
  // Precondition: inicio < texto.size(), since this indexes without a check.
  const auto lider = static_cast<unsigned char>(texto[inicio]);
  if (lider < 0x80) return {true, lider, 1};
  const auto forma = forma_de(lider);
  char32_t punto = lider & (forma.largo == 2 ? 0x1F : forma.largo == 3 ? 0x0F : 0x07);
  size_t validos = 1;
  // The loop also stops at the end of the text, so a truncated sequence reports how many of its
  // bytes are present. For a lead byte of length 0, the loop never runs and the result is {false,
  // 0, 1}.
  while (validos < forma.largo && inicio + validos < texto.size()) {
    const auto b = static_cast<unsigned char>(texto[inicio + validos]);
    const bool segundo = validos == 1;
    if (b < (segundo ? forma.min2 : 0x80) || b > (segundo ? forma.max2 : 0xBF)) break;
    punto = (punto << 6) | (b & 0x3F);
    ++validos;
  }
  if (validos == forma.largo) return {true, punto, validos};
  // For example, E2 82 followed by 'A' gives {false, 0, 2}: the 'A' is not consumed.
  return {false, 0, validos};
}

std::string minusculas_ascii(std::string_view texto) {
  std::string salida(texto);
  for (char& c : salida) c = minuscula_ascii(c);
  return salida;
}

bool empieza_sin_mayusculas(std::string_view texto, std::string_view prefijo) {
  // The size check guards std::equal, which reads prefijo.size() bytes of texto.
  return texto.size() >= prefijo.size() && std::equal(prefijo.begin(), prefijo.end(), texto.begin(), [](char a, char b) {
           return minuscula_ascii(a) == minuscula_ascii(b);
         });
}

}  // namespace tolvenar::texto

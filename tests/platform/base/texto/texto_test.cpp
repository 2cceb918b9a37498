/*
 * Tests the byte-level text helpers. leer_utf8 decodes one code point at a byte offset and reports
 * whether it is valid, its value and how many bytes it consumed. minusculas_ascii lowers only A–Z.
 * empieza_sin_mayusculas checks a prefix while ignoring ASCII case.
 */
#include "platform/base/texto/texto.h"

#include <string>

#include <gtest/gtest.h>

namespace tolvenar::texto {
namespace {

TEST(LeerUtf8, SecuenciasValidasEInvalidas) {
  struct Caso {
    const char* nombre;
    std::string bytes;
    bool valida;
    char32_t punto;
    size_t largo;
  } casos[] = {
      {"ASCII", "a", true, U'a', 1},
      {"NUL", std::string(1, '\0'), true, 0, 1},
      {"dos bytes", "\xC3\xB1", true, U'ñ', 2},
      {"tres bytes", "\xE2\x82\xAC", true, U'€', 3},
      {"cuatro bytes", "\xF0\x9F\x98\x80", true, U'\U0001F600', 4},
      {"el último punto", "\xF4\x8F\xBF\xBF", true, 0x10FFFF, 4},
      {"continuación suelta", "\x80", false, 0, 1},
      {"forma larga de '/'", "\xC0\xAF", false, 0, 1},
      {"forma larga de tres bytes", "\xE0\x80\xAF", false, 0, 1},
      {"suplente", "\xED\xA0\x80", false, 0, 1},
      {"más allá de U+10FFFF", "\xF4\x90\x80\x80", false, 0, 1},
      {"líder imposible", "\xF5\x80", false, 0, 1},
      {"cortada al final", "\xE2\x82", false, 0, 2},
      {"cortada por ASCII", "\xF0\x9F\x98" "a", false, 0, 3},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    // Every case is read from offset 0, so largo counts bytes from the start of the case's string.
    auto s = leer_utf8(c.bytes, 0);
    EXPECT_EQ(s.valida, c.valida);
    // The cases check punto only for valid input and leave it unchecked otherwise.
    if (c.valida) {
      EXPECT_EQ(s.punto, c.punto);
    }
    // On invalid input, largo is how far to skip. It is 1 for a bad lead byte or an overlong,
    // surrogate or out-of-range form. For a sequence cut short, it is the bytes before the break:
    // "\xF0\x9F\x98" followed by 'a' gives 3, so the next read starts at 'a'.
    EXPECT_EQ(s.largo, c.largo);
  }
}

TEST(LeerUtf8, LeeDesdeLaPosicionDada) {
  // 'a' is at offset 0, the two bytes of ñ at 1–2 and 'b' at 3. Reading from 1 consumes 2 bytes,
  // so the next point starts at 3.
  const std::string t = "a\xC3\xB1" "b";
  auto s = leer_utf8(t, 1);
  EXPECT_TRUE(s.valida);
  EXPECT_EQ(s.punto, U'ñ');
  EXPECT_EQ(s.largo, 2u);
  EXPECT_EQ(leer_utf8(t, 3).punto, U'b');
}

TEST(MinusculasAscii, SoloLetrasAscii) {
  EXPECT_EQ(minusculas_ascii("HTTPS://Ejemplo.COM:80/"), "https://ejemplo.com:80/");
  // Bytes outside ASCII pass unchanged, whatever the C locale says of them.
  EXPECT_EQ(minusculas_ascii("\xC3\x89" "X\xC4\xB0"), "\xC3\x89" "x\xC4\xB0");
  // '@' and '[' sit just outside 'A'..'Z', and '`' and '{' just outside 'a'..'z', so an off-by-one
  // range check would change them.
  EXPECT_EQ(minusculas_ascii("@[`{"), "@[`{");
  EXPECT_EQ(minusculas_ascii(""), "");
}

// The cases show an empty prefix matches an empty text, and a text shorter than the prefix ("Acc"
// against "accept") never matches.
TEST(EmpiezaSinMayusculas, PrefijosSinCaso) {
  struct Caso {
    const char* texto;
    const char* prefijo;
    bool empieza;
  } casos[] = {
      {"Content-Length: 5", "content-length:", true},
      {"CONTENT-LENGTH:5", "content-length:", true},
      {"content-type: x", "content-length:", false},
      {"HTTPS://a", "https://", true},
      {"http://a", "https://", false},
      {"Accept", "accept", true},
      {"Acc", "accept", false},
      {"", "", true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.texto) + " / " + c.prefijo);
    EXPECT_EQ(empieza_sin_mayusculas(c.texto, c.prefijo), c.empieza);
  }
}

}  // namespace
}  // namespace tolvenar::texto

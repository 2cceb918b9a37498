/*
 * Tests SeparadorLineas, the buffer that turns a stream of reads into lines. agregar_bytes appends
 * a read, siguiente_linea yields each complete line with its terminator, and resto_final yields
 * whatever is left once the stream ends. Within the buffer an LF ends a line even if a CR came
 * before it. With no LF, a CR ends the line, but a CR that is the last byte read waits until the
 * next read shows whether an LF follows. Lines are also cut once they reach limite bytes, and the
 * pieces after a cut belong to the same line.
 */
#include "platform/procesos/detalle.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace tolvenar::procesos::detalle {
namespace {

// The lines of a stream that arrives in these pieces, the unterminated end
// last, exactly as the reader threads hand them out.
std::vector<std::string> separar(const std::vector<std::string>& trozos) {
  // Drains every complete line after each read and calls resto_final once at the end, the same
  // order the reader threads use.
  SeparadorLineas separador;
  std::vector<std::string> lineas;
  for (const auto& t : trozos) {
    agregar_bytes(separador, t);
    while (auto l = siguiente_linea(separador)) lineas.push_back(*l);
  }
  if (auto resto = resto_final(separador)) lineas.push_back(*resto);
  return lineas;
}

// For "a\rb\r" then "c\nd": the first CR is cut at once, and the trailing CR is held. When 'c'
// arrives instead of an LF, "b\r" is emitted alone, and "c\n" follows.
TEST(SeparadorLineas, CortaEnElPrimerLfLeidoSinoEnElPrimerCr) {
  struct Caso {
    const char* nombre;
    std::vector<std::string> trozos;
    std::vector<std::string> lineas;
  };
  const Caso casos[] = {
      {"una linea", {"hola\n"}, {"hola\n"}},
      {"crlf queda entero", {"hola\r\n"}, {"hola\r\n"}},
      {"el lf gana aunque un cr venga antes", {"a\rb\n"}, {"a\rb\n"}},
      {"cr sin lf leido todavia", {"a\r", "b\n"}, {"a\r", "b\n"}},
      {"crlf partido entre lecturas queda una linea", {"hola\r", "\n"}, {"hola\r\n"}},
      {"cr al final de una lectura y otra cosa despues", {"a\r", "b\nc\r"}, {"a\r", "b\n", "c\r"}},
      {"cr retenido antes de un lf posterior", {"x\r", "y\nz"}, {"x\r", "y\n", "z"}},
      {"solo cr", {"a\rb\rc"}, {"a\r", "b\r", "c"}},
      {"varios cr y luego un lf en otra lectura", {"a\rb\r", "c\nd"}, {"a\r", "b\r", "c\n", "d"}},
      {"linea en trozos", {"ho", "la", "\nx"}, {"hola\n", "x"}},
      {"sin terminador al final", {"sin fin"}, {"sin fin"}},
      {"lineas vacias", {"\n\n"}, {"\n", "\n"}},
      {"flujo vacio", {}, {}},
      {"lecturas vacias", {"", "a", "", "\n"}, {"a\n"}},
      {"bytes no utf-8 intactos", {"\xff\xfe\n"}, {"\xff\xfe\n"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(separar(c.trozos), c.lineas);
  }
}

TEST(SeparadorLineas, UnaLineaLargaEnMuchasLecturasLlegaEntera) {
  std::string larga(1 << 20, 'x');
  std::vector<std::string> trozos;
  // 4093 does not divide 2^20, so read boundaries fall at arbitrary places and the last piece is
  // short. The line of 2^20 + 1 bytes arriving whole means LIMITE_LINEA exceeds that size.
  for (size_t i = 0; i < larga.size(); i += 4093) trozos.push_back(larga.substr(i, 4093));
  trozos.push_back("\nfin\n");
  auto lineas = separar(trozos);
  ASSERT_EQ(lineas.size(), 2u);
  EXPECT_EQ(lineas[0], larga + "\n");
  EXPECT_EQ(lineas[1], "fin\n");
}

// A child that never ends a line: the bytes so far leave every LIMITE_LINEA
// bytes, none is lost, and the buffer never holds much more than one limit.
TEST(SeparadorLineas, UnaLineaSinFinSeCortaEnElLimiteSinPerderBytesNiCrecer) {
  constexpr size_t TOTAL = 64u << 20;
  constexpr size_t BLOQUE = 64 * 1024;
  SeparadorLineas separador;
  std::string bloque(BLOQUE, 'x');
  size_t entregados = 0;
  size_t registros = 0;
  size_t mayor_capacidad = 0;
  bool tamanos_correctos = true;
  // The loop makes 1024 reads of 64 KiB with no line terminator anywhere, so every line out of it
  // comes from the limit.
  for (size_t leidos = 0; leidos < TOTAL; leidos += BLOQUE) {
    agregar_bytes(separador, bloque);
    while (auto l = siguiente_linea(separador)) {
      // Every piece cut for length must be exactly LIMITE_LINEA bytes, and the counts below prove
      // no byte is dropped or repeated.
      tamanos_correctos = tamanos_correctos && l->size() == LIMITE_LINEA;
      entregados += l->size();
      ++registros;
    }
    mayor_capacidad = std::max(mayor_capacidad, separador.pendiente.capacity());
  }
  auto resto = resto_final(separador);
  EXPECT_FALSE(resto.has_value()) << "64 MiB es múltiplo del límite";
  EXPECT_TRUE(tamanos_correctos);
  EXPECT_EQ(registros, TOTAL / LIMITE_LINEA);
  EXPECT_EQ(entregados, TOTAL);
  // Cut pieces must leave the buffer, so its capacity stays below two limits plus one read.
  EXPECT_LT(mayor_capacidad, 2 * LIMITE_LINEA + BLOQUE);
}

TEST(SeparadorLineas, ElCorteDelLimiteSigueConLaMismaLinea) {
  SeparadorLineas separador;
  // With a limit of 4, "abcdefghij" yields "abcd" and "efgh" and keeps "ij". The next read
  // completes "ijk\n", and "z" is the remainder at the end.
  separador.limite = 4;
  std::vector<std::string> lineas;
  for (std::string_view trozo : {"abcdefghij", "k\nz"}) {
    agregar_bytes(separador, trozo);
    while (auto l = siguiente_linea(separador)) lineas.push_back(*l);
  }
  if (auto resto = resto_final(separador)) lineas.push_back(*resto);
  EXPECT_EQ(lineas, (std::vector<std::string>{"abcd", "efgh", "ijk\n", "z"}));
}

// The limit falls on the CR of a CR LF: the pair stays one line, whether the
// LF comes in the same read or the next, and a CR followed by anything else
// still ends the cut piece alone.
TEST(SeparadorLineas, UnCrLfEnElCorteDelLimiteQuedaEnLaMismaLinea) {
  struct Caso {
    const char* nombre;
    std::vector<std::string> trozos;
    std::vector<std::string> lineas;
  };
  // "abc\r" reaches the limit on its CR. Instead of cutting, the buffer waits for the next byte,
  // so an LF makes "abc\r\n" (5 bytes), and anything else leaves "abc\r" alone. In the last case
  // "abcd" is cut first, then "efg\r" meets the same rule.
  const Caso casos[] = {
      {"lf en la lectura siguiente", {"abc\r", "\n"}, {"abc\r\n"}},
      {"lf en la misma lectura", {"abc\r\nz"}, {"abc\r\n", "z"}},
      {"lf tras varias lecturas", {"ab", "c\r", "\nde"}, {"abc\r\n", "de"}},
      {"otro byte tras el cr", {"abc\r", "d\n"}, {"abc\r", "d\n"}},
      {"cr al final del flujo", {"abc\r"}, {"abc\r"}},
      {"segundo corte tras uno largo", {"abcdefg\r", "\n"}, {"abcd", "efg\r\n"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    SeparadorLineas separador;
    // The limit is set before any bytes are added, so it applies from the first read.
    separador.limite = 4;
    std::vector<std::string> lineas;
    for (const auto& t : c.trozos) {
      agregar_bytes(separador, t);
      while (auto l = siguiente_linea(separador)) lineas.push_back(*l);
    }
    if (auto resto = resto_final(separador)) lineas.push_back(*resto);
    EXPECT_EQ(lineas, c.lineas);
  }
}

}  // namespace
}  // namespace tolvenar::procesos::detalle

/*
 * Tests parsing, ordering and printing of semantic versions. analizar_version accepts only
 * MAJOR.MINOR.PATCH with optional pre-release and build parts, and comparar_versiones gives a
 * strong ordering over the parsed values. texto() rebuilds the exact input string.
 */
#include "platform/base/version/version_semantica.h"

#include <gtest/gtest.h>

namespace tolvenar::version {
namespace {

TEST(AnalizarVersion, TextosValidosEInvalidos) {
  struct Caso {
    const char* texto;
    bool valido;
  } casos[] = {
      {"0.1.70", true},  {"1.2.3-alpha.1", true}, {"1.2.3+build.5", true}, {"1.2.3-rc.1+b", true},
      {"0.1", false},    {"0.1.70.1", false},     {"01.1.1", false},       {"1.2.x", false},
      {"", false},       {"1.2.3-", false},       {"1.2.3-01", false},     {"1.2.3+", false},
      {"-1.2.3", false}, {"1..3", false},         {"v1.2.3", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    EXPECT_EQ(analizar_version(c.texto).has_value(), c.valido);
  }
}

// The table shows that numbers compare as numbers: 0.1.100 is above 0.1.70, and beta.2 is below
// beta.11. A numeric pre-release identifier ranks below an alphanumeric one, so 1.0.0-1 is below
// 1.0.0-alpha.
TEST(CompararVersion, OrdenSemantico) {
  struct Caso {
    const char* a;
    const char* b;
    int signo;  // sign of a <=> b
  } casos[] = {
      {"0.1.70", "0.1.70", 0},          {"0.1.71", "0.1.70", 1},
      {"0.1.70", "0.1.71", -1},         {"0.2.0", "0.1.99", 1},
      {"1.0.0", "0.99.99", 1},          {"0.1.100", "0.1.70", 1},
      {"1.0.0-alpha", "1.0.0", -1},     {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-beta", -1}, {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-rc.1", "1.0.0-beta.11", 1},  {"1.0.0-1", "1.0.0-alpha", -1},
      {"1.0.0+a", "1.0.0+b", 0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    auto a = analizar_version(c.a);
    auto b = analizar_version(c.b);
    ASSERT_TRUE(a && b);
    auto r = comparar_versiones(*a, *b);
    // The ordering is reduced to -1, 0 or 1 so that the table can hold plain ints.
    int signo = r < 0 ? -1 : (r > 0 ? 1 : 0);
    EXPECT_EQ(signo, c.signo);
  }
}

TEST(CompararVersion, LaVersionEnCursoNoEsActualizacionDeSiMisma) {
  auto actual = analizar_version("0.1.70");
  ASSERT_TRUE(actual);
  // Equal versions compare equal, so a "> 0" check never reports the running version as newer than
  // itself. A version one patch higher passes the same check.
  EXPECT_FALSE(comparar_versiones(*analizar_version("0.1.70"), *actual) > 0);
  EXPECT_TRUE(comparar_versiones(*analizar_version("0.1.71"), *actual) > 0);
}

TEST(VersionTexto, IdaYVuelta) {
  for (const char* t : {"0.1.70", "1.2.3-alpha.1", "1.2.3-rc.1+b.7"}) {
    auto v = analizar_version(t);
    ASSERT_TRUE(v) << t;
    // texto() keeps the build part "+b.7", even though comparison ignores it.
    EXPECT_EQ(v->texto(), t);
  }
}

}  // namespace
}  // namespace tolvenar::version

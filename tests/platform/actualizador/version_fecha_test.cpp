/*
 * Tests semantic-version parsing and ordering and repeats the RFC 3339 date table. The ordering
 * test parses a list written in ascending order and checks every pair of it against the order of
 * their indices. The parsing test lists strings that analizar_version must reject.
 */
#include "platform/version/version_semantica.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/actualizador/manifiesto.h"

namespace tolvenar::actualizador {
namespace {

TEST(CompararVersiones, SigueElOrdenSemanticoConPrelanzamientos) {
  // Ascending; each one is smaller than every later one.
  const std::vector<std::string> orden = {
      "0.1.9",        "0.1.10",       "0.1.70-alpha",  "0.1.70-alpha.1", "0.1.70-alpha.beta",
      "0.1.70-beta",  "0.1.70-beta.2", "0.1.70-beta.11", "0.1.70-rc.1",   "0.1.70",
      "0.2.0",        "1.0.0",         "18446744073709551615.0.0",
  };
  // Every pair is compared, including each version with itself, so the diagonal checks equality.
  // For example, "0.1.70-beta.2" sorts before "0.1.70-beta.11" because numeric identifiers compare
  // as numbers, and "alpha.beta" sorts after "alpha.1" because an alphanumeric identifier ranks
  // above a numeric one.
  for (size_t i = 0; i < orden.size(); ++i) {
    for (size_t j = 0; j < orden.size(); ++j) {
      SCOPED_TRACE(orden[i] + " vs " + orden[j]);
      auto a = analizar_version(orden[i]);
      auto b = analizar_version(orden[j]);
      ASSERT_TRUE(a.has_value() && b.has_value());
      // i <=> j on two size_t values yields a std::strong_ordering, which must match
      // comparar_versiones exactly.
      EXPECT_EQ(comparar_versiones(*a, *b), i <=> j);
    }
  }
  // Build metadata after "+" takes no part in ordering, so "0.1.70+build.5" must equal "0.1.70".
  auto con_metadatos = analizar_version("0.1.70+build.5");
  ASSERT_TRUE(con_metadatos.has_value());
  EXPECT_EQ(comparar_versiones(*con_metadatos, *analizar_version("0.1.70")), std::strong_ordering::equal);
}

TEST(AnalizarVersion, RechazaLoQueNoEsUnaVersionSemantica) {
  // These are rejected: missing or extra components, a "v" prefix, leading zeros in a numeric part
  // or numeric prerelease identifier, empty identifiers, an underscore, leading space, and a major
  // of 18446744073709551616. The ordering list accepts 18446744073709551615, which is 2^64−1.
  for (const char* texto : {"", "1", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.02.3", "1.2.3-", "1.2.3-01",
                            "1.2.3-a..b", "1.2.3+", "1.2.3-a_b", " 1.2.3", "18446744073709551616.0.0"}) {
    SCOPED_TRACE(texto);
    EXPECT_FALSE(analizar_version(texto).has_value());
  }
}

// The cases here are the same as those in fecha_test.cpp.
TEST(EsFechaRfc3339, AceptaSoloFechasYHorasReales) {
  struct Caso {
    const char* texto;
    bool valida;
  } casos[] = {
      {"2025-03-01T18:04:09Z", true},
      {"2025-03-01t18:04:09z", true},
      {"2025-03-01T18:04:09.123456-03:00", true},
      {"2024-02-29T00:00:00+00:00", true},
      {"2000-02-29T00:00:00Z", true},
      {"2016-12-31T23:59:60Z", true},
      {"1900-02-29T00:00:00Z", false},
      {"2025-02-29T00:00:00Z", false},
      {"2025-04-31T00:00:00Z", false},
      {"2025-13-01T00:00:00Z", false},
      {"2025-00-10T00:00:00Z", false},
      {"2025-03-01T24:00:00Z", false},
      {"2025-03-01T18:60:00Z", false},
      {"2025-03-01T18:04:09", false},
      {"2025-03-01T18:04Z", false},
      {"2025-03-01 18:04:09Z", false},
      {"2025-03-01T18:04:09.Z", false},
      {"2025-03-01T18:04:09+24:00", false},
      {"2025-03-01T18:04:09+0300", false},
      {"2025-03-01T18:04:09Z ", false},
      {"2025-03-01", false},
      {"", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    // The trace names the failing string, because one test loops over every case.
    EXPECT_EQ(es_fecha_rfc3339(c.texto), c.valida);
  }
}

}  // namespace
}  // namespace tolvenar::actualizador

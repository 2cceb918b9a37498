/*
 * Checks that comparar_versiones orders versions as Semantic Versioning does and that
 * analizar_version rejects malformed text. One ascending list is compared pairwise in both
 * directions, so the whole ordering is pinned by list positions.
 */
#include "platform/base/version/version_semantica.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>


namespace tolvenar::version {
namespace {

TEST(CompararVersiones, SigueElOrdenSemanticoConPrelanzamientos) {
  // Ascending; each one is smaller than every later one.
  const std::vector<std::string> orden = {
      "0.1.9",        "0.1.10",       "0.1.70-alpha",  "0.1.70-alpha.1", "0.1.70-alpha.beta",
      "0.1.70-beta",  "0.1.70-beta.2", "0.1.70-beta.11", "0.1.70-rc.1",   "0.1.70",
      "0.2.0",        "1.0.0",         "18446744073709551615.0.0",
  };
  for (size_t i = 0; i < orden.size(); ++i) {
    for (size_t j = 0; j < orden.size(); ++j) {
      SCOPED_TRACE(orden[i] + " vs " + orden[j]);
      auto a = analizar_version(orden[i]);
      auto b = analizar_version(orden[j]);
      ASSERT_TRUE(a.has_value() && b.has_value());
      // i <=> j yields equal on the diagonal and less or greater elsewhere, so self-equality and
      // both directions of every pair are checked.
      EXPECT_EQ(comparar_versiones(*a, *b), i <=> j);
    }
  }
  auto con_metadatos = analizar_version("0.1.70+build.5");
  ASSERT_TRUE(con_metadatos.has_value());
  // Build metadata after '+' plays no part in ordering.
  EXPECT_EQ(comparar_versiones(*con_metadatos, *analizar_version("0.1.70")), std::strong_ordering::equal);
}

TEST(AnalizarVersion, RechazaLoQueNoEsUnaVersionSemantica) {
  // The last text is one past the largest 64-bit value in the ascending list, and it must be
  // rejected.
  for (const char* texto : {"", "1", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.02.3", "1.2.3-", "1.2.3-01",
                            "1.2.3-a..b", "1.2.3+", "1.2.3-a_b", " 1.2.3", "18446744073709551616.0.0"}) {
    SCOPED_TRACE(texto);
    EXPECT_FALSE(analizar_version(texto).has_value());
  }
}

}  // namespace
}  // namespace tolvenar::version

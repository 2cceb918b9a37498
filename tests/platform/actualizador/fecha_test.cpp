/*
 * Checks es_fecha_rfc3339 against a table of strings and the answer each must get. The rejected
 * strings cover impossible calendar dates, out-of-range hours, minutes and offsets, a missing
 * offset or seconds field, a space separator, an empty fraction, trailing text and the empty
 * string.
 */
#include "platform/actualizador/publicacion.h"

#include <gtest/gtest.h>

namespace tolvenar::actualizador {
namespace {

// The leap-year rows follow the century rule: 2000 is divisible by 400 and has 29 February, while
// 1900 is divisible by 100 but not by 400 and does not.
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
    // The trace names the failing string, because one test loops over every case.
    SCOPED_TRACE(c.texto);
    EXPECT_EQ(es_fecha_rfc3339(c.texto), c.valida);
  }
}

}  // namespace
}  // namespace tolvenar::actualizador

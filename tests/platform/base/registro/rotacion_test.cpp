/*
 * Exercises the rotation helpers as plain functions, with no files touched: the name a rotated log
 * gets from a time stamp, reading that stamp back, when to rotate, which rotated files to delete,
 * the name for a file moved aside within the same second, and the layout of one log line. Each
 * test walks a table of cases under SCOPED_TRACE, so a failure names its case. The ordering shared
 * by deletion and moving aside comes from PuestoRotado: first by stamp, then by rank, with the
 * plain rotated name ranked last in its second.
 */
#include "platform/base/registro/rotacion.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/registro/registro.h"

namespace tolvenar::registro {
namespace {

// Builds a std::tm the way the type wants it: the year counts from 1900 and the month from zero,
// so hora(2026, 3, 1, …) stores tm_year 126 and tm_mon 2; every other field stays zero.
std::tm hora(int anio, int mes, int dia, int h, int m, int s) {
  std::tm t{};
  t.tm_year = anio - 1900;
  t.tm_mon = mes - 1;
  t.tm_mday = dia;
  t.tm_hour = h;
  t.tm_min = m;
  t.tm_sec = s;
  return t;
}

// Each field is padded to a fixed width, so the year 999 becomes 0999. The second check makes sure
// sello_de_rotado can read back every name this function writes.
TEST(NombreRotado, RellenaConCerosCadaCampo) {
  struct Caso {
    const char* nombre;
    const char* base;
    std::tm cuando;
    const char* esperado;
  } casos[] = {
      {"ejemplo", "Tolvenar", hora(2026, 3, 1, 18, 4, 9), "Tolvenar_2026-03-01_18-04-09.log"},
      {"medianoche", "Tolvenar", hora(2026, 1, 1, 0, 0, 0), "Tolvenar_2026-01-01_00-00-00.log"},
      {"fin de año", "Tolvenar", hora(1999, 12, 31, 23, 59, 59), "Tolvenar_1999-12-31_23-59-59.log"},
      {"año de tres cifras", "Tolvenar", hora(999, 5, 6, 7, 8, 9), "Tolvenar_0999-05-06_07-08-09.log"},
      {"otra base", "Otro", hora(2026, 3, 1, 18, 4, 9), "Otro_2026-03-01_18-04-09.log"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(nombre_rotado(c.base, c.cuando), c.esperado);
    // Every name we produce is one we recognise again.
    EXPECT_TRUE(sello_de_rotado(c.base, nombre_rotado(c.base, c.cuando)).has_value());
  }
}

// Only base + "_" + YYYY-MM-DD_HH-MM-SS + ".log" is accepted, matched exactly. The digits are not
// checked as a real date, which is why all zeros still gives a stamp. A wrong base, separator,
// digit count, case or suffix yields nullopt.
TEST(SelloDeRotado, ReconoceSoloLaFormaExacta) {
  struct Caso {
    const char* nombre;
    std::optional<std::string> sello;
  } casos[] = {
      {"Tolvenar_2026-03-01_18-04-09.log", "2026-03-01_18-04-09"},
      {"Tolvenar_0000-00-00_00-00-00.log", "0000-00-00_00-00-00"},
      {"Tolvenar.log", std::nullopt},
      {"Tolvenar_2026-03-01_18-04-09.log.bak", std::nullopt},
      {"Otro_2026-03-01_18-04-09.log", std::nullopt},
      {"Tolvenar2_2026-03-01_18-04-09.log", std::nullopt},
      {"XTolvenar_2026-03-01_18-04-09.log", std::nullopt},
      {"Tolvenar-2026-03-01_18-04-09.log", std::nullopt},
      {"Tolvenar_2026-3-01_18-04-09.log", std::nullopt},
      {"Tolvenar_2026-03-01_18-04-9.log", std::nullopt},
      {"Tolvenar_2026-03-01_18-04-099.log", std::nullopt},
      {"Tolvenar_2026-03-01-18-04-09.log", std::nullopt},
      {"Tolvenar_2026_03_01_18_04_09.log", std::nullopt},
      {"Tolvenar_2026-03-01_18-04-0x.log", std::nullopt},
      {"Tolvenar_ 026-03-01_18-04-09.log", std::nullopt},
      {"Tolvenar_2026-03-01_18-04-09.LOG", std::nullopt},
      {"Tolvenar_2026-03-01_18-04-09.txt", std::nullopt},
      {"Tolvenar_2026-03-01_18-04-09", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(sello_de_rotado("Tolvenar", c.nombre), c.sello);
  }
}

// On opening, a file rotates once it has reached the maximum. Before a write, it rotates only when
// size plus record would go past the maximum: MAX-40 + 40 equals MAX and stays put, MAX-39 + 40 is
// one over and rotates. An empty file never rotates, even for a record larger than the maximum. A
// sum that overflows 64 bits must count as too large instead of wrapping around to a small value.
TEST(DecisionDeRotar, AlAbrirYAntesDeCadaRegistro) {
  constexpr uint64_t MAX = 5'000'000;
  constexpr uint64_t TOPE = std::numeric_limits<uint64_t>::max();
  struct Caso {
    const char* nombre;
    uint64_t tamano;
    uint64_t largo;
    bool al_abrir;
    bool antes;
  } casos[] = {
      {"vacío", 0, 40, false, false},
      {"vacío y registro más largo que el máximo", 0, 6'000'000, false, false},
      {"un byte menos que el máximo", MAX - 1, 1, false, false},
      {"un byte menos y registro de dos", MAX - 1, 2, false, true},
      {"el registro llena justo hasta el máximo", MAX - 40, 40, false, false},
      {"el registro pasa el máximo por uno", MAX - 39, 40, false, true},
      {"justo el máximo", MAX, 1, true, true},
      {"justo el máximo y registro vacío", MAX, 0, true, false},
      {"más que el máximo", MAX + 1, 0, true, true},
      {"suma que no cabe en 64 bits", MAX - 1, TOPE, false, true},
      {"tamaño enorme", TOPE, TOPE, true, true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(rotar_al_abrir(c.tamano, MAX), c.al_abrir);
    EXPECT_EQ(rotar_antes_de_escribir(c.tamano, c.largo, MAX), c.antes);
  }
}

// Eight names here are rotated files. The live file, another base, ".old", ".bak.1" and unrelated
// names are never returned, whatever the count to keep.
TEST(RotadosABorrar, LosMasViejosContandoLosApartadosYNadaMas) {
  const std::vector<std::string> carpeta = {
      "Tolvenar.log",
      "Tolvenar_2026-03-01_18-04-09.log",
      "Tolvenar_2025-12-31_23-59-59.log",
      "Tolvenar_2026-03-01_18-04-08.log.bak.10",
      "Tolvenar_2026-03-01_18-04-08.log.bak",
      "Tolvenar_2024-01-01_00-00-00.log.bak",
      "Tolvenar_2026-01-15_08-00-00.log",
      "Otro_2020-01-01_00-00-00.log",
      "notas.txt",
      "Tolvenar_2026-03-01_18-04-08.log.bak.9",
      "Tolvenar_2026-03-01_18-04-08.log",
      "Tolvenar_2020-01-01_00-00-00.log.bak.1",
      "Tolvenar_2020-01-01_00-00-00.log.old",
  };
  // Oldest first: by stamp, and within a second ".bak", ".bak.9", ".bak.10",
  // then the plain name (numbers compare as numbers).
  const std::vector<std::string> en_orden = {
      "Tolvenar_2024-01-01_00-00-00.log.bak",    "Tolvenar_2025-12-31_23-59-59.log",
      "Tolvenar_2026-01-15_08-00-00.log",        "Tolvenar_2026-03-01_18-04-08.log.bak",
      "Tolvenar_2026-03-01_18-04-08.log.bak.9",  "Tolvenar_2026-03-01_18-04-08.log.bak.10",
      "Tolvenar_2026-03-01_18-04-08.log",        "Tolvenar_2026-03-01_18-04-09.log",
  };
  struct Caso {
    const char* nombre;
    size_t quedan;
  } casos[] = {{"sobra espacio", 12}, {"caben justo", 8}, {"uno de más", 7}, {"dos de más", 6},
               {"solo el más nuevo", 1}, {"ninguno queda", 0}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    // For example, keeping 7 gives 8 - 7 = 1, so only the oldest goes. Keeping 12 is capped by
    // std::min to 8, so none go, and the unsigned subtraction cannot go below zero.
    auto sobran = en_orden.size() - std::min(en_orden.size(), c.quedan);
    // The cast lets the count be added to the iterator as a signed offset.
    std::vector<std::string> esperado(en_orden.begin(), en_orden.begin() + static_cast<long>(sobran));
    EXPECT_EQ(rotados_a_borrar(carpeta, "Tolvenar", c.quedan), esperado);
  }
}

// The plain rotated name takes the largest rank, so it sorts after every file of its second
// already moved aside. ".bak" is rank 1 and ".bak.N" is rank N only for N of 2 or more, written
// without leading zeros. ".bak.1", ".bak.0", empty or signed suffixes, and numbers too big for 64
// bits are all rejected.
TEST(PuestoDeRotado, ReconoceLoQueLaRotacionNombraYNadaMas) {
  constexpr uint64_t SIN_APARTAR = std::numeric_limits<uint64_t>::max();
  struct Caso {
    const char* nombre;
    std::optional<PuestoRotado> puesto;
  } casos[] = {
      {"Tolvenar_2026-03-01_18-04-09.log", PuestoRotado{"2026-03-01_18-04-09", SIN_APARTAR}},
      {"Tolvenar_2026-03-01_18-04-09.log.bak", PuestoRotado{"2026-03-01_18-04-09", 1}},
      {"Tolvenar_2026-03-01_18-04-09.log.bak.2", PuestoRotado{"2026-03-01_18-04-09", 2}},
      {"Tolvenar_2026-03-01_18-04-09.log.bak.123", PuestoRotado{"2026-03-01_18-04-09", 123}},
      {"Tolvenar_2026-03-01_18-04-09.log.bak.1", std::nullopt},
      {"Tolvenar_2026-03-01_18-04-09.log.bak.0", std::nullopt},
      {"Tolvenar_2026-03-01_18-04-09.log.bak.02", std::nullopt},
      {"Tolvenar_2026-03-01_18-04-09.log.bak.", std::nullopt},
      {"Tolvenar_2026-03-01_18-04-09.log.bak.2x", std::nullopt},
      {"Tolvenar_2026-03-01_18-04-09.log.bak.-2", std::nullopt},
      {"Tolvenar_2026-03-01_18-04-09.log.bak.99999999999999999999", std::nullopt},
      {"Tolvenar_2026-03-01_18-04-09.log.bakk", std::nullopt},
      {"Tolvenar_2026-03-01_18-04-09.log.old", std::nullopt},
      {"Tolvenar_2026-03-01_18-04-9.log.bak", std::nullopt},
      {"Tolvenar.log.bak", std::nullopt},
      {"Tolvenar.log", std::nullopt},
      {"Otro_2026-03-01_18-04-09.log.bak", std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(puesto_de_rotado("Tolvenar", c.nombre), c.puesto);
  }
}

// The first file moved aside in a second gets ".bak". After that it gets one more than the highest
// rank present in that second, and gaps are not filled: ".bak.3" alone leads to ".bak.4". Files
// from other seconds and names that are not recognised have no effect.
TEST(NombreApartado, ElPrimeroBakLuegoUnoMasQueElMayor) {
  const std::string r = "Tolvenar_2026-03-01_18-04-09.log";
  struct Caso {
    const char* nombre;
    std::vector<std::string> carpeta;
    std::string esperado;
  } casos[] = {
      {"nada apartado", {r, "Tolvenar.log"}, r + ".bak"},
      {"ya hay .bak", {r, r + ".bak"}, r + ".bak.2"},
      {"hasta .bak.9", {r, r + ".bak", r + ".bak.2", r + ".bak.9"}, r + ".bak.10"},
      {"el .bak se podó", {r, r + ".bak.3"}, r + ".bak.4"},
      {"los de otro segundo no cuentan", {r, "Tolvenar_2026-03-01_18-04-08.log.bak.7"}, r + ".bak"},
      {"nombres ajenos no cuentan", {r, r + ".bak.1", r + ".bak.x", r + ".bakup"}, r + ".bak"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto nombre = nombre_apartado(c.carpeta, r);
    EXPECT_EQ(nombre, c.esperado);
    EXPECT_EQ(std::find(c.carpeta.begin(), c.carpeta.end(), nombre), c.carpeta.end()) << "a name no file holds";
    // What moves aside stands after every file of its second already aside.
    auto puesto = puesto_de_rotado("Tolvenar", nombre);
    ASSERT_TRUE(puesto.has_value());
    for (const auto& otro : c.carpeta) {
      auto p = puesto_de_rotado("Tolvenar", otro);
      // The rotated file itself, with the largest rank, is left out of this comparison, since it
      // is the file being moved aside.
      if (p && p->sello == puesto->sello && p->rango != std::numeric_limits<uint64_t>::max()) {
        EXPECT_LT(*p, *puesto) << otro;
      }
    }
  }
}

// The days run from 9 down to 1, so the folder listing is not in order. Sorting by stamp still
// finds day 1 as the oldest.
TEST(RotadosABorrar, NueveRotadosDejanOchoConservados) {
  std::vector<std::string> nombres;
  for (int dia = 9; dia >= 1; --dia) nombres.push_back(nombre_rotado("Tolvenar", hora(2026, 3, dia, 12, 0, 0)));
  EXPECT_EQ(rotados_a_borrar(nombres, "Tolvenar", 8), std::vector<std::string>{"Tolvenar_2026-03-01_12-00-00.log"});
  // Before moving the live file aside, room is made for it: seven remain.
  EXPECT_EQ(rotados_a_borrar(nombres, "Tolvenar", 7),
            (std::vector<std::string>{"Tolvenar_2026-03-01_12-00-00.log", "Tolvenar_2026-03-02_12-00-00.log"}));
}

// With tm_isdst set to -1, mktime works out daylight saving by itself, so cuando stands for
// 08:04:09 local time. formatear_linea should print that same time back.
TEST(FormatearLinea, PlantillaConSelloLocalNivelYObjetivo) {
  std::tm t = hora(2026, 3, 1, 8, 4, 9);
  t.tm_isdst = -1;
  std::time_t cuando = std::mktime(&t);
  struct Caso {
    Nivel nivel;
    const char* objetivo;
    const char* mensaje;
    const char* esperado;
  } casos[] = {
      {Nivel::Info, "app_lib", "Recursos en: /opt/Tolvenar",
       "[2026-03-01][08:04:09][INFO][app_lib] Recursos en: /opt/Tolvenar\n"},
      {Nivel::Error, "app_lib", "x", "[2026-03-01][08:04:09][ERROR][app_lib] x\n"},
      {Nivel::Warn, "webengine", "", "[2026-03-01][08:04:09][WARN][webengine] \n"},
      {Nivel::Debug, "a", "b", "[2026-03-01][08:04:09][DEBUG][a] b\n"},
      {Nivel::Trace, "a", "b", "[2026-03-01][08:04:09][TRACE][a] b\n"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.esperado);
    // Each line is [date][time][LEVEL][target], a space, the message and a line feed. An empty
    // message still keeps the space.
    EXPECT_EQ(formatear_linea(c.nivel, c.objetivo, c.mensaje, cuando), c.esperado);
  }
}

}  // namespace
}  // namespace tolvenar::registro

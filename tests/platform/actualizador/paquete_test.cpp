/*
 * Checks that formato_paquete picks a package's form from its bytes alone. A zip counts as Zip
 * only when one of its entries is itself a runnable form (ELF, script or MZ). A zip holding only
 * text, a zip with no entries, a bare zip header, truncated magic bytes, text and random bytes are
 * all Desconocido.
 */
#include "platform/actualizador/actualizador.h"

#include <zip.h>

#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "apoyo/apoyo.h"
#include "paquete_prueba.h"

namespace tolvenar::actualizador {
namespace {

using pruebas::Bytes;

TEST(FormatoPaquete, ReconoceCadaFormaPorSusBytes) {
  // These are 256 bytes of a real ELF file, taken from the test binary itself.
  const Bytes elf = pruebas::primeros_bytes_de_este_programa(256);
  const Bytes guion = pruebas::a_bytes("#!/bin/sh\necho instalando\n");
  const Bytes mz = {'M', 'Z', 0x90, 0x00, 0x03, 0x00, 0x00, 0x00};
  const Bytes msi = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 0x00, 0x00};
  const Bytes texto = pruebas::a_bytes("hola, esto no se instala");
  // The fixed seed makes the random bytes the same on every run, so a failure can be reproduced.
  std::mt19937 azar(7);
  Bytes al_azar(512);
  // The cast keeps only the low 8 bits of each 32-bit draw.
  for (auto& b : al_azar) b = static_cast<unsigned char>(azar());
  al_azar[0] = 0x01;  // starts no form, whatever the rest holds
  struct Caso {
    const char* nombre;
    Bytes bytes;
    FormatoPaquete formato;
  } casos[] = {
      {"elf", elf, FormatoPaquete::Ejecutable},
      {"guion", guion, FormatoPaquete::Guion},
      {"mz", mz, FormatoPaquete::EjecutableWindows},
      {"msi", msi, FormatoPaquete::Msi},
      {"zip con un elf", pruebas::zip({{"instalador", elf}}), FormatoPaquete::Zip},
      {"zip con un guion tras una carpeta y un texto",
       pruebas::zip({{"docs/", {}}, {"LEEME.txt", texto}, {"instalar.run", guion}}), FormatoPaquete::Zip},
      {"zip con un mz", pruebas::zip({{"instalador.exe", mz}}), FormatoPaquete::Zip},
      {"zip con solo texto", pruebas::zip({{"LEEME.txt", texto}}), FormatoPaquete::Desconocido},
      {"zip vacio de entradas", pruebas::zip({}), FormatoPaquete::Desconocido},
      {"cabecera zip sin archivo", pruebas::a_bytes("PK\x03\x04 nada mas"), FormatoPaquete::Desconocido},
      {"vacio", {}, FormatoPaquete::Desconocido},
      {"un solo byte de una magia", pruebas::a_bytes("M"), FormatoPaquete::Desconocido},
      {"msi cortado", Bytes(msi.begin(), msi.begin() + 4), FormatoPaquete::Desconocido},
      {"texto", texto, FormatoPaquete::Desconocido},
      {"bytes al azar", al_azar, FormatoPaquete::Desconocido},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    // The trace names the failing case, because the test loops over every case.
    EXPECT_EQ(formato_paquete(c.bytes), c.formato);
  }
}

}  // namespace
}  // namespace tolvenar::actualizador

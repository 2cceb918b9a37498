/*
 * Checks verificar_firma against both minisign signature forms made by the kit's firmar helper. It
 * also checks its exact error text for tampered data, a tampered trusted comment, the wrong key,
 * and inputs that are not base64 or not minisign files.
 */
#include "platform/actualizador/actualizador.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "entorno_actualizador.h"

namespace tolvenar::actualizador {
namespace {

using pruebas::base64;
using pruebas::Bytes;
using pruebas::Clave;
using pruebas::material;
using pruebas::firmar;

// The signature file with its trusted comment line replaced.
std::string con_otro_comentario(std::string archivo) {
  // The search includes the leading newline, so a match starts a line; the +1 steps past that
  // newline to the start of the "trusted comment: " text.
  auto inicio = archivo.find("\ntrusted comment: ") + 1;  // not the "untrusted comment: " line
  // The line ends at the next newline, which the replace below keeps in place.
  auto fin = archivo.find('\n', inicio);
  // Minisign signs the trusted comment together with the signature, so swapping in a different
  // comment must make an otherwise valid signature fail to verify.
  return archivo.replace(inicio, fin - inicio, "trusted comment: timestamp:0\tfile:otro");
}

TEST(VerificarFirma, AceptaLasDosFormasDeMinisignYRechazaLoQueNoVerifica) {
  const Bytes datos = pruebas::a_bytes(std::string(5000, 'x') + "paquete");
  Bytes alterados = datos;
  // The last byte is 'e' (0x65); XOR with 0x20 turns it into 'E' (0x45), so exactly one byte of
  // the signed data changes.
  alterados.back() ^= 0x20;
  const std::string clave = material().principal.publica_base64;
  const std::string prehash = firmar(datos);
  // The third argument asks firmar for the legacy form, the second of the two forms the test name
  // refers to.
  const std::string legado = firmar(datos, Clave::Principal, true);
  struct Caso {
    const char* nombre;
    std::string firma_base64;
    // A reference is enough here because datos and alterados outlive the case array.
    const Bytes& datos;
    std::string clave;
    std::string error;  // empty: it verifies
  } casos[] = {
      {"prehash", base64(prehash), datos, clave, ""},
      {"legado", base64(legado), datos, clave, ""},
      {"prehash con un byte alterado", base64(prehash), alterados, clave, "The signature verification failed"},
      {"legado con un byte alterado", base64(legado), alterados, clave, "The signature verification failed"},
      {"comentario confiable alterado", base64(con_otro_comentario(prehash)), datos, clave,
       "The signature verification failed"},
      {"otra clave", base64(firmar(datos, Clave::Otra)), datos, clave,
       "The signature was created with a different key than the one provided"},
      {"firma que no es base64", "@@@ no base64 @@@", datos, clave, "cannot decode the signature: invalid base64"},
      {"clave que no es base64", base64(prehash), datos, "%%%", "cannot decode the public key: invalid base64"},
      {"firma que no es de minisign", base64("hola\nmundo\n"), datos, clave,
       "cannot read the signature: it is not a minisign signature file"},
      {"clave que no es de minisign", base64(prehash), datos, base64("untrusted comment: x\nAAAA\n"),
       "cannot read the public key: invalid key line"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto r = verificar_firma(c.clave, c.firma_base64, c.datos);
    if (c.error.empty()) {
      // On an unexpected failure, the streamed error text tells which check rejected the
      // signature.
      EXPECT_TRUE(r.has_value()) << r.error();
    } else {
      // ASSERT stops the case here, so r.error() is read only when verification really failed.
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace tolvenar::actualizador

// The minisign check of a downloaded package.
//
//   public key file          signature file
//   untrusted comment: ...   untrusted comment: ...
//   b64("Ed" id pk)          b64(alg id sig)         alg "Ed": sig over the bytes
//                            trusted comment: T      alg "ED": sig over BLAKE2b-512(bytes)
//                            b64(global)             global over sig + T
//
// id is 8 bytes, pk 32, sig and global 64. Both the key and the signature
// arrive as base64 of the whole file.

#include <sodium.h>

#include <array>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "platform/actualizador/actualizador.h"
#include "platform/actualizador/resumen_firma.h"

namespace tolvenar::actualizador {
namespace {

// Returned by `verificar` when the key matches but either Ed25519 check fails, whether the one
// over the package or the global one over the trusted comment.
constexpr const char* FIRMA_INVALIDA = "The signature verification failed";
// Returned as soon as the signature's 8-byte key id differs from the public key's, before any
// cryptographic check runs.
constexpr const char* OTRA_CLAVE = "The signature was created with a different key than the one provided";

constexpr std::string_view COMENTARIO_NO_CONFIABLE = "untrusted comment:";
// The trailing space is part of the prefix, so cutting off its length leaves just the comment
// text. The untrusted prefix has no space because only its start is ever checked.
constexpr std::string_view COMENTARIO_CONFIABLE = "trusted comment: ";

using Bytes = std::vector<unsigned char>;
using IdClave = std::array<unsigned char, 8>;

// Filled from the key line's 42 decoded bytes: two algorithm bytes "Ed", then these 8 bytes of id,
// then the 32-byte key.
struct ClavePublica {
  IdClave id;
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> clave;
};

struct Firma {
  // True for the "ED" algorithm. The signature then covers the 64-byte BLAKE2b digest of the
  // package, not the package itself.
  bool prehash = false;
  IdClave id;
  std::array<unsigned char, crypto_sign_BYTES> firma;
  std::string comentario_confiable;
  std::array<unsigned char, crypto_sign_BYTES> firma_global;
};

[[nodiscard]] std::string_view recortar(std::string_view s) {
  // Applied only to the outer base64, so surrounding spaces or a final newline in the configured
  // text do not break decoding.
  auto blanco = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blanco(s.front())) s.remove_prefix(1);
  while (!s.empty() && blanco(s.back())) s.remove_suffix(1);
  return s;
}

[[nodiscard]] std::expected<Bytes, std::string> desde_base64(std::string_view texto) {
  // Each 4 base64 characters give at most 3 bytes, plus a 3-byte margin. A 56-character key line
  // gets 45 bytes of room and decodes to 42. No characters are set to be ignored, so a space
  // inside the text fails the decode.
  Bytes salida(texto.size() / 4 * 3 + 3);
  size_t largo = 0;
  if (sodium_base642bin(salida.data(), salida.size(), texto.data(), texto.size(), nullptr, &largo, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::unexpected(std::string("invalid base64"));
  }
  salida.resize(largo);
  return salida;
}

// The file's lines, each without its line ending.
[[nodiscard]] std::vector<std::string_view> lineas(std::string_view texto) {
  std::vector<std::string_view> salida;
  while (!texto.empty()) {
    size_t fin = texto.find('\n');
    auto linea = texto.substr(0, fin);
    // Only one '\r' is stripped, so files with CRLF endings read the same as files with LF
    // endings.
    if (!linea.empty() && linea.back() == '\r') linea.remove_suffix(1);
    salida.push_back(linea);
    // Text that ends in '\n' leaves `texto` empty and stops the loop, so no empty last line is
    // added. "a\n\nb" still gives "a", "", "b".
    if (fin == std::string_view::npos) break;
    texto.remove_prefix(fin + 1);
  }
  return salida;
}

// `que` only names the file in the error text. The result is the decoded file, which is itself
// text with a second base64 layer on its lines.
[[nodiscard]] std::expected<std::string, std::string> archivo_de_base64(std::string_view texto, const char* que) {
  auto bytes = desde_base64(recortar(texto));
  if (!bytes) return std::unexpected(fmt::format("cannot decode the {}: {}", que, bytes.error()));
  return std::string(bytes->begin(), bytes->end());
}

[[nodiscard]] std::expected<ClavePublica, std::string> leer_clave(std::string_view base64) {
  auto archivo = archivo_de_base64(base64, "public key");
  if (!archivo) return std::unexpected(archivo.error());
  auto ls = lineas(*archivo);
  // Lines after the second are ignored.
  if (ls.size() < 2 || !ls[0].starts_with(COMENTARIO_NO_CONFIABLE)) {
    return std::unexpected(std::string("cannot read the public key: it is not a minisign public key file"));
  }
  auto bytes = desde_base64(ls[1]);
  if (!bytes || bytes->size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return std::unexpected(std::string("cannot read the public key: invalid key line"));
  }
  ClavePublica clave;
  // The id starts after the two algorithm bytes, and the key starts at 10 = 2 + 8.
  std::memcpy(clave.id.data(), bytes->data() + 2, clave.id.size());
  std::memcpy(clave.clave.data(), bytes->data() + 10, clave.clave.size());
  return clave;
}

[[nodiscard]] std::expected<void, std::string> leer_linea_firma(std::string_view linea, Firma& f) {
  auto bytes = desde_base64(linea);
  // 74 = 2 + 8 + 64. The second algorithm byte is checked separately so that an unknown algorithm
  // gets its own error.
  if (!bytes || bytes->size() != 2 + 8 + crypto_sign_BYTES || (*bytes)[0] != 'E') {
    return std::unexpected(std::string("cannot read the signature: invalid signature line"));
  }
  if ((*bytes)[1] != 'd' && (*bytes)[1] != 'D') {
    return std::unexpected(std::string("cannot read the signature: unsupported signature algorithm"));
  }
  f.prehash = (*bytes)[1] == 'D';
  std::memcpy(f.id.data(), bytes->data() + 2, f.id.size());
  std::memcpy(f.firma.data(), bytes->data() + 10, f.firma.size());
  return {};
}

[[nodiscard]] std::expected<Firma, std::string> leer_firma(std::string_view base64) {
  auto archivo = archivo_de_base64(base64, "signature");
  if (!archivo) return std::unexpected(archivo.error());
  auto ls = lineas(*archivo);
  // The order is fixed: untrusted comment, signature line, trusted comment, global signature. The
  // untrusted comment's text is never checked.
  if (ls.size() < 4 || !ls[0].starts_with(COMENTARIO_NO_CONFIABLE) || !ls[2].starts_with(COMENTARIO_CONFIABLE)) {
    return std::unexpected(std::string("cannot read the signature: it is not a minisign signature file"));
  }
  Firma f;
  if (auto r = leer_linea_firma(ls[1], f); !r) return std::unexpected(r.error());
  f.comentario_confiable = std::string(ls[2].substr(COMENTARIO_CONFIABLE.size()));
  auto global = desde_base64(ls[3]);
  if (!global || global->size() != crypto_sign_BYTES) {
    return std::unexpected(std::string("cannot read the signature: invalid global signature line"));
  }
  std::memcpy(f.firma_global.data(), global->data(), f.firma_global.size());
  return f;
}

// `resumen` is the BLAKE2b-512 of the bytes when the caller hashed them as
// they arrived; without it the prehashed form hashes them here.
[[nodiscard]] bool firma_valida(const Firma& f, const ClavePublica& clave, const Bytes& datos,
                                const ResumenFirma* resumen) {
  // 64 bytes, the size that `iniciar_resumen` asks the running hash to produce, so both paths give
  // digests of the same length.
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digesto;
  const unsigned char* mensaje = datos.data();
  size_t largo = datos.size();
  if (f.prehash) {
    // An inactive summary falls back to hashing all of `datos` here. This is the same digest, only
    // computed at the end.
    if (resumen && resumen->activo) {
      ResumenFirma copia = *resumen;  // finishing consumes the state
      crypto_generichash_final(&copia.estado, digesto.data(), digesto.size());
    } else {
      crypto_generichash(digesto.data(), digesto.size(), datos.data(), datos.size(), nullptr, 0);
    }
    mensaje = digesto.data();
    largo = digesto.size();
  }
  // The global signature is checked only after the package signature passes, so a failure in
  // either gives the same error text.
  if (crypto_sign_verify_detached(f.firma.data(), mensaje, largo, clave.clave.data()) != 0) return false;
  // The global signature binds the trusted comment to this signature.
  Bytes global(f.firma.begin(), f.firma.end());
  // The message is the 64 signature bytes followed by the comment's bytes, with no separator
  // between them.
  global.insert(global.end(), f.comentario_confiable.begin(), f.comentario_confiable.end());
  return crypto_sign_verify_detached(f.firma_global.data(), global.data(), global.size(), clave.clave.data()) == 0;
}

[[nodiscard]] std::expected<void, std::string> verificar(const std::string& clave_publica, const std::string& firma,
                                                         const Bytes& datos, const ResumenFirma* resumen) {
  // sodium_init returns 1 when it is already initialised, which is not an error. Only a negative
  // value fails.
  if (sodium_init() < 0) return std::unexpected(std::string("cannot initialise libsodium"));
  auto clave = leer_clave(clave_publica);
  if (!clave) return std::unexpected(clave.error());
  auto f = leer_firma(firma);
  if (!f) return std::unexpected(f.error());
  if (f->id != clave->id) return std::unexpected(std::string(OTRA_CLAVE));
  if (!firma_valida(*f, *clave, datos, resumen)) return std::unexpected(std::string(FIRMA_INVALIDA));
  return {};
}

}  // namespace

// Without a running summary, a prehashed signature hashes the whole body here in one pass.
std::expected<void, std::string> verificar_firma(const std::string& clave_publica, const std::string& firma,
                                                 const std::vector<unsigned char>& datos) {
  return verificar(clave_publica, firma, datos, nullptr);
}

// The summary is active only for a readable "ED" signature. For "Ed" signatures the check needs
// the raw bytes anyway, so no hash state is kept.
ResumenFirma iniciar_resumen(const std::string& firma) {
  ResumenFirma r;
  // A signature that cannot be read is reported by the check at the end,
  // after the whole body, as for any other download.
  if (sodium_init() < 0) return r;
  auto f = leer_firma(firma);
  if (!f || !f->prehash) return r;
  // `activo` stays false if init fails, and the check then hashes the bytes itself at the end.
  r.activo = crypto_generichash_init(&r.estado, nullptr, 0, crypto_generichash_BYTES_MAX) == 0;
  return r;
}

void sumar_al_resumen(ResumenFirma& resumen, const unsigned char* datos, size_t largo) {
  // An inactive summary ignores the chunks, so callers may feed every chunk without checking which
  // algorithm was used.
  if (resumen.activo) (void)crypto_generichash_update(&resumen.estado, datos, largo);  // cannot fail
}

// The summary must have been fed every byte of `datos` in order; otherwise the digest differs and
// the check fails.
std::expected<void, std::string> verificar_firma_con_resumen(const std::string& clave_publica, const std::string& firma,
                                                             const std::vector<unsigned char>& datos,
                                                             const ResumenFirma& resumen) {
  return verificar(clave_publica, firma, datos, &resumen);
}

}  // namespace tolvenar::actualizador

#pragma once
// The tests' keys, made once per test program by the real tools: a
// throw-away CA and a server certificate for localhost, 127.0.0.1 and ::1
// (openssl), and two minisign key pairs without password (minisign).

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tolvenar::pruebas {

using Bytes = std::vector<unsigned char>;

enum class Clave { Principal, Otra };

struct ClavesMinisign {
  std::filesystem::path publica;
  std::filesystem::path secreta;
  std::string publica_base64;  // base64 of the public key file, as the configuration holds it
};

struct Material {
  std::filesystem::path carpeta;  // removed when the test program ends
  std::filesystem::path ca;       // the CA that signed the server's certificate
  std::filesystem::path certificado;
  std::filesystem::path clave_servidor;
  ClavesMinisign principal;
  ClavesMinisign otra;
  [[nodiscard]] const ClavesMinisign& claves(Clave clave) const { return clave == Clave::Principal ? principal : otra; }
};

[[nodiscard]] const Material& material();

// The signature file that `minisign -S` writes for `datos`: prehashed, or
// the legacy form with `legado`. A release manifest carries its base64.
[[nodiscard]] std::string firmar(const Bytes& datos, Clave clave = Clave::Principal, bool legado = false);

[[nodiscard]] std::string base64(std::string_view bytes);
[[nodiscard]] std::string base64(const Bytes& bytes);
[[nodiscard]] Bytes a_bytes(std::string_view texto);

}  // namespace tolvenar::pruebas

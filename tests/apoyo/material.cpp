/*
 * Builds the tests' key material once per process and signs data with it. material() holds a
 * function-local static MaterialPropio. On the first call it creates a temporary folder, runs
 * openssl for the CA and the server certificate, runs minisign for the two key pairs, and sets the
 * no-proxy variables; every later call returns the same Material. firmar takes the secret key
 * paths from that Material and runs minisign in a folder of its own. A failing tool throws
 * std::runtime_error carrying its log, either from the first call of material() or from firmar.
 */
#include "apoyo/material.h"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "apoyo/apoyo.h"

namespace tolvenar::pruebas {

namespace fs = std::filesystem;

namespace {

// Runs a tool; its output is read only when it fails.
void exigir(const std::vector<std::string>& argv, const fs::path& registro) {
  // Any nonzero answer throws, including -1 when the tool could not start or did not exit
  // normally; the log supplies the tool's output for the message.
  if (ejecutar_programa(argv, registro) == 0) return;
  throw std::runtime_error(argv[0] + " failed: " + leer_archivo(registro));
}

ClavesMinisign crear_claves(const fs::path& carpeta, const std::string& nombre) {
  // The base64 field stays empty until the public key file exists and is read back below.
  ClavesMinisign c{carpeta / (nombre + ".pub"), carpeta / (nombre + ".key"), {}};
  exigir({"minisign", "-G", "-W", "-p", c.publica.string(), "-s", c.secreta.string()}, carpeta / "minisign.log");
  c.publica_base64 = base64(leer_archivo(c.publica));
  return c;
}

void crear_certificados(const Material& m) {
  const fs::path& d = m.carpeta;
  auto registro = d / "openssl.log";
  escribir_archivo(d / "extensiones.cnf",
                   "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\n"
                   "basicConstraints=CA:FALSE\n"
                   "extendedKeyUsage=serverAuth\n");
  // Order matters: the CA certificate and its key must exist before the server's request is signed
  // with them two steps later.
  exigir({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
          (d / "ca.key").string(), "-out", m.ca.string(), "-days", "2", "-subj", "/CN=Tolvenar pruebas CA", "-addext",
          "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
         registro);
  exigir({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
          m.clave_servidor.string(), "-out", (d / "servidor.csr").string(), "-subj", "/CN=localhost"},
         registro);
  exigir({"openssl", "x509", "-req", "-in", (d / "servidor.csr").string(), "-CA", m.ca.string(), "-CAkey",
          (d / "ca.key").string(), "-CAcreateserial", "-out", m.certificado.string(), "-days", "2", "-extfile",
          (d / "extensiones.cnf").string()},
         registro);
}

struct MaterialPropio {
  CarpetaTemporal carpeta;
  Material m;
  MaterialPropio() {
    m.carpeta = carpeta.ruta();
    m.ca = m.carpeta / "ca.pem";
    m.certificado = m.carpeta / "servidor.pem";
    m.clave_servidor = m.carpeta / "servidor.key";
    crear_certificados(m);
    m.principal = crear_claves(m.carpeta, "principal");
    m.otra = crear_claves(m.carpeta, "otra");
    // A proxy of the machine must never see the tests' loopback requests.
    // Set here, before the first request of the program reads it.
    ::setenv("no_proxy", "127.0.0.1,localhost,::1", 1);
    ::setenv("NO_PROXY", "127.0.0.1,localhost,::1", 1);
  }
};

}  // namespace

const Material& material() {
  static MaterialPropio propio;
  return propio.m;
}

std::string firmar(const Bytes& datos, Clave clave, bool legado) {
  CarpetaTemporal carpeta;
  auto archivo = carpeta.ruta() / "paquete";
  escribir_archivo(archivo, std::string(datos.begin(), datos.end()));
  std::vector<std::string> argv = {"minisign", "-S", "-s", material().claves(clave).secreta.string(), "-m",
                                   archivo.string(), "-x", (carpeta.ruta() / "paquete.minisig").string()};
  // Position 2 puts the flag right after -S, before the key and file arguments.
  if (legado) argv.insert(argv.begin() + 2, "-l");
  exigir(argv, carpeta.ruta() / "minisign.log");
  return leer_archivo(carpeta.ruta() / "paquete.minisig");
}

std::string base64(std::string_view bytes) {
  static constexpr char ALFABETO[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])); };
  std::string texto;
  // Each pass turns up to three bytes into four characters and pads with '=' where bytes are
  // missing. For four bytes the loop runs at i=0 and i=3; the second block has only byte 3, so its
  // last two characters are '=' and the text is eight long.
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t bloque = byte(i) << 16;
    if (i + 1 < bytes.size()) bloque |= byte(i + 1) << 8;
    if (i + 2 < bytes.size()) bloque |= byte(i + 2);
    texto += ALFABETO[(bloque >> 18) & 63];
    texto += ALFABETO[(bloque >> 12) & 63];
    texto += i + 1 < bytes.size() ? ALFABETO[(bloque >> 6) & 63] : '=';
    texto += i + 2 < bytes.size() ? ALFABETO[bloque & 63] : '=';
  }
  return texto;
}

std::string base64(const Bytes& bytes) {
  return base64(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Bytes a_bytes(std::string_view texto) { return Bytes(texto.begin(), texto.end()); }

}  // namespace tolvenar::pruebas

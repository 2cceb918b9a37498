#pragma once
// The application updater: checks the release manifest, verifies an
// installer's minisign signature and starts it. The download of the
// installer is descarga.h's.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/actualizador/actualizacion.h"

namespace tolvenar::actualizador {

// The release manifest is a few hundred bytes of JSON; a body past this is
// refused before it is read whole.
inline constexpr uint64_t MAX_PUBLICACION = 1024 * 1024;

// Installers of this program are tens of MiB (a Windows NSIS installer) to a
// couple of hundred (a Linux self-extracting bundle that carries the web
// engine). The whole package is held in memory, so anything past this limit
// is refused: first by its Content-Length, then by the bytes as they arrive.
inline constexpr uint64_t MAX_PAQUETE = 512ull * 1024 * 1024;

// What the application hands every updater it builds.
struct Configuracion {
  std::vector<std::string> endpoints;  // the release manifest URLs, tried in order
  std::string clave_publica;           // base64 of the two-line minisign public key file
  std::string modo_instalacion;        // "passive"
  std::string version_actual;          // the running version, e.g. "0.1.70"
  std::vector<std::string> argumentos_programa;  // the program's own arguments, its path left out
  // Runs the desktop shell's clean-up right before the process ends for the installer.
  std::function<void()> antes_de_salir;
  // Extra CA certificates to trust besides the system store (tests use their own CA).
  std::optional<std::filesystem::path> ca_adicional;
  // The largest package a download keeps; tests pass a smaller one.
  uint64_t max_paquete = MAX_PAQUETE;
  // The environment the installer starts with: the program's own as it was
  // at start, before the desktop shell and the web engine added theirs.
  // Empty: the environment of the moment.
  std::optional<std::vector<std::string>> entorno_instalador;
  // Grows the download's buffer to hold `largo` bytes; empty, the buffer's
  // own reserve. A test makes it throw, as an exhausted memory does.
  std::function<void(std::vector<unsigned char>& bytes, size_t largo)> reservar_bufer;
};

class Actualizador;

class ConstructorActualizador {
 public:
  explicit ConstructorActualizador(Configuracion configuracion);
  ConstructorActualizador& tiempo_limite(std::chrono::milliseconds limite);  // of the check's request only
  ConstructorActualizador& gancho(GanchoCliente gancho);                     // replaces an earlier one
  // Fails when no endpoint is configured, an endpoint is not a URL once its
  // placeholders are filled in, or the running version is not semantic.
  [[nodiscard]] std::expected<Actualizador, std::string> construir() const;

 private:
  Configuracion configuracion_;
  std::optional<std::chrono::milliseconds> limite_;
  GanchoCliente gancho_;
};

class Actualizador {
 public:
  // An update only for a version greater than the running one; nothing when
  // there is none; the failure's text otherwise. Blocks the calling thread.
  // The endpoints are asked in order until one answers 204 or a manifest;
  // each failure is logged, and the last one's text is the answer. A body
  // larger than MAX_PUBLICACION is a failure; so is a redirect of an HTTPS
  // endpoint to anything but HTTPS.
  [[nodiscard]] std::expected<std::optional<Actualizacion>, std::string> chequear() const;

  struct Estado;
  explicit Actualizador(std::shared_ptr<const Estado> estado);

 private:
  std::shared_ptr<const Estado> estado_;
};

// Writes the installer (the package itself, or the entry of its zip archive
// that is one) to a temporary file and starts it with "/P" "/R" "/UPDATE"
// "/ARGS" + the program's arguments, the configured environment, and no
// descriptor of this process but the standard three. On Linux it starts as
// the leader of a new session, and the clean-up runs after the start. Then the process ends
// with 0. Returns only with the failure's text: "invalid updater binary
// format" for a package this platform cannot start, or why the installer
// could not be written or started (then the clean-up has not run).
[[nodiscard]] std::expected<void, std::string> instalar(const Configuracion& configuracion,
                                                        const Actualizacion& actualizacion,
                                                        std::vector<unsigned char> bytes);

// The minisign check of `datos` against `firma` (base64 of the signature
// file) and `clave_publica` (base64 of the public key file).
[[nodiscard]] std::expected<void, std::string> verificar_firma(const std::string& clave_publica,
                                                               const std::string& firma,
                                                               const std::vector<unsigned char>& datos);

enum class FormatoPaquete {
  Ejecutable,         // ELF
  Guion,              // a script starting with "#!"
  EjecutableWindows,  // "MZ": an NSIS installer
  Msi,                // an OLE compound file
  Zip,                // a zip archive holding an installer of one of the forms above
  Desconocido,        // anything else, a zip holding no installer included
};
// Recognises every package form of every platform, by its first bytes and,
// for a zip, by the entries it holds; pure. Which forms install depends on
// the platform: on Linux ELF, "#!" and zips holding one of those.
[[nodiscard]] FormatoPaquete formato_paquete(const std::vector<unsigned char>& bytes);

}  // namespace tolvenar::actualizador

#pragma once
// The updater's description of an available update, as far as the program
// reads it; the rest travels untouched to the download.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace tolvenar::actualizador {

// Settings of the HTTP client that a configuration hook may change.
struct AjustesCliente {
  // Local address to bind; "0.0.0.0" makes the client connect over IPv4 only.
  std::optional<std::string> direccion_local;
};

// A stateless, shareable hook on the client's settings.
using GanchoCliente = std::function<AjustesCliente(AjustesCliente)>;

struct Actualizacion {
  std::string version_actual;
  std::string version_nueva;
  std::optional<std::string> notas;
  std::string url_descarga;
  std::string firma;  // base64 of the minisign signature file
  std::map<std::string, std::string> encabezados;
  // The hook of the check that found it: its download uses the same one.
  GanchoCliente gancho;
};

}  // namespace tolvenar::actualizador

#pragma once
// Command grants: what a capability resolves to. One grant says from which
// execution context (local content or a remote URL pattern) and in which
// windows or webviews a command key may be called.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "manifest/glob.h"
#include "manifest/patron_url.h"
#include "manifest/permisos.h"

namespace tolvenar {

struct ContextoLocal {};
struct ContextoRemoto {
  std::string patron;
  // Immutable once compiled, so grants may share it.
  std::shared_ptr<const PatronUrl> compilado;
};
using ContextoEjecucion = std::variant<ContextoLocal, ContextoRemoto>;

struct ConcesionComando {
  ContextoEjecucion contexto;
  std::vector<PatronGlob> ventanas;
  std::vector<PatronGlob> vistas_web;
  std::optional<uint64_t> clave_ambito;  // into AmbitosComando
};

// Command key -> its grants, in the order resolution appended them.
using ComandosPermitidos = std::map<std::string, std::vector<ConcesionComando>, std::less<>>;
using ComandosDenegados = std::map<std::string, std::vector<ConcesionComando>, std::less<>>;

struct AmbitoResuelto {
  std::vector<ValorAmbito> permitidos;
  std::vector<ValorAmbito> denegados;
};

using AmbitosComando = std::map<uint64_t, AmbitoResuelto>;
// Plugin name -> the scope its commands apply.
using AmbitosGlobales = std::map<std::string, AmbitoResuelto, std::less<>>;

struct AclResuelta {
  ComandosPermitidos permitidos;
  ComandosDenegados denegados;
  AmbitosComando ambitos_comando;
  AmbitosGlobales ambitos_globales;
  // Whether the application's own commands pass the same check as plugins'.
  bool acl_propia = true;
};

// Which windows, from which origins, may use which permissions.
struct Capacidad {
  std::string identificador;
  std::vector<std::string> ventanas;
  std::vector<std::string> vistas_web;
  bool local = false;
  std::vector<std::string> urls_remotas;
  std::vector<std::string> permisos;  // references, expanded in order
};

// The application's one capability: the window `main`, from local content or
// from the pages of the local server on port 3211.
[[nodiscard]] Capacidad capacidad_principal();

// Expands every reference of the capability against the manifests and appends
// one grant per execution context for each command reached; scope values of
// a permission without commands go to its plugin's global scope. A reference
// that does not resolve, or a pattern that does not compile, is an error.
[[nodiscard]] std::expected<AclResuelta, std::string> resolver_capacidad(const TablaManifiestos& manifiestos,
                                                                         const Capacidad& capacidad);

}  // namespace tolvenar

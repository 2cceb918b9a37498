#pragma once
// The command authority: which window, from which origin, may call which
// command over the command bridge. Built once with the context, never changed.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "manifest/concesiones.h"
#include "manifest/permisos.h"

namespace tolvenar {

// Where a call comes from: the shell's own local content, or a page known by
// its URL.
struct OrigenLocal {};
struct OrigenRemoto { std::string url; };
using OrigenLlamada = std::variant<OrigenLocal, OrigenRemoto>;

struct AutoridadComandos {
  TablaManifiestos manifiestos;
  ComandosPermitidos permitidos;
  ComandosDenegados denegados;
  AmbitosComando ambitos_comando;
  AmbitosGlobales ambitos_globales;
  bool acl_propia = true;
};

// Where a call that passed goes: a plugin or built-in module with the command
// name after "|", or the application's command handler with the bare name.
struct DestinoLlamada {
  bool es_plugin = false;
  std::string plugin;
  std::string comando;
};

struct ResultadoAcceso {
  DestinoLlamada destino;
  // The grants of the key that matched, in table order; they point into the
  // authority and live as long as it does. Empty only for an application
  // command let through without a look at the table (acl_propia false).
  std::vector<const ConcesionComando*> concesiones;
};

inline constexpr std::string_view PREFIJO_PLUGIN = "plugin:";

// "plugin:<name>|<command>" is a plugin command, anything else an
// application command; a plugin key without "|" has an empty command name.
[[nodiscard]] DestinoLlamada dividir_clave(std::string_view clave);

// Keeps the manifests and the resolved tables.
[[nodiscard]] std::shared_ptr<const AutoridadComandos> crear_autoridad(TablaManifiestos manifiestos,
                                                                       AclResuelta acl);

// Builds the permission manifests, the resolved grants and the global scopes
// and assembles the authority from them; a pattern that does not compile is
// the one failure.
[[nodiscard]] std::expected<std::shared_ptr<const AutoridadComandos>, std::string> construir_autoridad();

// Answers the matching grants, or the rejection text "Command {} not allowed
// by ACL" with the key as sent.
[[nodiscard]] std::expected<ResultadoAcceso, std::string> comprobar_llamada(const AutoridadComandos& autoridad,
                                                                           std::string_view clave,
                                                                           std::string_view ventana,
                                                                           std::string_view vista_web,
                                                                           const OrigenLlamada& origen);

// The scope a plugin's commands apply (the opener's URL patterns), or null.
[[nodiscard]] const AmbitoResuelto* ambito_global(const AutoridadComandos& autoridad, std::string_view plugin);

}  // namespace tolvenar

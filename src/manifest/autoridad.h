#pragma once
// The command authority: which window, from which origin, may call which
// command over the command bridge. Built once with the context, never changed.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace tolvenar {

// Where a call comes from: the shell's own local content, or a page known by
// its URL.
struct OrigenLocal {};
struct OrigenRemoto { std::string url; };
using OrigenLlamada = std::variant<OrigenLocal, OrigenRemoto>;

struct AutoridadComandos;  // defined with the grant tables

struct ResultadoAcceso {
  int concesiones_coincidentes = 0;  // how many grants of the key matched
};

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

}  // namespace tolvenar

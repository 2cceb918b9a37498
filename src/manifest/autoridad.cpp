/*
 * Decides whether a bridge call may run. The authority is built once from the manifests and the
 * main capability's resolved ACL. comprobar_llamada splits the key into plugin and command. When
 * acl_propia is false, a local application command goes through at once. Otherwise the key is
 * rejected if it is denied or was never allowed. For an allowed key, the grants whose context and
 * window or webview patterns match the caller are kept. Those grants are pointers into the shared
 * authority.
 */
#include "manifest/autoridad.h"

#include <optional>
#include <utility>

#include <fmt/format.h>

namespace tolvenar {
namespace {

// True when any pattern matches; an empty list matches nothing.
bool coincide_alguno(const std::vector<PatronGlob>& patrones, std::string_view etiqueta) {
  for (const auto& patron : patrones)
    if (coincide_glob(patron, etiqueta)) return true;
  return false;
}

// `url` is the caller's parsed URL; absent for local content and for an
// address that does not parse, which no remote grant accepts.
bool coincide_concesion(const ConcesionComando& c, bool local, const std::optional<UrlAnalizada>& url,
                        std::string_view ventana, std::string_view vista_web) {
  bool contexto = false;
  if (std::holds_alternative<ContextoLocal>(c.contexto)) {
    contexto = local;
  } else {
    contexto = !local && url && coincide_url(*std::get<ContextoRemoto>(c.contexto).compilado, *url);
  }
  // Either a webview pattern or a window pattern is enough; a grant whose two lists are both empty
  // never matches.
  return contexto && (coincide_alguno(c.vistas_web, vista_web) || coincide_alguno(c.ventanas, ventana));
}

}  // namespace

DestinoLlamada dividir_clave(std::string_view clave) {
  // For example, "plugin:opener|open_url" gives plugin "opener" and command "open_url", while
  // "greet" gives an application command "greet".
  if (!clave.starts_with(PREFIJO_PLUGIN)) return DestinoLlamada{.es_plugin = false, .plugin = {}, .comando = std::string(clave)};
  clave.remove_prefix(PREFIJO_PLUGIN.size());
  const size_t barra = clave.find('|');
  if (barra == std::string_view::npos) return DestinoLlamada{.es_plugin = true, .plugin = std::string(clave), .comando = {}};
  return DestinoLlamada{.es_plugin = true,
                        .plugin = std::string(clave.substr(0, barra)),
                        .comando = std::string(clave.substr(barra + 1))};
}

std::shared_ptr<const AutoridadComandos> crear_autoridad(TablaManifiestos manifiestos, AclResuelta acl) {
  return std::make_shared<const AutoridadComandos>(AutoridadComandos{
      .manifiestos = std::move(manifiestos),
      .permitidos = std::move(acl.permitidos),
      .denegados = std::move(acl.denegados),
      .ambitos_comando = std::move(acl.ambitos_comando),
      .ambitos_globales = std::move(acl.ambitos_globales),
      .acl_propia = acl.acl_propia,
  });
}

std::expected<std::shared_ptr<const AutoridadComandos>, std::string> construir_autoridad() {
  TablaManifiestos manifiestos = construir_manifiestos();
  auto acl = resolver_capacidad(manifiestos, capacidad_principal());
  if (!acl) return std::unexpected(acl.error());
  return crear_autoridad(std::move(manifiestos), std::move(*acl));
}

std::expected<ResultadoAcceso, std::string> comprobar_llamada(const AutoridadComandos& autoridad,
                                                             std::string_view clave, std::string_view ventana,
                                                             std::string_view vista_web, const OrigenLlamada& origen) {
  ResultadoAcceso resultado{.destino = dividir_clave(clave), .concesiones = {}};
  const bool local = std::holds_alternative<OrigenLocal>(origen);
  // Only a non-plugin command from local content skips the table, and only when acl_propia is
  // false; the result then carries no grants.
  if (!resultado.destino.es_plugin && !autoridad.acl_propia && local) return resultado;

  const auto rechazo = [clave] { return std::unexpected(fmt::format("Command {} not allowed by ACL", clave)); };
  // Denial is checked first, so a key present in both tables is rejected whatever its grants.
  if (autoridad.denegados.contains(clave)) return rechazo();
  const auto it = autoridad.permitidos.find(clave);
  if (it == autoridad.permitidos.end()) return rechazo();

  std::optional<UrlAnalizada> url;
  if (!local) {
    auto analizada = analizar_url(std::get<OrigenRemoto>(origen).url);
    // An unparsable remote URL leaves url empty; local grants do not match a remote caller, so no
    // grant can match and the call is rejected.
    if (analizada) url = std::move(*analizada);
  }
  for (const auto& concesion : it->second)
    if (coincide_concesion(concesion, local, url, ventana, vista_web)) resultado.concesiones.push_back(&concesion);
  if (resultado.concesiones.empty()) return rechazo();
  return resultado;
}

const AmbitoResuelto* ambito_global(const AutoridadComandos& autoridad, std::string_view plugin) {
  const auto it = autoridad.ambitos_globales.find(plugin);
  return it == autoridad.ambitos_globales.end() ? nullptr : &it->second;
}

}  // namespace tolvenar

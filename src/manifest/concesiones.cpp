/*
 * Turns the main capability into the resolved ACL. The capability's window, webview and URL
 * patterns are compiled once into grant templates, one per execution context. Each permission that
 * a reference expands to then appends copies of those templates under every command key it allows
 * or denies. Scope values of permissions without commands accumulate under their module's global
 * scope. The first pattern, reference or permission error aborts resolution, with the capability
 * named in the text.
 */
#include "manifest/concesiones.h"

#include <utility>

#include <fmt/format.h>

namespace tolvenar {
namespace {

std::expected<std::vector<PatronGlob>, std::string> compilar_globs(const std::vector<std::string>& patrones) {
  std::vector<PatronGlob> compilados;
  for (const auto& patron : patrones) {
    auto g = compilar_glob(patron);
    // Stops at the first pattern that fails; the later patterns are not compiled.
    if (!g) return std::unexpected(g.error());
    compilados.push_back(std::move(*g));
  }
  return compilados;
}

// The grants every command of the capability receives, in order: local first,
// then one per remote URL pattern. Patterns are compiled here, once.
std::expected<std::vector<ConcesionComando>, std::string> plantillas(const Capacidad& capacidad) {
  auto ventanas = compilar_globs(capacidad.ventanas);
  if (!ventanas) return std::unexpected(ventanas.error());
  auto vistas = compilar_globs(capacidad.vistas_web);
  if (!vistas) return std::unexpected(vistas.error());
  std::vector<ContextoEjecucion> contextos;
  // Local comes first, so a capability with local content and two URLs yields three templates:
  // local, then each URL in order.
  if (capacidad.local) contextos.emplace_back(ContextoLocal{});
  for (const auto& url : capacidad.urls_remotas) {
    auto patron = compilar_patron_url(url);
    if (!patron) return std::unexpected(patron.error());
    // The compiled pattern is shared, so every copy of this grant points at the same object.
    contextos.emplace_back(ContextoRemoto{url, std::make_shared<const PatronUrl>(std::move(*patron))});
  }
  std::vector<ConcesionComando> salida;
  for (auto& contexto : contextos)
    salida.push_back(ConcesionComando{
        .contexto = std::move(contexto), .ventanas = *ventanas, .vistas_web = *vistas, .clave_ambito = std::nullopt});
  return salida;
}

void anexar(std::map<std::string, std::vector<ConcesionComando>, std::less<>>& tabla, std::string clave,
            const std::vector<ConcesionComando>& concesiones) {
  // operator[] creates an empty list for a new key; a key reached by several permissions gathers
  // all their grants, duplicates included.
  auto& lista = tabla[std::move(clave)];
  lista.insert(lista.end(), concesiones.begin(), concesiones.end());
}

std::expected<void, std::string> aplicar_permiso(const PermisoAlcanzado& alcanzado,
                                                 const std::vector<ConcesionComando>& concesiones, AclResuelta& acl) {
  const Permiso& p = *alcanzado.permiso;
  const bool con_comandos = !p.comandos_permitidos.empty() || !p.comandos_denegados.empty();
  const bool con_ambito = p.ambito_permitido.has_value() || p.ambito_denegado.has_value();
  // Such a permission would limit its commands by its own scope; granting the
  // commands without that limit would give more than it says.
  if (con_comandos && con_ambito)
    return std::unexpected(fmt::format("permission {}:{} scopes its own commands, which this program does not support",
                                       alcanzado.manifiesto, p.identificador));
  for (const auto& comando : p.comandos_permitidos)
    if (!concesiones.empty()) anexar(acl.permitidos, clave_comando(alcanzado.manifiesto, comando), concesiones);
  for (const auto& comando : p.comandos_denegados)
    if (!concesiones.empty()) anexar(acl.denegados, clave_comando(alcanzado.manifiesto, comando), concesiones);
  if (con_ambito) {
    // Keyed by the manifest's module name; values from several permissions of one module are
    // concatenated in reference order.
    AmbitoResuelto& ambito = acl.ambitos_globales[std::string(nombre_modulo(alcanzado.manifiesto))];
    if (p.ambito_permitido) ambito.permitidos.insert(ambito.permitidos.end(), p.ambito_permitido->begin(),
                                                      p.ambito_permitido->end());
    if (p.ambito_denegado)
      ambito.denegados.insert(ambito.denegados.end(), p.ambito_denegado->begin(), p.ambito_denegado->end());
  }
  return {};
}

}  // namespace

Capacidad capacidad_principal() {
  return Capacidad{
      .identificador = "principal",
      .ventanas = {"main"},
      .vistas_web = {},
      .local = true,
      .urls_remotas = {"http://localhost:3211/*"},
      .permisos = {"core:default", "core:app:allow-version", "core:window:allow-close", "core:window:allow-minimize",
                   "core:window:allow-start-dragging", "core:window:allow-toggle-maximize", "dialog:allow-open",
                   "opener:default", "opener:allow-open-path", "updater:default", "allow-estado-actualizacion",
                   "allow-progreso-descarga", "allow-descargar-actualizacion",
                   "allow-aplicar-actualizacion-descargada"},
  };
}

std::expected<AclResuelta, std::string> resolver_capacidad(const TablaManifiestos& manifiestos,
                                                           const Capacidad& capacidad) {
  auto concesiones = plantillas(capacidad);
  if (!concesiones) return std::unexpected(concesiones.error());
  AclResuelta acl;
  // Set explicitly, so the application's own commands go through the table just as plugin commands
  // do.
  acl.acl_propia = true;
  for (const auto& referencia : capacidad.permisos) {
    // References expand in the capability's order, and grants are appended in that order.
    auto alcanzados = expandir_referencia(manifiestos, referencia);
    if (!alcanzados)
      return std::unexpected(fmt::format("capability {}: {}", capacidad.identificador, alcanzados.error()));
    for (const auto& alcanzado : *alcanzados) {
      auto r = aplicar_permiso(alcanzado, *concesiones, acl);
      if (!r) return std::unexpected(fmt::format("capability {}: {}", capacidad.identificador, r.error()));
    }
  }
  return acl;
}

}  // namespace tolvenar

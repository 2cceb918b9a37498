#include "manifest/permisos.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace tolvenar {
namespace {

constexpr std::string_view PREFIJO_INTEGRADOS = "core:";

std::string identificador_con(std::string_view prefijo, std::string_view comando) {
  std::string id(prefijo);
  id += comando;
  std::replace(id.begin() + static_cast<std::ptrdiff_t>(prefijo.size()), id.end(), '_', '-');
  return id;
}

// The sets being expanded, innermost last: a set met again while it is still
// being expanded contains itself.
using PilaConjuntos = std::vector<std::pair<std::string_view, std::string_view>>;

std::expected<void, std::string> expandir_en(const TablaManifiestos& tabla, std::string_view referencia,
                                             std::string_view manifiesto_por_defecto, PilaConjuntos& pila,
                                             std::vector<PermisoAlcanzado>& salida);

const ConjuntoPermisos* buscar_conjunto(const ManifiestoPermisos& manifiesto, std::string_view id) {
  if (id == CONJUNTO_DEFECTO && manifiesto.conjunto_defecto) return &*manifiesto.conjunto_defecto;
  auto it = manifiesto.conjuntos.find(id);
  return it == manifiesto.conjuntos.end() ? nullptr : &it->second;
}

std::expected<void, std::string> expandir_conjunto(const TablaManifiestos& tabla, std::string_view clave,
                                                   const ConjuntoPermisos& conjunto, PilaConjuntos& pila,
                                                   std::vector<PermisoAlcanzado>& salida) {
  const std::pair<std::string_view, std::string_view> este{clave, conjunto.identificador};
  if (std::find(pila.begin(), pila.end(), este) != pila.end())
    return std::unexpected(fmt::format("permission set {}:{} contains itself", clave, conjunto.identificador));
  pila.push_back(este);
  for (const auto& miembro : conjunto.miembros) {
    auto r = expandir_en(tabla, miembro, clave, pila, salida);
    if (!r) return r;
  }
  pila.pop_back();
  return {};
}

std::expected<void, std::string> expandir_en(const TablaManifiestos& tabla, std::string_view referencia,
                                             std::string_view manifiesto_por_defecto, PilaConjuntos& pila,
                                             std::vector<PermisoAlcanzado>& salida) {
  const Referencia ref = dividir_referencia(referencia, manifiesto_por_defecto);
  auto m = tabla.find(ref.manifiesto);
  if (m == tabla.end()) return std::unexpected(fmt::format("unknown permission manifest in {}", referencia));
  if (const ConjuntoPermisos* conjunto = buscar_conjunto(m->second, ref.identificador))
    return expandir_conjunto(tabla, m->first, *conjunto, pila, salida);
  auto p = m->second.permisos.find(ref.identificador);
  if (p == m->second.permisos.end()) return std::unexpected(fmt::format("unknown permission {}", referencia));
  salida.push_back(PermisoAlcanzado{.manifiesto = m->first, .permiso = &p->second});
  return {};
}

}  // namespace

std::string identificador_permitir(std::string_view comando) { return identificador_con("allow-", comando); }

std::string identificador_denegar(std::string_view comando) { return identificador_con("deny-", comando); }

Permiso permiso_que_permite(std::string identificador, std::string comando) {
  Permiso p;
  p.identificador = std::move(identificador);
  p.comandos_permitidos.push_back(std::move(comando));
  return p;
}

Permiso permiso_que_deniega(std::string identificador, std::string comando) {
  Permiso p;
  p.identificador = std::move(identificador);
  p.comandos_denegados.push_back(std::move(comando));
  return p;
}

ManifiestoPermisos manifiesto_por_regla(const std::vector<std::string_view>& comandos,
                                        const std::vector<std::string_view>& defecto) {
  ManifiestoPermisos m;
  for (std::string_view comando : comandos) {
    Permiso permitir = permiso_que_permite(identificador_permitir(comando), std::string(comando));
    Permiso denegar = permiso_que_deniega(identificador_denegar(comando), std::string(comando));
    m.permisos.emplace(permitir.identificador, std::move(permitir));
    m.permisos.emplace(denegar.identificador, std::move(denegar));
  }
  m.conjunto_defecto = ConjuntoPermisos{.identificador = std::string(CONJUNTO_DEFECTO),
                                        .descripcion = "",
                                        .miembros = {defecto.begin(), defecto.end()}};
  return m;
}

std::string_view nombre_modulo(std::string_view manifiesto) {
  if (manifiesto.starts_with(PREFIJO_INTEGRADOS)) manifiesto.remove_prefix(PREFIJO_INTEGRADOS.size());
  return manifiesto;
}

std::string clave_comando(std::string_view manifiesto, std::string_view comando) {
  if (manifiesto == MANIFIESTO_APP) return std::string(comando);
  return fmt::format("plugin:{}|{}", nombre_modulo(manifiesto), comando);
}

Referencia dividir_referencia(std::string_view referencia, std::string_view manifiesto_por_defecto) {
  const auto dos_puntos = referencia.rfind(':');
  if (dos_puntos == std::string_view::npos) return {manifiesto_por_defecto, referencia};
  return {referencia.substr(0, dos_puntos), referencia.substr(dos_puntos + 1)};
}

std::expected<std::vector<PermisoAlcanzado>, std::string> expandir_referencia(const TablaManifiestos& tabla,
                                                                              std::string_view referencia) {
  std::vector<PermisoAlcanzado> salida;
  PilaConjuntos pila;
  auto r = expandir_en(tabla, referencia, MANIFIESTO_APP, pila, salida);
  if (!r) return std::unexpected(r.error());
  return salida;
}

TablaManifiestos construir_manifiestos() {
  TablaManifiestos tabla;
  agregar_manifiestos_integrados(tabla);
  agregar_manifiestos_plugins(tabla);
  return tabla;
}

}  // namespace tolvenar

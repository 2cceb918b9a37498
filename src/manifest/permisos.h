#pragma once
// Permission manifests: which commands a permission allows or denies, which
// scope values it adds, and the default set each manifest offers. Fixed data,
// built once with the context and only read afterwards.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tolvenar {

// A scope value is null, a boolean, a number, a text, a list or a map from
// text to value: exactly the kinds of a JSON value.
using ValorAmbito = nlohmann::json;

struct Permiso {
  std::string identificador;
  std::vector<std::string> comandos_permitidos;
  std::vector<std::string> comandos_denegados;
  std::optional<std::string> descripcion;
  std::optional<std::vector<ValorAmbito>> ambito_permitido;
  std::optional<std::vector<ValorAmbito>> ambito_denegado;
  std::optional<std::vector<std::string>> plataformas;
  std::optional<uint64_t> version;  // never zero when present
};

struct ConjuntoPermisos {
  std::string identificador;
  std::string descripcion;
  // Bare identifiers of the same manifest, or "<manifest key>:<identifier>".
  std::vector<std::string> miembros;
};

struct ManifiestoPermisos {
  std::optional<ConjuntoPermisos> conjunto_defecto;
  std::map<std::string, Permiso, std::less<>> permisos;
  // Further sets; the default set is never kept here.
  std::map<std::string, ConjuntoPermisos, std::less<>> conjuntos;
  std::optional<nlohmann::json> esquema_ambito_global;
};

using TablaManifiestos = std::map<std::string, ManifiestoPermisos, std::less<>>;

inline constexpr std::string_view MANIFIESTO_APP = "__app-acl__";
inline constexpr std::string_view CONJUNTO_DEFECTO = "default";

// "allow-" / "deny-" and the command with every "_" written as "-".
[[nodiscard]] std::string identificador_permitir(std::string_view comando);
[[nodiscard]] std::string identificador_denegar(std::string_view comando);

// A permission allowing, or denying, exactly one command.
[[nodiscard]] Permiso permiso_que_permite(std::string identificador, std::string comando);
[[nodiscard]] Permiso permiso_que_deniega(std::string identificador, std::string comando);

// A manifest whose every permission follows the identifier rule: an allow-
// and a deny- permission per command, and the default set in the given order.
[[nodiscard]] ManifiestoPermisos manifiesto_por_regla(const std::vector<std::string_view>& comandos,
                                                      const std::vector<std::string_view>& defecto);

// The name under which a page calls a command of the manifest `manifiesto`:
// the bare name for the application's own, "plugin:<module>|<command>" else.
[[nodiscard]] std::string clave_comando(std::string_view manifiesto, std::string_view comando);

// The module or plugin a manifest key stands for ("core:window" -> "window").
[[nodiscard]] std::string_view nombre_modulo(std::string_view manifiesto);

// Splits a reference at its last colon; a bare identifier belongs to
// `manifiesto_por_defecto`. Manifest keys may hold colons, identifiers never.
struct Referencia {
  std::string_view manifiesto;
  std::string_view identificador;
};
[[nodiscard]] Referencia dividir_referencia(std::string_view referencia, std::string_view manifiesto_por_defecto);

// A permission reached by expanding a reference, with the manifest holding it.
struct PermisoAlcanzado {
  std::string manifiesto;
  const Permiso* permiso = nullptr;
};

// Expands a reference to the permissions it stands for, in order: a set to
// its members, recursively. A bare reference names a permission of
// `__app-acl__`. An unknown manifest, permission or set, and a set that
// contains itself, are errors.
[[nodiscard]] std::expected<std::vector<PermisoAlcanzado>, std::string> expandir_referencia(
    const TablaManifiestos& tabla, std::string_view referencia);

// The sixteen manifests of the program.
[[nodiscard]] TablaManifiestos construir_manifiestos();

// Pieces of construir_manifiestos, one per source file.
void agregar_manifiestos_integrados(TablaManifiestos& tabla);
void agregar_manifiestos_plugins(TablaManifiestos& tabla);

}  // namespace tolvenar

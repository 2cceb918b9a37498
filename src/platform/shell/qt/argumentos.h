#pragma once
// Reading a page's arguments: every value is checked before a command uses
// it, and a wrong one rejects the call with a text naming the argument.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/shell/shell.h"

namespace tolvenar::shell {

using JsonOrdenado = nlohmann::ordered_json;

// The page's arguments as a JSON object; anything else is refused.
[[nodiscard]] std::expected<nlohmann::json, std::string> argumentos_objeto(const Invocacion& inv);

// "invalid args `clave` for command <key>: <motivo>"
[[nodiscard]] std::string argumento_invalido(const Invocacion& inv, std::string_view clave, std::string_view motivo);

// A text of at most `maximo` bytes, without NUL.
[[nodiscard]] std::expected<std::string, std::string> argumento_texto(const Invocacion& inv, const nlohmann::json& args,
                                                                     std::string_view clave, std::size_t maximo);
// Absent or null gives nothing; otherwise as argumento_texto.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> argumento_texto_opcional(
    const Invocacion& inv, const nlohmann::json& args, std::string_view clave, std::size_t maximo);
// A whole number in [minimo, maximo] (a double with no fraction passes).
[[nodiscard]] std::expected<std::int64_t, std::string> argumento_entero(const Invocacion& inv,
                                                                       const nlohmann::json& args,
                                                                       std::string_view clave, std::int64_t minimo,
                                                                       std::int64_t maximo);
[[nodiscard]] std::expected<double, std::string> argumento_numero(const Invocacion& inv, const nlohmann::json& args,
                                                                 std::string_view clave);

// A JSON text of a value, never throwing on odd text.
[[nodiscard]] std::string a_json(const JsonOrdenado& valor);

// Window and web-view commands act on the calling window. A `label` the page
// sends must name it: a page cannot act on another window through them.
[[nodiscard]] std::expected<void, std::string> etiqueta_propia(const Invocacion& inv, const nlohmann::json& args,
                                                               std::string_view clave = "label");

}  // namespace tolvenar::shell

#pragma once
// Reading a page's arguments. Whatever a page sends is checked here before
// anything runs: the wrong type, a missing field or an oversized value is a
// clear rejection that names the field, and nothing throws.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tolvenar::shell {

using JsonPagina = nlohmann::json;

// A wrong argument reads "invalid args `name` for command <key>: why", the
// shell's one form. The readers know the field, not the command, so they
// write "invalid args `name`: why" and the command's runner names itself
// here; any other text passes unchanged.
[[nodiscard]] std::string nombrar_comando(std::string texto, std::string_view clave);

// How deep a page's value may nest, arrays and objects, the arguments
// object itself being the first level. Every copy, dump and walk of a
// parsed value recurses once per level, so a value past this never gets
// parsed into one.
inline constexpr std::size_t MAX_ANIDAMIENTO = 256;

// Reads the JSON text without building it, level by level and without
// recursion. A value nested deeper than `maximo` is refused as
// "invalid args `name` for command <key>: …" with the top-level field it sits
// in; a text that is no JSON passes here and is refused by its command.
[[nodiscard]] std::expected<void, std::string> comprobar_anidamiento(std::string_view texto, std::string_view clave,
                                                                    std::size_t maximo = MAX_ANIDAMIENTO);

// The arguments must be one JSON object.
[[nodiscard]] std::expected<JsonPagina, std::string> leer_argumentos(std::string_view texto);

// Texts longer than this are refused: they end up in menus and tooltips.
inline constexpr std::size_t MAX_TEXTO_PAGINA = 4096;

// Each reader fails when the field is present with the wrong type or out of
// range; the optional ones answer nothing for an absent field or null.
[[nodiscard]] std::expected<std::uint64_t, std::string> campo_id(const JsonPagina& args, std::string_view nombre);
[[nodiscard]] std::expected<std::optional<std::uint64_t>, std::string> campo_id_opcional(const JsonPagina& args,
                                                                                        std::string_view nombre);
[[nodiscard]] std::expected<std::string, std::string> campo_texto(const JsonPagina& args, std::string_view nombre,
                                                                  std::size_t maximo = MAX_TEXTO_PAGINA);
[[nodiscard]] std::expected<std::optional<std::string>, std::string> campo_texto_opcional(
    const JsonPagina& args, std::string_view nombre, std::size_t maximo = MAX_TEXTO_PAGINA);
[[nodiscard]] std::expected<bool, std::string> campo_bool(const JsonPagina& args, std::string_view nombre);
[[nodiscard]] std::expected<std::optional<bool>, std::string> campo_bool_opcional(const JsonPagina& args,
                                                                                 std::string_view nombre);
// A whole number within [minimo, maximo].
[[nodiscard]] std::expected<std::int64_t, std::string> campo_entero(const JsonPagina& args, std::string_view nombre,
                                                                    std::int64_t minimo, std::int64_t maximo);
// An array of ids, at most `maximo` of them.
[[nodiscard]] std::expected<std::vector<std::uint64_t>, std::string> campo_ids(const JsonPagina& args,
                                                                              std::string_view nombre,
                                                                              std::size_t maximo);
// An array of byte values 0..255, at most `maximo` of them.
[[nodiscard]] std::expected<std::vector<unsigned char>, std::string> campo_bytes(const JsonPagina& args,
                                                                                std::string_view nombre,
                                                                                std::size_t maximo);

}  // namespace tolvenar::shell

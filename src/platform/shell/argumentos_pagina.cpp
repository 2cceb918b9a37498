/*
 * Checks the JSON arguments a page sends with a command and turns each field into a typed value or
 * an error text. leer_argumentos accepts only a JSON object. comprobar_anidamiento rejects text
 * nested too deep, using a cheap bracket count first and running a SAX pass only to name the
 * offending field. The campo_* readers treat a null field as a missing one. Every field error
 * begins "invalid args `name`", which nombrar_comando relies on to insert the command after the
 * name.
 */
#include "platform/shell/argumentos_pagina.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

namespace tolvenar::shell {
namespace {

// The largest integer a page's number can carry exactly.
constexpr std::uint64_t MAX_ENTERO_SEGURO = (std::uint64_t{1} << 53) - 1;

// The "invalid args `name`" prefix shared by these builders is the shape nombrar_comando looks
// for.
std::string falta(std::string_view nombre) { return fmt::format("invalid args `{}`: missing", nombre); }

std::string tipo(std::string_view nombre, std::string_view esperado) {
  return fmt::format("invalid args `{}`: expected {}", nombre, esperado);
}

// A field that is present but null counts as missing, so optional readers give nothing and
// required ones report "missing".
const JsonPagina* campo(const JsonPagina& args, std::string_view nombre) {
  auto it = args.find(nombre);
  return it == args.end() || it->is_null() ? nullptr : &*it;
}

// A number with no fraction, within [0, 2^53), whatever JSON type carries it.
std::optional<std::uint64_t> natural(const JsonPagina& v) {
  // Unsigned values pass with no bound here; callers that need the 2^53 limit check it themselves.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    return n < 0 ? std::nullopt : std::optional<std::uint64_t>(static_cast<std::uint64_t>(n));
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    // !(d >= 0) also rejects NaN. The round trip through uint64 rejects fractions, so 3.0 gives 3
    // and 3.5 gives nothing.
    if (!(d >= 0) || d > static_cast<double>(MAX_ENTERO_SEGURO) || d != static_cast<double>(static_cast<std::uint64_t>(d)))
      return std::nullopt;
    return static_cast<std::uint64_t>(d);
  }
  return std::nullopt;
}

std::optional<std::int64_t> entero(const JsonPagina& v) {
  // Signed integers are taken as they come. Non-negative values then come through natural, but
  // only up to 2^53 - 1. Negative floats are accepted only when whole and no lower than -(2^53 -
  // 1), so -2.0 gives -2 and -2.5 gives nothing.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (auto n = natural(v); n && *n <= MAX_ENTERO_SEGURO) return static_cast<std::int64_t>(*n);
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (d < 0 && d >= -static_cast<double>(MAX_ENTERO_SEGURO) && d == static_cast<double>(static_cast<std::int64_t>(d)))
      return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

// Counts the levels as the parser opens them and stops it at the first one
// too deep; nothing of the value is kept but the top-level field's name.
struct MedidorAnidamiento : nlohmann::json_sax<JsonPagina> {
  std::size_t maximo;
  std::size_t nivel = 0;
  // Set from the first value opened: true only when the whole text is an object, the one case
  // where `campo` names a field.
  bool arriba_objeto = false;
  std::string campo;
  bool hondo = false;

  explicit MedidorAnidamiento(std::size_t m) : maximo(m) {}
  // Level 0 is outside any value. Returning false stops the parser at once, so the parse ends just
  // as the first level past `maximo` opens.
  bool abrir(bool es_objeto) {
    if (nivel == 0) arriba_objeto = es_objeto;
    if (++nivel > maximo) {
      hondo = true;
      return false;
    }
    return true;
  }
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return abrir(true); }
  bool key(string_t& k) override {
    // Only keys of the top-level object are kept, and each one overwrites the last. When the parse
    // stops, `campo` holds the field whose value went too deep.
    if (nivel == 1) campo = k;
    return true;
  }
  bool end_object() override {
    --nivel;
    return true;
  }
  bool start_array(std::size_t) override { return abrir(false); }
  bool end_array() override {
    --nivel;
    return true;
  }
  // A syntax error also stops the reader. `hondo` then stays false, so comprobar_anidamiento lets
  // leer_argumentos report the bad JSON.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

}  // namespace

// The depth the text reaches counting brackets outside strings; valid JSON
// or not, a parser goes no deeper than this. Stops past `maximo`.
std::size_t hondura(std::string_view texto, std::size_t maximo) {
  std::size_t nivel = 0;
  bool en_texto = false;
  bool escapado = false;
  // Inside a string, a backslash skips the next character, so an escaped quote does not end the
  // string and brackets in text are never counted.
  for (char c : texto) {
    if (en_texto) {
      if (escapado)
        escapado = false;
      else if (c == '\\')
        escapado = true;
      else if (c == '"')
        en_texto = false;
    } else if (c == '"') {
      en_texto = true;
    } else if (c == '[' || c == '{') {
      // Returns the depth at the first level past `maximo`. With maximo 2, "[[[1]]]" returns 3 at
      // its third bracket.
      if (++nivel > maximo) return nivel;
    } else if ((c == ']' || c == '}') && nivel > 0) {
      --nivel;
    }
  }
  // Zero means the text stayed within `maximo`; the caller tests the result with <= maximo.
  return 0;
}

std::expected<void, std::string> comprobar_anidamiento(std::string_view texto, std::string_view clave,
                                                       std::size_t maximo) {
  // Every call pays only the byte count; the parser runs, to name the
  // field, on a text that goes too deep.
  if (hondura(texto, maximo) <= maximo) return {};
  MedidorAnidamiento medidor(maximo);
  // The SAX reader keeps its own stack of levels: a deep text costs a bit
  // per level, never a frame of the machine's stack.
  (void)JsonPagina::sax_parse(texto, &medidor, nlohmann::json::input_format_t::json, true, false);
  if (!medidor.hondo) return {};
  auto motivo = fmt::format("nested deeper than {} levels of arrays and objects", maximo);
  // Field names are the page's text: a valid one is short and plain.
  bool nombrable = medidor.arriba_objeto && !medidor.campo.empty() && medidor.campo.size() <= 64 &&
                   std::all_of(medidor.campo.begin(), medidor.campo.end(), [](char c) {
                     return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
                   });
  // If the top level is not an object, or its key is empty, longer than 64 bytes or not plain
  // ASCII letters, digits and underscores, the message names only the command.
  if (!nombrable) return std::unexpected(fmt::format("invalid args for command {}: {}", clave, motivo));
  return std::unexpected(fmt::format("invalid args `{}` for command {}: {}", medidor.campo, clave, motivo));
}

// Inserts the command right after the closing backtick. "invalid args `id`: missing" becomes
// "invalid args `id` for command K: missing". Text without the prefix, or without a closing
// backtick, is returned unchanged.
std::string nombrar_comando(std::string texto, std::string_view clave) {
  constexpr std::string_view PREFIJO = "invalid args `";
  if (!texto.starts_with(PREFIJO)) return texto;
  auto cierre = texto.find('`', PREFIJO.size());
  if (cierre == std::string::npos) return texto;
  texto.insert(cierre + 1, fmt::format(" for command {}", clave));
  return texto;
}

std::expected<JsonPagina, std::string> leer_argumentos(std::string_view texto) {
  // Parsing without exceptions yields a discarded value on invalid JSON instead of throwing.
  auto valor = JsonPagina::parse(texto, nullptr, false);
  if (valor.is_discarded()) return std::unexpected(std::string("the arguments are not valid JSON"));
  if (!valor.is_object()) return std::unexpected(std::string("the arguments must be a JSON object"));
  return valor;
}

std::expected<std::optional<std::uint64_t>, std::string> campo_id_opcional(const JsonPagina& args,
                                                                          std::string_view nombre) {
  const auto* v = campo(args, nombre);
  if (!v) return std::nullopt;
  auto n = natural(*v);
  // Zero is not an id. The 2^53 bound is checked here because natural lets unsigned values of any
  // size through.
  if (!n || *n == 0 || *n > MAX_ENTERO_SEGURO) return std::unexpected(tipo(nombre, "an id (a positive whole number)"));
  return *n;
}

std::expected<std::uint64_t, std::string> campo_id(const JsonPagina& args, std::string_view nombre) {
  auto id = campo_id_opcional(args, nombre);
  if (!id) return std::unexpected(id.error());
  if (!*id) return std::unexpected(falta(nombre));
  return **id;
}

std::expected<std::optional<std::string>, std::string> campo_texto_opcional(const JsonPagina& args,
                                                                           std::string_view nombre,
                                                                           std::size_t maximo) {
  const auto* v = campo(args, nombre);
  if (!v) return std::nullopt;
  if (!v->is_string()) return std::unexpected(tipo(nombre, "a text"));
  const auto& s = v->get_ref<const std::string&>();
  // The limit is in bytes of the UTF-8 text and is inclusive, so a text of exactly `maximo` bytes
  // passes.
  if (s.size() > maximo)
    return std::unexpected(fmt::format("invalid args `{}`: longer than {} bytes", nombre, maximo));
  return s;
}

std::expected<std::string, std::string> campo_texto(const JsonPagina& args, std::string_view nombre,
                                                    std::size_t maximo) {
  auto s = campo_texto_opcional(args, nombre, maximo);
  if (!s) return std::unexpected(s.error());
  if (!*s) return std::unexpected(falta(nombre));
  return std::move(**s);
}

std::expected<std::optional<bool>, std::string> campo_bool_opcional(const JsonPagina& args, std::string_view nombre) {
  const auto* v = campo(args, nombre);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) return std::unexpected(tipo(nombre, "true or false"));
  return v->get<bool>();
}

std::expected<bool, std::string> campo_bool(const JsonPagina& args, std::string_view nombre) {
  auto b = campo_bool_opcional(args, nombre);
  if (!b) return std::unexpected(b.error());
  if (!*b) return std::unexpected(falta(nombre));
  return **b;
}

std::expected<std::int64_t, std::string> campo_entero(const JsonPagina& args, std::string_view nombre,
                                                      std::int64_t minimo, std::int64_t maximo) {
  const auto* v = campo(args, nombre);
  // Unlike the optional readers, a missing or null field is an error here. The range is inclusive
  // at both ends.
  if (!v) return std::unexpected(falta(nombre));
  auto n = entero(*v);
  if (!n || *n < minimo || *n > maximo)
    return std::unexpected(tipo(nombre, fmt::format("a whole number from {} to {}", minimo, maximo)));
  return *n;
}

std::expected<std::vector<std::uint64_t>, std::string> campo_ids(const JsonPagina& args, std::string_view nombre,
                                                                std::size_t maximo) {
  const auto* v = campo(args, nombre);
  if (!v) return std::unexpected(falta(nombre));
  if (!v->is_array()) return std::unexpected(tipo(nombre, "an array of ids"));
  // The count is checked before any element is read, so an oversized array is refused without
  // walking it.
  if (v->size() > maximo) return std::unexpected(fmt::format("invalid args `{}`: more than {} ids", nombre, maximo));
  std::vector<std::uint64_t> ids;
  ids.reserve(v->size());
  for (const auto& e : *v) {
    auto n = natural(e);
    // Each element must pass natural and be non-zero; the first bad element fails the whole field.
    if (!n || *n == 0) return std::unexpected(tipo(nombre, "an array of ids"));
    ids.push_back(*n);
  }
  return ids;
}

std::expected<std::vector<unsigned char>, std::string> campo_bytes(const JsonPagina& args, std::string_view nombre,
                                                                  std::size_t maximo) {
  const auto* v = campo(args, nombre);
  if (!v) return std::unexpected(falta(nombre));
  if (!v->is_array()) return std::unexpected(tipo(nombre, "an array of bytes"));
  if (v->size() > maximo)
    return std::unexpected(fmt::format("invalid args `{}`: more than {} bytes", nombre, maximo));
  std::vector<unsigned char> bytes;
  bytes.reserve(v->size());
  for (const auto& e : *v) {
    auto n = natural(e);
    // Whole floats count, so [0, 255.0] gives the bytes 0 and 255, while 256 or 1.5 fails the
    // whole field.
    if (!n || *n > 255) return std::unexpected(tipo(nombre, "an array of bytes (whole numbers from 0 to 255)"));
    bytes.push_back(static_cast<unsigned char>(*n));
  }
  return bytes;
}

}  // namespace tolvenar::shell

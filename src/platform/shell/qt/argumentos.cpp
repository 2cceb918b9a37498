/*
 * Reads and checks a page's command arguments. argumentos_objeto turns the raw text into an
 * object, and the typed readers then check one field each against it. Every rejection is a text
 * that names the command from the Invocacion and, for field errors, the field, built through
 * argumento_invalido. etiqueta_propia keeps a `label` argument tied to the calling window.
 */
#include "platform/shell/qt/argumentos.h"

#include <cmath>

#include <fmt/format.h>

namespace tolvenar::shell {

std::string argumento_invalido(const Invocacion& inv, std::string_view clave, std::string_view motivo) {
  return fmt::format("invalid args `{}` for command {}: {}", clave, inv.comando, motivo);
}

std::expected<nlohmann::json, std::string> argumentos_objeto(const Invocacion& inv) {
  // Parsed without exceptions: the text is the page's, and may be anything.
  auto j = nlohmann::json::parse(inv.argumentos, nullptr, false);
  // A parse failure comes back as a discarded value rather than an exception, and arrays or
  // scalars are refused just like broken text.
  if (j.is_discarded() || !j.is_object())
    return std::unexpected(fmt::format("invalid args for command {}: expected a JSON object", inv.comando));
  return j;
}

std::expected<std::optional<std::string>, std::string> argumento_texto_opcional(const Invocacion& inv,
                                                                              const nlohmann::json& args,
                                                                              std::string_view clave,
                                                                              std::size_t maximo) {
  auto it = args.find(clave);
  // An absent key and an explicit null both mean "not given"; only a present value is checked.
  if (it == args.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return std::unexpected(argumento_invalido(inv, clave, "expected a string"));
  const auto& texto = it->get_ref<const std::string&>();
  if (texto.size() > maximo)
    return std::unexpected(argumento_invalido(inv, clave, fmt::format("longer than {} bytes", maximo)));
  // The length is counted in bytes, and an embedded NUL is refused even within the limit.
  if (texto.find('\0') != std::string::npos)
    return std::unexpected(argumento_invalido(inv, clave, "contains a NUL character"));
  return std::optional<std::string>(texto);
}

std::expected<std::string, std::string> argumento_texto(const Invocacion& inv, const nlohmann::json& args,
                                                        std::string_view clave, std::size_t maximo) {
  auto t = argumento_texto_opcional(inv, args, clave, maximo);
  if (!t) return std::unexpected(t.error());
  // Only an absent or null field reaches here; a field with a wrong type or length already failed
  // with its own reason.
  if (!*t) return std::unexpected(argumento_invalido(inv, clave, "missing"));
  return std::move(**t);
}

std::expected<double, std::string> argumento_numero(const Invocacion& inv, const nlohmann::json& args,
                                                    std::string_view clave) {
  auto it = args.find(clave);
  // A null is not treated as absent here: it fails the number check with "expected a number".
  if (it == args.end()) return std::unexpected(argumento_invalido(inv, clave, "missing"));
  if (!it->is_number()) return std::unexpected(argumento_invalido(inv, clave, "expected a number"));
  double v = it->get<double>();
  if (!std::isfinite(v)) return std::unexpected(argumento_invalido(inv, clave, "expected a finite number"));
  return v;
}

std::expected<std::int64_t, std::string> argumento_entero(const Invocacion& inv, const nlohmann::json& args,
                                                          std::string_view clave, std::int64_t minimo,
                                                          std::int64_t maximo) {
  auto v = argumento_numero(inv, args, clave);
  if (!v) return std::unexpected(v.error());
  // With minimo 0 and maximo 10, 7.0 gives 7, while 10.5 fails the floor test and -1 fails the
  // range test, both with the same message.
  if (*v != std::floor(*v) || *v < static_cast<double>(minimo) || *v > static_cast<double>(maximo))
    return std::unexpected(argumento_invalido(inv, clave, fmt::format("expected a whole number from {} to {}", minimo, maximo)));
  return static_cast<std::int64_t>(*v);
}

// The output is compact (indent -1), non-ASCII is kept as UTF-8, and invalid UTF-8 is replaced
// instead of throwing.
std::string a_json(const JsonOrdenado& valor) { return valor.dump(-1, ' ', false, JsonOrdenado::error_handler_t::replace); }

std::expected<void, std::string> etiqueta_propia(const Invocacion& inv, const nlohmann::json& args,
                                                 std::string_view clave) {
  auto it = args.find(clave);
  // An absent or null label means the calling window; a non-string or any other window's name
  // rejects the whole call.
  if (it == args.end() || it->is_null()) return {};
  if (!it->is_string() || it->get_ref<const std::string&>() != inv.ventana)
    return std::unexpected(fmt::format("command {} acts only on the calling window `{}`", inv.comando, inv.ventana));
  return {};
}

}  // namespace tolvenar::shell

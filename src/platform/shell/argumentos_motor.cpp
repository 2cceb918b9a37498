/*
 * Builds the arguments the application starts with. It splits the user's engine flags only to pick
 * out resolver rules, and puts ours first. The result is kept in a static built once, whose argv
 * points into its own strings.
 */
#include "platform/shell/argumentos_motor.h"

#include <cstdlib>

namespace tolvenar::shell {

std::vector<std::string> partir_banderas(std::string_view banderas) {
  std::vector<std::string> salida;
  std::string actual;
  bool en_comillas = false;
  bool hay_argumento = false;
  for (char c : banderas) {
    // A quote toggles quoting and itself marks an argument, so `a "b c" ""` splits into a, then b
    // c, then an empty string.
    if (c == '"') {
      en_comillas = !en_comillas;
      hay_argumento = true;
    } else if ((c == ' ' || c == '\t') && !en_comillas) {
      if (hay_argumento) salida.push_back(std::move(actual));
      actual.clear();
      hay_argumento = false;
    } else {
      actual += c;
      hay_argumento = true;
    }
  }
  if (hay_argumento) salida.push_back(std::move(actual));
  return salida;
}

std::vector<std::string> argumentos_motor(std::string_view programa, std::optional<std::string_view> banderas_entorno) {
  std::string reglas(REGLA_LOCALHOST);
  if (banderas_entorno) {
    for (const auto& bandera : partir_banderas(*banderas_entorno)) {
      if (!bandera.starts_with(REGLAS_RESOLUCION)) continue;
      auto del_usuario = std::string_view(bandera).substr(REGLAS_RESOLUCION.size());
      if (!del_usuario.empty()) reglas = std::string(REGLA_LOCALHOST) + "," + std::string(del_usuario);
    }
  }
  return {std::string(programa), "--webEngineArgs", std::string(REGLAS_RESOLUCION) + reglas};
}

ArgumentosAplicacion& argumentos_de_la_aplicacion(std::string_view programa) {
  // Built on the first call only, so `programa` from later calls is ignored. argc counts the
  // strings, not the trailing null.
  static ArgumentosAplicacion a = [&] {
    ArgumentosAplicacion nuevos;
    const char* entorno = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
    nuevos.textos = argumentos_motor(programa, entorno ? std::optional<std::string_view>(entorno) : std::nullopt);
    for (auto& t : nuevos.textos) nuevos.argv.push_back(t.data());
    nuevos.argv.push_back(nullptr);
    nuevos.argc = static_cast<int>(nuevos.textos.size());
    return nuevos;
  }();
  return a;
}

}  // namespace tolvenar::shell

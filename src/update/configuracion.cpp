#include "update/configuracion.h"

#include <cstdio>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/procesos/propio.h"
#include "platform/shell/app.h"

namespace tolvenar {
namespace {

using Json = nlohmann::ordered_json;

const Json* miembro(const Json& objeto, const char* clave) {
  if (!objeto.is_object()) return nullptr;
  auto it = objeto.find(clave);
  return it == objeto.end() ? nullptr : &*it;
}

std::unexpected<std::string> invalido(std::string_view ajuste, std::string_view tipo) {
  return std::unexpected(fmt::format("cannot read the updater settings: `{}` is missing or not {}", ajuste, tipo));
}

}  // namespace

std::expected<actualizador::Configuracion, std::string> leer_configuracion_actualizador(const ContextoApp& contexto) {
  const auto& plugins = contexto.configuracion.ajustes_plugins;
  auto entrada = plugins.find("updater");
  if (entrada == plugins.end())
    return std::unexpected(std::string("cannot read the updater settings: the plugin configuration has no `updater`"));
  const Json& u = entrada->second;
  actualizador::Configuracion conf;
  const Json* endpoints = miembro(u, "endpoints");
  if (!endpoints || !endpoints->is_array()) return invalido("endpoints", "a list");
  for (const auto& e : *endpoints) {
    if (!e.is_string()) return invalido("endpoints", "a list of texts");
    conf.endpoints.push_back(e.get<std::string>());
  }
  const Json* clave = miembro(u, "pubkey");
  if (!clave || !clave->is_string()) return invalido("pubkey", "a text");
  conf.clave_publica = clave->get<std::string>();
  const Json* windows = miembro(u, "windows");
  const Json* modo = windows ? miembro(*windows, "installMode") : nullptr;
  if (!modo || !modo->is_string()) return invalido("windows.installMode", "a text");
  conf.modo_instalacion = modo->get<std::string>();
  conf.version_actual = contexto.paquete.version.texto();
  // The installer gets the program's own arguments, its path left out.
  auto args = shell::argumentos_proceso();
  if (!args.empty()) args.erase(args.begin());
  conf.argumentos_programa = std::move(args);
  // The shell and the web engine set variables of their own as they start;
  // the installer gets the environment the program itself started with.
  conf.entorno_instalador = procesos::entorno_inicial();
  // The windows and the tray go with the process; what must not be lost
  // (the log) is already flushed record by record.
  conf.antes_de_salir = [] {
    std::fflush(stdout);
    std::fflush(stderr);
  };
  return conf;
}

}  // namespace tolvenar

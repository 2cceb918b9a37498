// The app module: who the application is, as the pages may ask.

#include <fmt/format.h>

#include "platform/shell/qt/argumentos.h"
#include "platform/shell/qt/shell_qt.h"

namespace tolvenar::shell {
namespace {

using Json = JsonOrdenado;

// How this build is packaged, set by the build that makes a package;
// empty for a build that runs from its own folder.
#ifndef TOLVENAR_TIPO_PAQUETE
#define TOLVENAR_TIPO_PAQUETE ""
#endif
constexpr std::string_view TIPO_PAQUETE = TOLVENAR_TIPO_PAQUETE;

ComandoUnidad constante(Json valor) {
  auto texto = a_json(valor);
  return [texto](ShellQt&, Invocacion& inv) { inv.respuesta.resolver(texto); };
}

// The app listeners serve events that only mobile systems raise (the
// back button); a Linux desktop raises none of them.
void registrar_oyente(ShellQt&, Invocacion& inv) {
  auto args = argumentos_objeto(inv);
  if (!args) return inv.respuesta.rechazar(args.error());
  auto evento = argumento_texto(inv, *args, "event", 128);
  if (!evento) return inv.respuesta.rechazar(evento.error());
  inv.respuesta.rechazar(fmt::format("Linux raises no app event `{}`: app listeners exist only on mobile systems",
                                     *evento));
}

// Nothing can have been registered, so there is nothing to remove.
void quitar_oyente(ShellQt&, Invocacion& inv) {
  auto args = argumentos_objeto(inv);
  if (!args) return inv.respuesta.rechazar(args.error());
  inv.respuesta.resolver("null");
}

}  // namespace

Unidad modulo_app(ShellQt& n) {
  Unidad u;
  u.nombre = "app";
  u.comandos["version"] = constante(n.contexto.paquete.version.texto());
  u.comandos["name"] = constante(n.contexto.paquete.nombre);
  u.comandos["identifier"] = constante(n.contexto.configuracion.identificador);
  u.comandos["shell_version"] = constante(std::string(VERSION_SHELL));
  u.comandos["bundle_type"] = constante(TIPO_PAQUETE.empty() ? Json(nullptr) : Json(std::string(TIPO_PAQUETE)));
  u.comandos["supports_multiple_windows"] = constante(true);
  u.comandos["register_listener"] = registrar_oyente;
  u.comandos["remove_listener"] = quitar_oyente;
  return u;
}

}  // namespace tolvenar::shell

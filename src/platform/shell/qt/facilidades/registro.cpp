// The log facility as pages see it: its page API and its one command,
// which writes a page's record to the program's log. The record is the
// page's text, so it is bounded and kept to one line before it gets there.

#include <algorithm>
#include <map>

#include "manifest/scripts.h"
#include "platform/base/registro/registro.h"
#include "platform/shell/qt/argumentos.h"
#include "platform/shell/qt/shell_qt.h"

namespace tolvenar::shell {
namespace {

constexpr std::size_t MAX_MENSAJE = 4096;

void escribir_registro(ShellQt&, Invocacion& inv) {
  static const std::map<std::string, registro::Nivel, std::less<>> niveles = {
      {"trace", registro::Nivel::Debug}, {"debug", registro::Nivel::Debug}, {"info", registro::Nivel::Info},
      {"warn", registro::Nivel::Warn},   {"error", registro::Nivel::Error}};
  auto args = argumentos_objeto(inv);
  if (!args) return inv.respuesta.rechazar(args.error());
  auto nivel = argumento_texto(inv, *args, "level", 16);
  if (!nivel) return inv.respuesta.rechazar(nivel.error());
  auto it = niveles.find(*nivel);
  if (it == niveles.end()) return inv.respuesta.rechazar(argumento_invalido(inv, "level", "not a log level"));
  auto mensaje = argumento_texto(inv, *args, "message", MAX_MENSAJE);
  if (!mensaje) return inv.respuesta.rechazar(mensaje.error());
  // One record, one line: a page must not forge the lines around its own.
  std::replace_if(mensaje->begin(), mensaje->end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }, ' ');
  registro::escribir(it->second, "webview:" + inv.ventana, *mensaje);
  inv.respuesta.resolver("null");
}

}  // namespace

std::expected<Unidad, std::string> facilidad_registro(ShellQt&, const Facilidad& f) {
  Unidad u;
  u.nombre = f.nombre;
  u.comandos["log"] = escribir_registro;
  u.script = script_pagina(ScriptPagina::Log);
  return u;
}

}  // namespace tolvenar::shell

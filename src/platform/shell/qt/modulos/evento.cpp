// The event module. A listener is a page callback id registered for one
// event name, optionally filtered to one target window; it lives in the
// window whose page made it and dies with that page.
//
//   emit(e)        ──► every listener of e, in every window
//   emit_to(w, e)  ──► listeners of e in w without a target, and listeners
//                      of e anywhere whose target is w
//   window events  ──► as emit_to(the window, its event)

#include "platform/shell/qt/modulos/evento.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/shell/qt/argumentos.h"
#include "platform/shell/qt/canal.h"
#include "platform/shell/qt/shell_qt.h"
#include "platform/shell/qt/ventanas.h"

namespace tolvenar::shell {
namespace {

using Json = nlohmann::json;

// Bounds on what one page can make the shell hold or repeat: a page that
// registers in a loop is refused, not served until memory runs out, and an
// emit costs at most MAX_OYENTES_POR_PAGINA deliveries of MAX_CARGA bytes per window.
constexpr std::size_t MAX_OYENTES_POR_PAGINA = 256;
constexpr std::size_t MAX_CARGA = 64 * 1024;
constexpr std::size_t MAX_NOMBRE = 128;
constexpr std::size_t MAX_ETIQUETA = 128;
// Callback ids are whole numbers that a JS double holds exactly.
constexpr std::int64_t MAX_ID = (std::int64_t{1} << 53) - 1;

struct Oyente {
  std::uint64_t id;
  std::string evento;
  std::optional<std::string> destino;
};

struct EstadoEventos {
  // By the label of the window whose page made them.
  std::map<std::string, std::vector<Oyente>, std::less<>> por_ventana;
};

// ASCII letters, digits and "-/:_": names are identifiers, never text to show.
bool nombre_valido(std::string_view nombre) {
  if (nombre.empty() || nombre.size() > MAX_NOMBRE) return false;
  return std::all_of(nombre.begin(), nombre.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

std::expected<std::string, std::string> nombre_evento(const Invocacion& inv, const Json& args) {
  auto nombre = argumento_texto(inv, args, "event", MAX_NOMBRE);
  if (!nombre) return nombre;
  if (!nombre_valido(*nombre))
    return std::unexpected(argumento_invalido(
        inv, "event", "an event name is 1 to 128 ASCII letters, digits or the characters - / : _"));
  return nombre;
}

std::expected<std::optional<std::string>, std::string> destino_existente(ShellQt& n, const Invocacion& inv,
                                                                         const Json& args, std::string_view clave) {
  auto destino = argumento_texto_opcional(inv, args, clave, MAX_ETIQUETA);
  if (!destino || !*destino) return destino;
  if (!ventana_qt(n, **destino)) return std::unexpected(fmt::format("no window is labelled `{}`", **destino));
  return destino;
}

std::string carga_de_evento(std::string_view nombre, std::uint64_t id, const JsonOrdenado& carga) {
  JsonOrdenado sobre = {{"event", nombre}, {"id", id}, {"payload", carga}};
  return a_json(sobre);
}

// Deliveries are collected first: a callback cannot run while we iterate,
// but closing a window can, and the map must not change under the loop.
template <class Filtro>
void entregar(ShellQt& n, EstadoEventos& e, std::string_view nombre, const JsonOrdenado& carga, Filtro pasa) {
  std::vector<std::pair<std::string, std::uint64_t>> entregas;
  for (const auto& [etiqueta, oyentes] : e.por_ventana)
    for (const auto& o : oyentes)
      if (o.evento == nombre && pasa(etiqueta, o)) entregas.emplace_back(etiqueta, o.id);
  for (const auto& [etiqueta, id] : entregas)
    if (auto* v = ventana_qt(n, etiqueta)) llamar_callback(*v, id, carga_de_evento(nombre, id, carga));
}

void escuchar(const std::shared_ptr<EstadoEventos>& e, ShellQt& n, Invocacion& inv) {
  auto args = argumentos_objeto(inv);
  if (!args) return inv.respuesta.rechazar(args.error());
  auto nombre = nombre_evento(inv, *args);
  if (!nombre) return inv.respuesta.rechazar(nombre.error());
  auto destino = destino_existente(n, inv, *args, "target");
  if (!destino) return inv.respuesta.rechazar(destino.error());
  auto id = argumento_entero(inv, *args, "handler", 1, MAX_ID);
  if (!id) return inv.respuesta.rechazar(id.error());
  if (!ventana_qt(n, inv.ventana)) return inv.respuesta.rechazar("the calling window no longer exists");
  auto& oyentes = e->por_ventana[inv.ventana];
  if (oyentes.size() >= MAX_OYENTES_POR_PAGINA)
    return inv.respuesta.rechazar(fmt::format("a page may hold at most {} listeners", MAX_OYENTES_POR_PAGINA));
  auto mismo = [&](const Oyente& o) { return o.id == static_cast<std::uint64_t>(*id); };
  if (std::any_of(oyentes.begin(), oyentes.end(), mismo))
    return inv.respuesta.rechazar(fmt::format("the handler {} already listens", *id));
  oyentes.push_back({static_cast<std::uint64_t>(*id), std::move(*nombre), std::move(*destino)});
  inv.respuesta.resolver(std::to_string(*id));
}

void dejar_de_escuchar(const std::shared_ptr<EstadoEventos>& e, ShellQt&, Invocacion& inv) {
  auto args = argumentos_objeto(inv);
  if (!args) return inv.respuesta.rechazar(args.error());
  auto nombre = nombre_evento(inv, *args);
  if (!nombre) return inv.respuesta.rechazar(nombre.error());
  auto id = argumento_entero(inv, *args, "eventId", 1, MAX_ID);
  if (!id) return inv.respuesta.rechazar(id.error());
  auto it = e->por_ventana.find(inv.ventana);
  if (it != e->por_ventana.end()) {
    auto& oyentes = it->second;
    auto este = [&](const Oyente& o) { return o.id == static_cast<std::uint64_t>(*id) && o.evento == *nombre; };
    auto pos = std::find_if(oyentes.begin(), oyentes.end(), este);
    if (pos != oyentes.end()) {
      oyentes.erase(pos);
      return inv.respuesta.resolver("null");
    }
  }
  inv.respuesta.rechazar(fmt::format("no listener {} for the event `{}` in this page", *id, *nombre));
}

// The payload, bounded: it is copied into every listening page.
std::expected<Json, std::string> carga_emitida(const Invocacion& inv, const Json& args) {
  auto it = args.find("payload");
  if (it == args.end()) return Json(nullptr);
  if (it->dump(-1, ' ', false, Json::error_handler_t::replace).size() > MAX_CARGA)
    return std::unexpected(argumento_invalido(inv, "payload", fmt::format("larger than {} bytes as JSON", MAX_CARGA)));
  return *it;
}

std::expected<std::pair<std::string, Json>, std::string> evento_emitido(const Invocacion& inv, const Json& args) {
  auto nombre = nombre_evento(inv, args);
  if (!nombre) return std::unexpected(nombre.error());
  if (nombre->starts_with(PREFIJO_EVENTOS_SHELL))
    return std::unexpected(fmt::format("the events `{}…` are the shell's own and a page cannot emit them",
                                       PREFIJO_EVENTOS_SHELL));
  auto carga = carga_emitida(inv, args);
  if (!carga) return std::unexpected(carga.error());
  return std::pair{std::move(*nombre), std::move(*carga)};
}

void emitir(const std::shared_ptr<EstadoEventos>& e, ShellQt& n, Invocacion& inv) {
  auto args = argumentos_objeto(inv);
  if (!args) return inv.respuesta.rechazar(args.error());
  auto evento = evento_emitido(inv, *args);
  if (!evento) return inv.respuesta.rechazar(evento.error());
  entregar(n, *e, evento->first, JsonOrdenado(evento->second), [](const std::string&, const Oyente&) { return true; });
  inv.respuesta.resolver("null");
}

// The state goes unused: delivery to one window looks it up itself, since
// other units call it without holding it.
void emitir_a(const std::shared_ptr<EstadoEventos>&, ShellQt& n, Invocacion& inv) {
  auto args = argumentos_objeto(inv);
  if (!args) return inv.respuesta.rechazar(args.error());
  auto destino = destino_existente(n, inv, *args, "target");
  if (!destino) return inv.respuesta.rechazar(destino.error());
  if (!*destino) return inv.respuesta.rechazar(argumento_invalido(inv, "target", "missing"));
  auto evento = evento_emitido(inv, *args);
  if (!evento) return inv.respuesta.rechazar(evento.error());
  emitir_a_ventana(n, **destino, evento->first, JsonOrdenado(evento->second));
  inv.respuesta.resolver("null");
}

template <void (*F)(const std::shared_ptr<EstadoEventos>&, ShellQt&, Invocacion&)>
ComandoUnidad con(std::shared_ptr<EstadoEventos> e) {
  return [e](ShellQt& n, Invocacion& inv) { F(e, n, inv); };
}

}  // namespace

void emitir_a_ventana(ShellQt& n, std::string_view etiqueta, std::string_view nombre, const JsonOrdenado& carga) {
  auto e = estado_unidad<EstadoEventos>(n, "event");
  if (!e) return;
  entregar(n, *e, nombre, carga, [etiqueta](const std::string& donde, const Oyente& o) {
    return o.destino ? *o.destino == etiqueta : donde == etiqueta;
  });
}

Unidad modulo_evento(ShellQt&) {
  auto e = std::make_shared<EstadoEventos>();
  Unidad u;
  u.nombre = "event";
  u.comandos["listen"] = con<escuchar>(e);
  u.comandos["unlisten"] = con<dejar_de_escuchar>(e);
  u.comandos["emit"] = con<emitir>(e);
  u.comandos["emit_to"] = con<emitir_a>(e);
  // The page's callbacks die with its document: an id left here would
  // reach whatever the next document registers under the same number.
  u.al_dejar_pagina = [e](ShellQt&, VentanaQt& v) { e->por_ventana.erase(v.etiqueta()); };
  u.estado = e;
  return u;
}

}  // namespace tolvenar::shell

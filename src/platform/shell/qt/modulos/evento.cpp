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
#include <set>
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
  std::string documento;  // of the window's page: the top one's or a frame's
};

// A page's emits whose deliveries the pages have not run yet. Past this,
// an emit is refused at once: a flood waits on the pages, never on the
// shell's event loop, and costs at most this many payloads in the queue.
constexpr std::size_t MAX_EMISIONES_EN_VUELO = 32;

struct EstadoEventos {
  // By the label of the window whose page made them.
  std::map<std::string, std::vector<Oyente>, std::less<>> por_ventana;
  // By the emitting window; a page that leaves starts a count of its own,
  // so its old emits settle against the old one.
  std::map<std::string, std::shared_ptr<std::size_t>, std::less<>> en_vuelo;
};

// One emit of a page on its way: answered, and taken off the count, when
// the last page it went to ran it (or went away first), that is when the
// last copy of it is dropped.
struct Emision {
  std::shared_ptr<std::size_t> cuenta;
  Respuesta respuesta;
  ~Emision() {
    --*cuenta;
    respuesta.resolver("null");
  }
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

// The listeners an event aimed at the window `etiqueta` reaches.
auto a_la_ventana(std::string_view etiqueta) {
  return [etiqueta = std::string(etiqueta)](const std::string& donde, const Oyente& o) {
    return o.destino ? *o.destino == etiqueta : donde == etiqueta;
  };
}

// Deliveries are collected first: a callback cannot run while we iterate,
// but closing a window can, and the map must not change under the loop.
// The payload is written once, and each window gets one script run.
template <class Filtro>
void entregar(ShellQt& n, EstadoEventos& e, std::string_view nombre, std::string_view texto, Filtro pasa,
              const std::shared_ptr<Emision>& emision = nullptr) {
  // By window and document: each document's listeners in one run.
  std::map<std::pair<std::string, std::string>, std::vector<std::uint64_t>> entregas;
  for (const auto& [etiqueta, oyentes] : e.por_ventana)
    for (const auto& o : oyentes)
      if (o.evento == nombre && pasa(etiqueta, o)) entregas[{etiqueta, o.documento}].push_back(o.id);
  for (const auto& [donde, ids] : entregas) {
    auto* v = ventana_qt(n, donde.first);
    if (!v) continue;
    std::function<void()> al_terminar;
    if (emision) al_terminar = [emision] {};
    entregar_evento(*v, donde.second, ids, nombre, texto, std::move(al_terminar));
  }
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
  oyentes.push_back({static_cast<std::uint64_t>(*id), std::move(*nombre), std::move(*destino), inv.documento});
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
    auto este = [&](const Oyente& o) {
      return o.id == static_cast<std::uint64_t>(*id) && o.evento == *nombre && o.documento == inv.documento;
    };
    auto pos = std::find_if(oyentes.begin(), oyentes.end(), este);
    if (pos != oyentes.end()) {
      oyentes.erase(pos);
      return inv.respuesta.resolver("null");
    }
  }
  inv.respuesta.rechazar(fmt::format("no listener {} for the event `{}` in this page", *id, *nombre));
}

// The payload, bounded, as the JSON text every listening page gets: written
// once per emit.
std::expected<std::string, std::string> carga_emitida(const Invocacion& inv, const Json& args) {
  auto it = args.find("payload");
  if (it == args.end()) return std::string("null");
  auto texto = it->dump(-1, ' ', false, Json::error_handler_t::replace);
  if (texto.size() > MAX_CARGA)
    return std::unexpected(argumento_invalido(inv, "payload", fmt::format("larger than {} bytes as JSON", MAX_CARGA)));
  return texto;
}

std::expected<std::pair<std::string, std::string>, std::string> evento_emitido(const Invocacion& inv, const Json& args) {
  auto nombre = nombre_evento(inv, args);
  if (!nombre) return std::unexpected(nombre.error());
  if (nombre->starts_with(PREFIJO_EVENTOS_SHELL))
    return std::unexpected(fmt::format("the events `{}…` are the shell's own and a page cannot emit them",
                                       PREFIJO_EVENTOS_SHELL));
  auto carga = carga_emitida(inv, args);
  if (!carga) return std::unexpected(carga.error());
  return std::pair{std::move(*nombre), std::move(*carga)};
}

// The emit's answer waits for its deliveries; the count of them is the
// emitting page's bound.
std::expected<std::shared_ptr<Emision>, std::string> nueva_emision(const std::shared_ptr<EstadoEventos>& e,
                                                                   Invocacion& inv) {
  auto& cuenta = e->en_vuelo[inv.ventana];
  if (!cuenta) cuenta = std::make_shared<std::size_t>(0);
  if (*cuenta >= MAX_EMISIONES_EN_VUELO)
    return std::unexpected(fmt::format("command {}: this page already has {} events on their way to the pages; "
                                       "wait for one to be delivered",
                                       inv.comando, MAX_EMISIONES_EN_VUELO));
  ++*cuenta;
  return std::make_shared<Emision>(cuenta, inv.respuesta);
}

// The bound comes first: an emit past it costs nothing of its payload. A
// refused one drops its place as it drops its answer.
void emitir(const std::shared_ptr<EstadoEventos>& e, ShellQt& n, Invocacion& inv) {
  auto emision = nueva_emision(e, inv);
  if (!emision) return inv.respuesta.rechazar(emision.error());
  auto args = argumentos_objeto(inv);
  if (!args) return inv.respuesta.rechazar(args.error());
  auto evento = evento_emitido(inv, *args);
  if (!evento) return inv.respuesta.rechazar(evento.error());
  entregar(n, *e, evento->first, evento->second, [](const std::string&, const Oyente&) { return true; }, *emision);
}

void emitir_a(const std::shared_ptr<EstadoEventos>& e, ShellQt& n, Invocacion& inv) {
  auto emision = nueva_emision(e, inv);
  if (!emision) return inv.respuesta.rechazar(emision.error());
  auto args = argumentos_objeto(inv);
  if (!args) return inv.respuesta.rechazar(args.error());
  auto destino = destino_existente(n, inv, *args, "target");
  if (!destino) return inv.respuesta.rechazar(destino.error());
  if (!*destino) return inv.respuesta.rechazar(argumento_invalido(inv, "target", "missing"));
  auto evento = evento_emitido(inv, *args);
  if (!evento) return inv.respuesta.rechazar(evento.error());
  entregar(n, *e, evento->first, evento->second, a_la_ventana(**destino), *emision);
}

template <void (*F)(const std::shared_ptr<EstadoEventos>&, ShellQt&, Invocacion&)>
ComandoUnidad con(std::shared_ptr<EstadoEventos> e) {
  return [e](ShellQt& n, Invocacion& inv) { F(e, n, inv); };
}

}  // namespace

void emitir_a_ventana(ShellQt& n, std::string_view etiqueta, std::string_view nombre, const JsonOrdenado& carga) {
  auto e = estado_unidad<EstadoEventos>(n, "event");
  if (!e) return;
  entregar(n, *e, nombre, carga.dump(-1, ' ', false, Json::error_handler_t::replace), a_la_ventana(etiqueta));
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
  u.al_dejar_pagina = [e](ShellQt&, VentanaQt& v) {
    e->por_ventana.erase(v.etiqueta());
    e->en_vuelo.erase(v.etiqueta());
  };
  u.al_dejar_documentos = [e](ShellQt&, VentanaQt& v, const std::set<std::string, std::less<>>& vivos) {
    auto it = e->por_ventana.find(v.etiqueta());
    if (it == e->por_ventana.end()) return;
    std::erase_if(it->second, [&](const Oyente& o) { return !vivos.contains(o.documento); });
  };
  u.estado = e;
  return u;
}

}  // namespace tolvenar::shell

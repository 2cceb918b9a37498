#pragma once
// One built-in module of the shell (app, event, image, menu, path, resources,
// tray, webview, window) or one facility (dialog, log, opener, shell,
// updater, single-instance): its command table, its page script and its
// clean-up for a page that goes away. A unit is a plain record built by one
// function of its own; nothing of it is reachable unless it was installed.
//
//   Constructor::facilidad(f) ──► construir() ──► f.crear(n, f) ──► instalar_unidad
//   built-in modules (always) ──────────────────► modulo_*(n)   ──► instalar_unidad
//
//   bridge, after the authority: "plugin:<unidad>|<comando>" ──► comandos[comando]
//   page leaves (new document, window closed) ──► dejar_pagina: al_dejar_pagina of each unit

#include <any>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/shell.h"

namespace tolvenar::shell {

class VentanaQt;

// One command. Runs on the event loop, only after the authority let the
// call through; answers through `inv.respuesta`, at once or later.
using ComandoUnidad = std::function<void(ShellQt&, Invocacion&)>;

struct Unidad {
  std::string nombre;  // the <name> of "plugin:<name>|<command>"
  std::map<std::string, ComandoUnidad, std::less<>> comandos;  // by bare command name
  // Injected into every page after api.js, in installation order; empty
  // for the built-in modules, whose page modules api.js carries.
  std::string_view script;
  // The page shown in `ventana` is going away: a navigation to a new
  // document is starting, or the window is closing. Whatever that page made
  // through this unit is freed here. Event loop only; may be empty.
  std::function<void(ShellQt&, VentanaQt&)> al_dejar_pagina;
  // Some documents of the page in `ventana` (frames) went away: only those
  // in `vivos` remain, and what the others made is freed here. Event loop
  // only; may be empty.
  std::function<void(ShellQt&, VentanaQt&, const std::set<std::string, std::less<>>&)> al_dejar_documentos;
  // The unit's own state, `std::shared_ptr<Estado>` of a type private to the
  // unit; its commands capture the same pointer. Other code reaches it only
  // through the unit's own functions (see estado_unidad).
  std::any estado;
};

// The documents of one window's page that called the bridge.
struct DocumentosVentana {
  std::set<std::string, std::less<>> conocidos;
  // Those that called since the page was last asked: its answer may not
  // know them yet.
  std::set<std::string, std::less<>> recientes;
  std::uint64_t pagina = 0;  // counts the pages the window showed
  bool revisando = false;
};

// The installed units, in installation order, and the documents of each
// window's page. Event loop only.
struct Unidades {
  std::vector<Unidad> lista;
  std::map<std::string, DocumentosVentana, std::less<>> documentos;
};

// Appends `unidad`; its script joins the page scripts of the documents
// created from then on. A second unit of the same name is refused.
[[nodiscard]] std::expected<void, std::string> instalar_unidad(ShellQt& n, Unidad unidad);

// The command behind a key "plugin:<unidad>|<comando>", or nullptr.
[[nodiscard]] const ComandoUnidad* buscar_comando(const ShellQt& n, std::string_view clave);

// Puts api.js and the installed units' scripts, in order, into the
// engine's profile; nothing before the profile exists.
void inyectar_scripts(ShellQt& n);

// Runs every unit's al_dejar_pagina for `ventana`, in installation order.
void dejar_pagina(ShellQt& n, VentanaQt& ventana);

// The document `documento` of the page in `ventana` called the bridge. While
// the page has more than one, the shell asks it now and then which are
// still there, and frees what the gone ones made.
void anotar_documento(ShellQt& n, std::string_view ventana, std::string_view documento);

[[nodiscard]] const Unidad* buscar_unidad(const ShellQt& n, std::string_view nombre);

// The state of the unit `nombre` when it holds a std::shared_ptr<T>.
template <class T>
[[nodiscard]] std::shared_ptr<T> estado_unidad(const ShellQt& n, std::string_view nombre) {
  const Unidad* u = buscar_unidad(n, nombre);
  if (!u) return nullptr;
  const auto* p = std::any_cast<std::shared_ptr<T>>(&u->estado);
  return p ? *p : nullptr;
}

// ---- The built-in modules, always installed, in this order ------------------
[[nodiscard]] Unidad modulo_app(ShellQt& n);
[[nodiscard]] Unidad modulo_evento(ShellQt& n);
[[nodiscard]] Unidad modulo_imagen(ShellQt& n);
[[nodiscard]] Unidad modulo_menu(ShellQt& n);
[[nodiscard]] Unidad modulo_ruta(ShellQt& n);
[[nodiscard]] Unidad modulo_recursos(ShellQt& n);
[[nodiscard]] Unidad modulo_bandeja(ShellQt& n);
[[nodiscard]] Unidad modulo_vista_web(ShellQt& n);
[[nodiscard]] Unidad modulo_ventana(ShellQt& n);

// ---- The facilities, installed only when registered with the builder ----------
// Each is the `crear` of the Facilidad that shell.h's function of the same
// facility returns; an error ends the build of the shell.
[[nodiscard]] std::expected<Unidad, std::string> facilidad_dialogos(ShellQt& n, const Facilidad& f);
[[nodiscard]] std::expected<Unidad, std::string> facilidad_registro(ShellQt& n, const Facilidad& f);
[[nodiscard]] std::expected<Unidad, std::string> facilidad_abridor(ShellQt& n, const Facilidad& f);
[[nodiscard]] std::expected<Unidad, std::string> facilidad_procesos(ShellQt& n, const Facilidad& f);
[[nodiscard]] std::expected<Unidad, std::string> facilidad_actualizador(ShellQt& n, const Facilidad& f);
[[nodiscard]] std::expected<Unidad, std::string> facilidad_instancia_unica(ShellQt& n, const Facilidad& f);

}  // namespace tolvenar::shell

// The dialog facility: the native file dialog, and the page script that
// turns the page's alert and confirm boxes into calls of its commands.

#include <QFileDialog>
#include <QPointer>

#include <map>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "manifest/scripts.h"
#include "platform/shell/argumentos_pagina.h"
#include "platform/shell/qt/argumentos.h"
#include "platform/shell/qt/shell_qt.h"
#include "platform/shell/qt/ventanas.h"

namespace tolvenar::shell {
namespace {

using Json = nlohmann::json;

// PATH_MAX on Linux.
constexpr std::size_t MAX_RUTA = 4096;
constexpr std::size_t MAX_FILTROS = 64;
constexpr std::size_t MAX_EXTENSIONES = 64;
constexpr std::size_t MAX_EXTENSION = 64;

struct OpcionesDialogo {
  QString titulo;
  QString ruta_inicial;
  bool varios = false;
  bool carpeta = false;
  QStringList filtros;
};

// The open dialog of each window, while it is open: one at a time, or a
// page could pile up dialogs (and their memory) without end.
using DialogosAbiertos = std::map<std::string, QPointer<QFileDialog>, std::less<>>;

// A field of `options` that is absent, null or a text; `nombre` is its path
// in the options, as the rejection names it.
std::expected<QString, std::string> texto_opcional(const Invocacion& inv, const Json& objeto, const char* clave,
                                                   const std::string& nombre, std::size_t maximo) {
  auto it = objeto.find(clave);
  if (it == objeto.end() || it->is_null()) return QString();
  if (!it->is_string()) return std::unexpected(argumento_invalido(inv, nombre, "expected a string"));
  const auto& t = it->get_ref<const std::string&>();
  if (t.size() > maximo) return std::unexpected(argumento_invalido(inv, nombre, fmt::format("longer than {} bytes", maximo)));
  if (t.find('\0') != std::string::npos) return std::unexpected(argumento_invalido(inv, nombre, "contains a NUL character"));
  return QString::fromStdString(t);
}

std::expected<bool, std::string> bandera(const Invocacion& inv, const Json& objeto, const char* clave) {
  auto it = objeto.find(clave);
  if (it == objeto.end() || it->is_null()) return false;
  if (!it->is_boolean()) return std::unexpected(argumento_invalido(inv, fmt::format("options.{}", clave), "expected true or false"));
  return it->get<bool>();
}

// One `{name?, extensions}` as Qt's "name (*.a *.b)".
std::expected<QString, std::string> filtro(const Invocacion& inv, const Json& f, std::size_t i) {
  const auto donde = fmt::format("options.filters[{}]", i);
  if (!f.is_object()) return std::unexpected(argumento_invalido(inv, donde, "expected an object"));
  auto nombre = texto_opcional(inv, f, "name", donde + ".name", MAX_TEXTO_PAGINA);
  if (!nombre) return std::unexpected(nombre.error());
  const auto donde_ext = donde + ".extensions";
  auto it = f.find("extensions");
  if (it == f.end() || !it->is_array())
    return std::unexpected(argumento_invalido(inv, donde_ext, "expected an array of strings"));
  if (it->size() > MAX_EXTENSIONES)
    return std::unexpected(argumento_invalido(inv, donde_ext, fmt::format("more than {} extensions", MAX_EXTENSIONES)));
  QStringList patrones;
  for (const auto& e : *it) {
    if (!e.is_string() || e.get_ref<const std::string&>().size() > MAX_EXTENSION)
      return std::unexpected(argumento_invalido(inv, donde_ext, fmt::format("expected strings of at most {} bytes", MAX_EXTENSION)));
    patrones << "*." + QString::fromStdString(e.get<std::string>());
  }
  return *nombre + " (" + patrones.join(' ') + ")";
}

// `options` absent or null is the defaults; anything else must be an object
// whose known fields have their types. Nothing opens before all of it holds.
std::expected<OpcionesDialogo, std::string> leer_opciones(const Invocacion& inv) {
  auto args = argumentos_objeto(inv);
  if (!args) return std::unexpected(args.error());
  OpcionesDialogo o;
  auto it = args->find("options");
  if (it == args->end() || it->is_null()) return o;
  if (!it->is_object()) return std::unexpected(argumento_invalido(inv, "options", "expected an object"));
  const Json& opciones = *it;
  auto titulo = texto_opcional(inv, opciones, "title", "options.title", MAX_TEXTO_PAGINA);
  if (!titulo) return std::unexpected(titulo.error());
  auto ruta = texto_opcional(inv, opciones, "defaultPath", "options.defaultPath", MAX_RUTA);
  if (!ruta) return std::unexpected(ruta.error());
  auto varios = bandera(inv, opciones, "multiple");
  if (!varios) return std::unexpected(varios.error());
  auto carpeta = bandera(inv, opciones, "directory");
  if (!carpeta) return std::unexpected(carpeta.error());
  o = {*titulo, *ruta, *varios, *carpeta, {}};
  auto filtros = opciones.find("filters");
  if (filtros == opciones.end() || filtros->is_null()) return o;
  if (!filtros->is_array()) return std::unexpected(argumento_invalido(inv, "options.filters", "expected an array"));
  if (filtros->size() > MAX_FILTROS)
    return std::unexpected(argumento_invalido(inv, "options.filters", fmt::format("more than {} filters", MAX_FILTROS)));
  for (std::size_t i = 0; i < filtros->size(); ++i) {
    auto f = filtro(inv, (*filtros)[i], i);
    if (!f) return std::unexpected(f.error());
    o.filtros << *f;
  }
  return o;
}

// The file dialog is modal to the calling window but never blocks the loop:
// the call is answered when the user closes it.
void abrir_dialogo(DialogosAbiertos& abiertos, ShellQt& n, Invocacion& inv) {
  auto o = leer_opciones(inv);
  if (!o) return inv.respuesta.rechazar(o.error());
  auto& abierto = abiertos[inv.ventana];
  if (abierto) return inv.respuesta.rechazar("a file dialog is already open in this window; close it first");
  auto* dialogo = new QFileDialog(ventana_qt(n, inv.ventana), o->titulo, o->ruta_inicial);
  abierto = dialogo;
  dialogo->setAttribute(Qt::WA_DeleteOnClose);
  if (o->carpeta)
    dialogo->setFileMode(QFileDialog::Directory);
  else
    dialogo->setFileMode(o->varios ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  if (!o->filtros.isEmpty()) dialogo->setNameFilters(o->filtros);
  QObject::connect(dialogo, &QFileDialog::finished, dialogo, [dialogo, respuesta = inv.respuesta, varios = o->varios](int r) {
    if (r != QDialog::Accepted || dialogo->selectedFiles().isEmpty()) {
      respuesta.resolver("null");
      return;
    }
    Json elegidos = Json::array();
    for (const auto& f : dialogo->selectedFiles()) elegidos.push_back(f.toStdString());
    respuesta.resolver(varios ? elegidos.dump() : elegidos[0].dump());
  });
  dialogo->open();
}

}  // namespace

std::expected<Unidad, std::string> facilidad_dialogos(ShellQt&, const Facilidad& f) {
  Unidad u;
  u.nombre = f.nombre;
  auto abiertos = std::make_shared<DialogosAbiertos>();
  u.comandos["open"] = [abiertos](ShellQt& n, Invocacion& inv) { abrir_dialogo(*abiertos, n, inv); };
  u.script = script_pagina(ScriptPagina::Dialog);
  return u;
}

}  // namespace tolvenar::shell

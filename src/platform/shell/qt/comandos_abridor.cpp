// The opener's and the dialogs' commands. The opener opens only what its
// global scope allows: the page is remote content, and without the scope it
// could make the desktop open any file or URL handler on its behalf.

#include <QDesktopServices>
#include <QFileDialog>
#include <QUrl>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "manifest/autoridad.h"
#include "manifest/concesiones.h"
#include "manifest/glob.h"
#include "platform/shell/qt/nucleo_qt.h"
#include "platform/shell/qt/ventanas.h"

namespace tolvenar::shell {
namespace {

using Json = nlohmann::json;

// Parses the whole argument text on every call. Non-JSON, a non-object, an absent key or a
// non-string value all give nullopt, so the callers report a wrong type as "missing" too.
std::optional<std::string> texto_de(const std::string& argumentos, const char* clave) {
  auto j = Json::parse(argumentos, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto it = j.find(clave);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Whether some allowed scope value holds a `clave` pattern matching `valor`,
// and no denied one does.
bool permitido_por_ambito(const NucleoQt& n, const char* clave, const std::string& valor) {
  // Without an "opener" scope nothing is allowed, whatever the value.
  const AmbitoResuelto* ambito = ambito_global(*n.contexto.autoridad, "opener");
  if (!ambito) return false;
  auto coincide = [&](const std::vector<ValorAmbito>& valores) {
    for (const auto& v : valores) {
      // Entries that are not objects or have no string under clave are skipped. A pattern that
      // fails to compile matches nothing.
      if (!v.is_object() || !v.contains(clave) || !v[clave].is_string()) continue;
      auto patron = compilar_glob(v[clave].get<std::string>());
      if (patron && coincide_glob(*patron, valor)) return true;
    }
    return false;
  };
  // A denial wins over an allowance: a value matching both is refused, and an empty allowed list
  // refuses everything.
  return coincide(ambito->permitidos) && !coincide(ambito->denegados);
}

void abrir_url(NucleoQt& n, Invocacion& inv) {
  auto url = texto_de(inv.argumentos, "url");
  if (!url) {
    inv.respuesta.rechazar("invalid args for command open_url: missing `url`");
    return;
  }
  // StrictMode makes a malformed URL fail isValid, and that is refused with the same text as a
  // value outside the scope.
  QUrl qurl(QString::fromStdString(*url), QUrl::StrictMode);
  if (!qurl.isValid() || !permitido_por_ambito(n, "url", *url)) {
    inv.respuesta.rechazar(fmt::format("Not allowed to open url {}", *url));
    return;
  }
  // A URL that passed the scope but that the desktop could not open gets a separate message, so
  // the page can tell refusal from failure.
  if (!QDesktopServices::openUrl(qurl)) {
    inv.respuesta.rechazar(fmt::format("cannot open {}", *url));
    return;
  }
  inv.respuesta.resolver("null");
}

void abrir_ruta(NucleoQt& n, Invocacion& inv) {
  auto ruta = texto_de(inv.argumentos, "path");
  if (!ruta) {
    inv.respuesta.rechazar("invalid args for command open_path: missing `path`");
    return;
  }
  if (!permitido_por_ambito(n, "path", *ruta)) {
    inv.respuesta.rechazar(fmt::format("Not allowed to open path {}", *ruta));
    return;
  }
  // The scope is matched against the raw path text, and only afterwards is it turned into a file
  // URL for the desktop.
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(*ruta)))) {
    inv.respuesta.rechazar(fmt::format("cannot open {}", *ruta));
    return;
  }
  inv.respuesta.resolver("null");
}

// The file dialog is modal to the calling window but never blocks the loop:
// the call is answered when the user closes it.
void abrir_dialogo(NucleoQt& n, Invocacion& inv) {
  // Broken or missing options do not reject the call; they give an empty object and a default
  // dialog.
  auto j = Json::parse(inv.argumentos, nullptr, false);
  Json opciones = (!j.is_discarded() && j.is_object() && j.contains("options") && j["options"].is_object())
                      ? j["options"]
                      : Json::object();
  // Only a real JSON true counts; the string "true" or a number reads as false.
  auto bandera = [&](const char* k) { return opciones.contains(k) && opciones[k].is_boolean() && opciones[k].get<bool>(); };
  auto texto = [&](const char* k) {
    return opciones.contains(k) && opciones[k].is_string() ? QString::fromStdString(opciones[k].get<std::string>())
                                                           : QString();
  };
  // The dialog is parented to the calling window when ventana_qt finds it, which makes it modal to
  // that window.
  auto* dialogo = new QFileDialog(ventana_qt(n, inv.ventana), texto("title"), texto("defaultPath"));
  // Qt deletes the dialog after it closes, since nothing else owns it.
  dialogo->setAttribute(Qt::WA_DeleteOnClose);
  bool varios = bandera("multiple");
  // Directory mode wins over multiple, yet varios still shapes the answer: with both set, the
  // chosen directory comes back inside an array.
  if (bandera("directory"))
    dialogo->setFileMode(QFileDialog::Directory);
  else
    dialogo->setFileMode(varios ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  QStringList filtros;
  if (opciones.contains("filters") && opciones["filters"].is_array())
    for (const auto& f : opciones["filters"]) {
      if (!f.is_object() || !f.contains("extensions") || !f["extensions"].is_array()) continue;
      QStringList ext;
      for (const auto& e : f["extensions"])
        if (e.is_string()) ext << "*." + QString::fromStdString(e.get<std::string>());
      QString nombre = f.contains("name") && f["name"].is_string() ? QString::fromStdString(f["name"].get<std::string>()) : "";
      // {name: "Images", extensions: ["png", "jpg"]} becomes "Images (*.png *.jpg)"; entries that
      // are not strings are skipped.
      filtros << nombre + " (" + ext.join(' ') + ")";
    }
  if (!filtros.isEmpty()) dialogo->setNameFilters(filtros);
  // The response is captured by copy because the Invocacion may be gone when the user closes the
  // dialog. Cancel and an empty selection both resolve null, not a rejection.
  QObject::connect(dialogo, &QFileDialog::finished, dialogo, [dialogo, respuesta = inv.respuesta, varios](int r) {
    if (r != QDialog::Accepted || dialogo->selectedFiles().isEmpty()) {
      respuesta.resolver("null");
      return;
    }
    Json elegidos = Json::array();
    for (const auto& f : dialogo->selectedFiles()) elegidos.push_back(f.toStdString());
    // With multiple, every path comes back as a JSON array; otherwise only the first path is
    // returned, as a JSON string.
    respuesta.resolver(varios ? elegidos.dump() : elegidos[0].dump());
  });
  // open() shows the dialog without blocking the loop; the finished signal answers the call.
  dialogo->open();
}

}  // namespace

// Each key maps to its handler in comandos_shell, and assigning replaces any handler already
// stored under the same key.
void registrar_comandos_abridor(NucleoQt& n) {
  n.comandos_shell["plugin:opener|open_url"] = abrir_url;
  n.comandos_shell["plugin:opener|open_path"] = abrir_ruta;
  n.comandos_shell["plugin:dialog|open"] = abrir_dialogo;
}

}  // namespace tolvenar::shell

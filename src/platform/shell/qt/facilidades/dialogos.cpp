// The dialog facility: the native file dialog, and the page script that
// turns the page's alert and confirm boxes into calls of its commands.

#include <QFileDialog>

#include <nlohmann/json.hpp>

#include "manifest/scripts.h"
#include "platform/shell/qt/shell_qt.h"
#include "platform/shell/qt/ventanas.h"

namespace tolvenar::shell {
namespace {

using Json = nlohmann::json;

// The file dialog is modal to the calling window but never blocks the loop:
// the call is answered when the user closes it.
void abrir_dialogo(ShellQt& n, Invocacion& inv) {
  auto j = Json::parse(inv.argumentos, nullptr, false);
  Json opciones = (!j.is_discarded() && j.is_object() && j.contains("options") && j["options"].is_object())
                      ? j["options"]
                      : Json::object();
  auto bandera = [&](const char* k) { return opciones.contains(k) && opciones[k].is_boolean() && opciones[k].get<bool>(); };
  auto texto = [&](const char* k) {
    return opciones.contains(k) && opciones[k].is_string() ? QString::fromStdString(opciones[k].get<std::string>())
                                                           : QString();
  };
  auto* dialogo = new QFileDialog(ventana_qt(n, inv.ventana), texto("title"), texto("defaultPath"));
  dialogo->setAttribute(Qt::WA_DeleteOnClose);
  bool varios = bandera("multiple");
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
      filtros << nombre + " (" + ext.join(' ') + ")";
    }
  if (!filtros.isEmpty()) dialogo->setNameFilters(filtros);
  QObject::connect(dialogo, &QFileDialog::finished, dialogo, [dialogo, respuesta = inv.respuesta, varios](int r) {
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
  u.comandos["open"] = abrir_dialogo;
  u.script = script_pagina(ScriptPagina::Dialog);
  return u;
}

}  // namespace tolvenar::shell

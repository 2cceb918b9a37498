#include "platform/shell/qt/canal.h"

#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "platform/shell/qt/ventanas.h"

namespace tolvenar::shell {

namespace {

// The document's name as a JS argument: a string, or nothing for the top.
std::string argumento_documento(std::string_view documento) {
  if (documento.empty()) return "undefined";
  return nlohmann::json(documento).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

}  // namespace

void llamar_callback(VentanaQt& ventana, std::uint64_t id, std::string_view json, std::string_view documento) {
  // Re-serialised from the parsed value: the text handed to the engine is
  // then JSON the shell wrote itself, which is also a valid JS expression,
  // whatever the caller passed in.
  // Ordered, so that an object reaches the page with its keys as written.
  auto valor = nlohmann::ordered_json::parse(json, nullptr, false);
  if (valor.is_discarded()) return;
  auto payload = valor.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
  auto codigo = fmt::format("window.__TOLVENAR_CANAL__ && window.__TOLVENAR_CANAL__({}, {}, {});", id, payload,
                            argumento_documento(documento));
  if (auto* vista = ventana.vista())
    vista->page()->runJavaScript(QString::fromStdString(codigo), QWebEngineScript::MainWorld);
}

void entregar_evento(VentanaQt& ventana, std::string_view documento, const std::vector<std::uint64_t>& ids,
                     std::string_view evento, std::string_view carga, std::function<void()> al_terminar) {
  auto* vista = ventana.vista();
  if (!vista || ids.empty()) return;
  // The payload goes as one JSON string, which the page parses once for all
  // its listeners: the shell writes it once per page, whatever their number.
  std::string lista;
  for (auto id : ids) {
    if (!lista.empty()) lista += ',';
    lista += std::to_string(id);
  }
  auto texto = nlohmann::json(carga).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  auto nombre = nlohmann::json(evento).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  auto codigo = fmt::format("window.__TOLVENAR_EVENTOS__ && window.__TOLVENAR_EVENTOS__([{}], {}, {}, {}); void 0;",
                            lista, nombre, texto, argumento_documento(documento));
  if (!al_terminar) {
    vista->page()->runJavaScript(QString::fromStdString(codigo), QWebEngineScript::MainWorld);
    return;
  }
  vista->page()->runJavaScript(QString::fromStdString(codigo), QWebEngineScript::MainWorld,
                               [al_terminar = std::move(al_terminar)](const QVariant&) { al_terminar(); });
}

}  // namespace tolvenar::shell

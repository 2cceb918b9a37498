#include "platform/shell/qt/canal.h"

#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "platform/shell/qt/ventanas.h"

namespace tolvenar::shell {

void llamar_callback(VentanaQt& ventana, std::uint64_t id, std::string_view json) {
  // Re-serialised from the parsed value: the text handed to the engine is
  // then JSON the shell wrote itself, which is also a valid JS expression,
  // whatever the caller passed in.
  // Ordered, so that an object reaches the page with its keys as written.
  auto valor = nlohmann::ordered_json::parse(json, nullptr, false);
  if (valor.is_discarded()) return;
  auto payload = valor.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
  auto codigo = fmt::format("window.__TOLVENAR_CANAL__ && window.__TOLVENAR_CANAL__({}, {});", id, payload);
  if (auto* vista = ventana.vista())
    vista->page()->runJavaScript(QString::fromStdString(codigo), QWebEngineScript::MainWorld);
}

}  // namespace tolvenar::shell

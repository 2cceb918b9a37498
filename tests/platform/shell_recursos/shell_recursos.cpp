/*
 * Builds the single Qt shell the resource tests share and calls its commands as a page would. The
 * shell is made once, with the updater facility and a hidden `main` window, and the first load of
 * that window's page is awaited before any test runs. `llamar` looks up the command, runs it, and
 * turns the JSON reply into a `RespuestaPagina`.
 */
#include "shell_recursos.h"

#include <QCoreApplication>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>

#include "apoyo/shell_qt_prueba.h"
#include "platform/shell/qt/ventanas.h"

namespace tolvenar::shell::pruebas {

ShellQt& shell_qt_de_prueba() {
  // The static lambda runs on the first call only; every later call returns the same shell.
  static ShellQt* n = [] {
    auto* construido = &tolvenar::pruebas::shell_de_prueba([](Constructor& c) { c.facilidad(actualizador()); });
    auto v = ConstructorVentana(construido->app(), "main", "about:blank").visible(false).construir();
    // Without the `main` window no test can call anything, so the program stops here.
    if (!v) std::abort();
    // The first document's start would leave the page the tests speak for.
    auto* pagina = ventana_qt(*construido->qt(), "main")->vista()->page();
    bool cargada = false;
    QObject::connect(pagina, &QWebEnginePage::loadFinished, [&cargada](bool) { cargada = true; });
    auto hasta = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!cargada && std::chrono::steady_clock::now() < hasta) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // A page that never finishes loading within 60 seconds still lets the shell be returned.
    return construido->qt().get();
  }();
  return *n;
}

RespuestaPagina llamar(const std::string& clave, const nlohmann::json& args, const std::string& ventana) {
  auto sobre = std::make_shared<std::optional<std::string>>();
  // The reply is stored as soon as it is given, with no event loop, so only commands that answer
  // during the call itself are seen.
  Invocacion inv{"plugin:" + clave, args.dump(), ventana, Respuesta([sobre](std::string s) { *sobre = std::move(s); })};
  const auto* comando = buscar_comando(shell_qt_de_prueba(), inv.comando);
  if (!comando) return {false, nullptr, "not found"};
  (*comando)(shell_qt_de_prueba(), inv);
  // A command that answers later leaves `sobre` empty and reads as "no answer".
  if (!*sobre) return {false, nullptr, "no answer"};
  auto j = nlohmann::json::parse(**sobre);
  if (j["ok"].get<bool>()) return {true, j["valor"], ""};
  return {false, nullptr, j["error"].get<std::string>()};
}

}  // namespace tolvenar::shell::pruebas

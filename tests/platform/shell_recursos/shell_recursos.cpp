#include "shell_recursos.h"

#include <QCoreApplication>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>

#include "apoyo/apoyo.h"
#include "platform/shell/qt/ventanas.h"

namespace tolvenar::shell::pruebas {

NucleoQt& nucleo_de_prueba() {
  static NucleoQt* n = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (getuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    static tolvenar::pruebas::CarpetaTemporal carpeta;
    setenv("XDG_RUNTIME_DIR", carpeta.ruta().c_str(), 1);
    setenv("XDG_DATA_HOME", carpeta.ruta().c_str(), 1);
    auto ctx = construir_contexto(RECURSOS_EMBEBIDOS());
    if (!ctx) std::abort();
    Constructor c;
    c.facilidad(actualizador());
    auto a = c.construir(std::move(*ctx));
    if (!a) std::abort();
    auto* app = new Aplicacion(std::move(*a));
    auto v = ConstructorVentana(app->app(), "main", "about:blank").visible(false).construir();
    if (!v) std::abort();
    // The first document's start would leave the page the tests speak for.
    auto* pagina = ventana_qt(*app->nucleo(), "main")->vista()->page();
    bool cargada = false;
    QObject::connect(pagina, &QWebEnginePage::loadFinished, [&cargada](bool) { cargada = true; });
    auto hasta = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!cargada && std::chrono::steady_clock::now() < hasta) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return app->nucleo().get();
  }();
  return *n;
}

RespuestaPagina llamar(const std::string& clave, const nlohmann::json& args, const std::string& ventana) {
  auto sobre = std::make_shared<std::optional<std::string>>();
  Invocacion inv{"plugin:" + clave, args.dump(), ventana, Respuesta([sobre](std::string s) { *sobre = std::move(s); })};
  const auto* comando = buscar_comando(nucleo_de_prueba(), inv.comando);
  if (!comando) return {false, nullptr, "not found"};
  (*comando)(nucleo_de_prueba(), inv);
  if (!*sobre) return {false, nullptr, "no answer"};
  auto j = nlohmann::json::parse(**sobre);
  if (j["ok"].get<bool>()) return {true, j["valor"], ""};
  return {false, nullptr, j["error"].get<std::string>()};
}

}  // namespace tolvenar::shell::pruebas

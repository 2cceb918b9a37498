// A facility is its registration: the test's shell is built without any, so
// none of their keys is served and none of their page modules exists, even
// where the authority grants the key; once added, both are there.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "shell_prueba.h"
#include "platform/shell/qt/shell_qt.h"
#include "platform/shell/qt/ventanas.h"

namespace tolvenar {
namespace {

using namespace std::chrono_literals;

// The embedded local content: the grants let the window `main` call from it.
constexpr char URL_LOCAL[] = "tolvenar://localhost/index.html";

void bombear_hasta(const std::function<bool()>& condicion, std::chrono::milliseconds limite = 30s) {
  auto fin = std::chrono::steady_clock::now() + limite;
  while (!condicion() && std::chrono::steady_clock::now() < fin)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

class Facilidades : public ::testing::Test {
 protected:
  static shell::App app() { return pruebas::shell_del_programa().app(); }
  static shell::VentanaQt* principal() { return shell::ventana_qt(shell::shell_qt(app()), "main"); }

  // Loads the local page anew in `main` and waits for its page API.
  static void cargar() {
    if (!principal()) {
      auto v = shell::ConstructorVentana(app(), "main", URL_LOCAL).titulo("main").visible(false).construir();
      ASSERT_TRUE(v.has_value()) << v.error();
    } else {
      // Marked first, so that the wait below sees the new document, not the old.
      evaluar("window.__viejo = true");
      principal()->vista()->setUrl(QUrl(QString::fromLatin1(URL_LOCAL)));
    }
    bombear_hasta([] {
      return evaluar("window.__viejo === undefined && typeof window.__TOLVENAR__ === 'object' && "
                     "document.readyState === 'complete'") == "true";
    });
  }

  // The JSON text of a page expression's value (the engine's callback).
  static std::optional<std::string> evaluar(const std::string& expresion) {
    std::optional<std::string> r;
    bool listo = false;
    principal()->vista()->page()->runJavaScript(
        QString::fromStdString("JSON.stringify(" + expresion + ")"), [&](const QVariant& v) {
          r = v.toString().toStdString();
          listo = true;
        });
    bombear_hasta([&] { return listo; }, 10s);
    return r;
  }

  // {"valor":…} or {"error":"…"} for one call through the page API.
  static std::string invocar(const std::string& clave, const std::string& args = "{}") {
    evaluar("(window.__r = null, window.__TOLVENAR__.invoke(" + std::string("'") + clave + "', " + args +
            ").then(v => { window.__r = {valor: v}; }, e => { window.__r = {error: e.message}; }), 0)");
    std::optional<std::string> r;
    bombear_hasta([&] {
      r = evaluar("window.__r");
      return r && *r != "null";
    });
    return r.value_or("sin respuesta");
  }
};

TEST_F(Facilidades, SinRegistrarNoHayComandosNiScriptYAlAgregarlaSi) {
  cargar();
  // The built-in modules are the shell's own: always there.
  EXPECT_EQ(invocar("plugin:app|version"), R"({"valor":"0.1.70"})");
  EXPECT_EQ(invocar("plugin:path|join", R"({paths: ["a", "b"]})"), R"({"valor":"a/b"})");
  // Granted keys of facilities this shell was built without.
  for (const char* clave : {"plugin:opener|open_url", "plugin:opener|reveal_item_in_dir", "plugin:dialog|open"}) {
    SCOPED_TRACE(clave);
    EXPECT_EQ(invocar(clave, R"({url: "https://example.com/"})"), std::string(R"({"error":"Command )") + clave + R"( not found"})");
  }
  EXPECT_EQ(evaluar("['opener', 'dialog', 'shell', 'updater', 'log'].map(m => typeof window.__TOLVENAR__[m])"),
            R"(["undefined","undefined","undefined","undefined","undefined"])");

  auto r = shell::agregar_facilidad(app(), shell::abridor());
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_FALSE(shell::agregar_facilidad(app(), shell::abridor()).has_value()) << "the same facility twice";
  // Served now, and it answers as the opener does: a path outside its scope is refused.
  EXPECT_EQ(invocar("plugin:opener|open_path", R"({path: "/etc/passwd"})"), R"({"error":"Not allowed to open path /etc/passwd"})");
  // Its page module comes with the documents created from now on.
  EXPECT_EQ(evaluar("typeof window.__TOLVENAR__.opener"), R"("undefined")");
  cargar();
  EXPECT_EQ(evaluar("typeof window.__TOLVENAR__.opener.openUrl"), R"("function")");
  EXPECT_EQ(evaluar("typeof window.__TOLVENAR__.dialog"), R"("undefined")");
  EXPECT_EQ(invocar("plugin:dialog|open"), R"({"error":"Command plugin:dialog|open not found"})");
}

}  // namespace
}  // namespace tolvenar

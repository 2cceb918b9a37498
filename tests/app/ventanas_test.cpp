/*
 * Tests the program's windows on the one test shell of the process: the three windows built by
 * construir_ventanas and their settings, refusal of a duplicate label or a malformed URL, closing
 * an engine window versus the main one, and mostrar_ventana_principal. SetUp forgets recorded
 * exits and deletes every window the previous test left, so each test starts with no windows and
 * no exits.
 */
#include "app/ventanas.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <chrono>
#include <unistd.h>
#include <vector>

#include "app/callbacks.h"
#include "apoyo/apoyo.h"
#include "apoyo/app_prueba.h"
#include "shell_prueba.h"
#include "common/estados.h"
#include "platform/shell/qt/shell_qt.h"
#include "platform/shell/qt/ventanas.h"

namespace tolvenar {
namespace {

using namespace std::chrono_literals;

// One shell per process, as in the program; each test builds the windows it needs.
class Ventanas : public ::testing::Test {
 protected:
  // The two states are registered once for the whole suite, because the shell and its app outlive
  // each test.
  static void SetUpTestSuite() {
    shell::App app = pruebas::shell_del_programa().app();
    app.gestionar<ListaSidecars>();
    app.gestionar<BanderaCierre>();
  }

  void SetUp() override {
    pruebas::olvidar_salidas(app());
    auto& n = shell::shell_qt(app());
    // Every window is deleted first and the table is cleared only after the loop, so the iteration
    // never runs over a changing map.
    for (auto& [etiqueta, v] : n.ventanas) delete v.data();
    n.ventanas.clear();
  }

  static shell::App app() { return pruebas::shell_del_programa().app(); }
  static std::vector<int> salidas() { return pruebas::salidas(app()); }
  // Null when no window carries the label.
  static shell::VentanaQt* ventana(std::string_view etiqueta) { return shell::ventana_qt(shell::shell_qt(app()), etiqueta); }

  // Gives up silently after limite; the caller checks the condition again.
  static void bombear_hasta(const std::function<bool()>& condicion, std::chrono::milliseconds limite = 20s) {
    auto fin = std::chrono::steady_clock::now() + limite;
    while (!condicion() && std::chrono::steady_clock::now() < fin)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }

  // Loads about:blank, so no page from the program's content is involved.
  static void construir(const char* etiqueta) {
    auto v = shell::ConstructorVentana(app(), etiqueta, "about:blank").titulo(etiqueta).construir();
    ASSERT_TRUE(v.has_value()) << v.error();
  }

};

TEST_F(Ventanas, LasTresVentanasConSusAjustes) {
  construir_ventanas(app());
  auto* principal = ventana("main");
  auto* tts = ventana("tts-motor");
  auto* sonidos = ventana("sonidos-motor");
  ASSERT_TRUE(principal && tts && sonidos);

  EXPECT_EQ(principal->windowTitle().toStdString(), "Tolvenar");
  // Main window: 1200x800, at least 900x600, frameless, shown, and opened at URL_LOGIN.
  EXPECT_EQ(principal->size(), QSize(1200, 800));
  EXPECT_EQ(principal->minimumSize(), QSize(900, 600));
  EXPECT_TRUE(principal->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(principal->isVisible());
  EXPECT_EQ(principal->vista()->url().toString().toStdString(), URL_LOGIN);

  struct Motor {
    shell::VentanaQt* v;
    const char* titulo;
    std::string_view url;
    bool gesto;
  } motores[] = {{tts, "Tolvenar TTS", URL_TTS, true}, {sonidos, "Tolvenar Sonidos", URL_SONIDOS, false}};
  for (const auto& m : motores) {
    SCOPED_TRACE(m.titulo);
    EXPECT_EQ(m.v->windowTitle().toStdString(), m.titulo);
    EXPECT_FALSE(m.v->isVisible());
    EXPECT_FALSE(m.v->windowFlags() & Qt::FramelessWindowHint);
    // WindowType_Mask isolates the window type from the other flags, so Qt::Tool is compared
    // exactly.
    EXPECT_EQ((m.v->windowFlags() & Qt::WindowType_Mask), Qt::Tool);
    EXPECT_EQ(m.v->vista()->url().toString().toStdString(), m.url);
    EXPECT_EQ(m.v->vista()->page()->settings()->testAttribute(QWebEngineSettings::PlaybackRequiresUserGesture),
              m.gesto);
  }
  // Only the sounds page may play without a gesture.
  EXPECT_TRUE(principal->vista()->page()->settings()->testAttribute(QWebEngineSettings::PlaybackRequiresUserGesture));
}

// A second "main" is refused. The URL with an unclosed IPv6 bracket is refused as well, and no
// window is left registered under its label.
TEST_F(Ventanas, UnaEtiquetaRepetidaNoSeConstruye) {
  construir("main");
  auto otra = shell::ConstructorVentana(app(), "main", "about:blank").construir();
  EXPECT_FALSE(otra.has_value());
  auto mala = shell::ConstructorVentana(app(), "rota", "http://[::1").construir();
  EXPECT_FALSE(mala.has_value());
  EXPECT_EQ(ventana("rota"), nullptr);
}

TEST_F(Ventanas, CerrarUnMotorLoCierraSinSalir) {
  construir("main");
  construir("tts-motor");
  ventana("tts-motor")->close();
  // Closing an engine window removes it from both the Qt table and buscar_ventana.
  bombear_hasta([] { return ventana("tts-motor") == nullptr; }, 2s);
  EXPECT_EQ(ventana("tts-motor"), nullptr);
  EXPECT_FALSE(shell::buscar_ventana(app(), "tts-motor").has_value());
  ASSERT_NE(ventana("main"), nullptr);
  // This one-second wait gives a late exit time to appear; none must come.
  bombear_hasta([] { return !salidas().empty(); }, 1s);
  EXPECT_TRUE(salidas().empty());
}

TEST_F(Ventanas, CerrarLaPrincipalLaOcultaYSaleConCero) {
  ASSERT_FALSE(pruebas::puerto_abierto(3210)) << "something else already listens on 127.0.0.1:3210";
  construir("main");
  // Closing main hides it rather than destroying it. The exit code 0 comes only after the sidecars
  // stop, so the next wait uses the 20 s default.
  ventana("main")->close();
  // Hidden at once, still there; the exit follows the stop of the sidecars.
  ASSERT_NE(ventana("main"), nullptr);
  EXPECT_FALSE(ventana("main")->isVisible());
  bombear_hasta([] { return !salidas().empty(); });
  EXPECT_EQ(salidas(), std::vector<int>{0});
  EXPECT_NE(ventana("main"), nullptr);
}

TEST_F(Ventanas, UnaSegundaInstanciaTraeLaPrincipal) {
  // Called before any main window exists, it must do nothing.
  mostrar_ventana_principal(app(), {"tolvenar"}, "/");  // no window yet: nothing happens
  construir("main");
  auto* v = ventana("main");
  // Minimized and then hidden, so the call has to both show the window and undo the minimizing.
  v->showMinimized();
  v->hide();
  ASSERT_FALSE(v->isVisible());
  mostrar_ventana_principal(app(), {"tolvenar", "--algo"}, "/tmp");
  EXPECT_TRUE(v->isVisible());
  EXPECT_FALSE(v->isMinimized());
}

}  // namespace
}  // namespace tolvenar

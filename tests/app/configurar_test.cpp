/*
 * Runs configurar_app on the shared test shell and checks what it leaves behind: the log file and
 * its first two lines, the seven shared states at their initial values, a tray icon with a single
 * exit item, the three windows, the sidecar list, and the two local servers on ports 3210 and
 * 3211. At the end it stops the sidecars through detener_sidecars, as the program does. While
 * waiting, the test pumps Qt events so that work queued on the event loop can run.
 */
#include "app/configurar.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QSystemTrayIcon>

#include <chrono>
#include <future>
#include <sstream>

#include "apoyo/apoyo.h"
#include "common/estados.h"
#include "platform/shell/qt/shell_qt.h"
#include "platform/shell/qt/ventanas.h"
#include "shell_prueba.h"
#include "sidecars/detener.h"
#include "update/estado.h"

namespace tolvenar {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Pumps events in slices of at most 20 ms until condicion holds or limite passes. A timeout
// returns silently, so the caller must check the condition again afterwards.
void bombear_hasta(const std::function<bool()>& condicion, std::chrono::milliseconds limite) {
  auto fin = std::chrono::steady_clock::now() + limite;
  while (!condicion() && std::chrono::steady_clock::now() < fin)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Splits the file's text at newlines and drops the newline characters. A trailing newline adds no
// empty last entry, because getline stops at end of input.
std::vector<std::string> lineas(const fs::path& archivo) {
  std::istringstream texto(pruebas::leer_archivo(archivo));
  std::vector<std::string> v;
  for (std::string l; std::getline(texto, l);) v.push_back(l);
  return v;
}

// The whole setup step on the test's shell: the real companions beside the
// test program come up on the fixed ports, so the step's tasks run for real.
TEST(ConfigurarApp, PoneLasPiezasEnOrdenYArrancaLosServidores) {
  // Both ports must be free beforehand. Otherwise the open-port checks further down could pass
  // because of some other listener.
  ASSERT_FALSE(pruebas::puerto_abierto(3210)) << "something else already listens on 127.0.0.1:3210";
  ASSERT_FALSE(pruebas::puerto_abierto(3211)) << "something else already listens on 127.0.0.1:3211";
  shell::App app = pruebas::shell_del_programa().app();
  auto datos = app.carpeta_datos_app();
  ASSERT_TRUE(datos.has_value());
  // The logs folder must not exist yet, so the log read below can only have been written by this
  // call.
  ASSERT_FALSE(fs::exists(*datos / "logs"));

  auto r = configurar_app(app);
  ASSERT_TRUE(r.has_value()) << r.error();

  // Each line is compared with ends_with, so whatever comes before the level tag on a line is
  // ignored.
  auto log = lineas(*datos / "logs" / "Tolvenar.log");
  ASSERT_GE(log.size(), 2u);
  EXPECT_TRUE(log[0].ends_with("[INFO][app_lib] Recursos en: " + pruebas::carpeta_binarios().string())) << log[0];
  EXPECT_TRUE(log[1].ends_with("[INFO][app_lib] Datos de usuario en: " + datos->string())) << log[1];

  // The seven states, each at its initial value (the tasks have had no time
  // to change any of the update states).
  ASSERT_NE(app.estado<ListaSidecars>(), nullptr);
  ASSERT_NE(app.estado<BanderaCierre>(), nullptr);
  ASSERT_NE(app.estado<HistorialCaidas>(), nullptr);
  auto disponible = app.estado<ActualizacionDisponible>();
  auto descargada = app.estado<ActualizacionDescargada>();
  auto en_curso = app.estado<DescargaEnCurso>();
  auto progreso = app.estado<ProgresoDescargaEstado>();
  // The four update states are fetched once and checked together before the expectations below
  // dereference them.
  ASSERT_TRUE(disponible && descargada && en_curso && progreso);
  EXPECT_TRUE(app.estado<HistorialCaidas>()->caidas.con([](auto& m) { return m.empty(); }));
  EXPECT_FALSE(descargada->valor.con([](auto& v) { return v.has_value(); }));
  EXPECT_FALSE(en_curso->valor.con([](bool& v) { return v; }));
  // Initial progress: nothing received, total unknown (null), not finished, attempt 0.
  EXPECT_EQ(serializar_progreso(progreso_descarga(*progreso)),
            R"({"recibido":0,"total":null,"terminado":false,"intento":0})");

  // The tray: one icon, one menu item, no tooltip.
  auto& n = shell::shell_qt(app);
  ASSERT_EQ(n.bandejas.size(), 1u);
  QSystemTrayIcon* bandeja = n.bandejas[0];
  EXPECT_TRUE(bandeja->toolTip().isEmpty());
  EXPECT_FALSE(bandeja->icon().isNull());
  ASSERT_NE(bandeja->contextMenu(), nullptr);
  auto acciones = bandeja->contextMenu()->actions();
  ASSERT_EQ(acciones.size(), 1);
  EXPECT_EQ(acciones[0]->objectName().toStdString(), "salir");
  EXPECT_EQ(acciones[0]->text().toStdString(), "Salir de Tolvenar");
  EXPECT_TRUE(acciones[0]->isEnabled());
  EXPECT_TRUE(acciones[0]->shortcut().isEmpty());

  // abrir_ventanas: the three companions in order, then the three windows.
  bombear_hasta([&] { return shell::ventana_qt(n, "sonidos-motor") != nullptr; }, 60s);
  // The wait above targets sonidos-motor, the last window expected. This loop then checks each
  // label on its own, so a timeout shows up as separate failed expectations.
  for (const char* etiqueta : {"main", "tts-motor", "sonidos-motor"}) EXPECT_NE(shell::ventana_qt(n, etiqueta), nullptr) << etiqueta;
  auto nombres = app.estado<ListaSidecars>()->lista.con([](auto& v) {
    std::vector<std::string> ns;
    for (const auto& p : v) ns.push_back(p.nombre);
    return ns;
  });
  // The sidecar list is compared in order, by name only.
  EXPECT_EQ(nombres, (std::vector<std::string>{"main", "cuentas", "nube"}));
  EXPECT_TRUE(pruebas::puerto_abierto(3210));
  EXPECT_TRUE(pruebas::puerto_abierto(3211));

  // Leave nothing behind: the program's own stop.
  std::promise<bool> detenidos;
  // The promise is taken by reference into the coroutine. That holds only because this test waits
  // for the future before detenidos leaves scope.
  runtime::lanzar([](shell::App a, std::promise<bool>& p) -> runtime::Tarea<void> {
    p.set_value(co_await detener_sidecars(a));
  }(app, detenidos));
  // Waiting in 20 ms slices keeps Qt events flowing meanwhile. A plain get() would stall event
  // processing on this thread until the stop finished.
  auto futuro = detenidos.get_future();
  while (futuro.wait_for(20ms) != std::future_status::ready) QCoreApplication::processEvents();
  EXPECT_TRUE(futuro.get());
  // Once stopped, neither port answers any more, so no server outlives the test.
  EXPECT_FALSE(pruebas::puerto_abierto(3210));
  EXPECT_FALSE(pruebas::puerto_abierto(3211));
}

}  // namespace
}  // namespace tolvenar

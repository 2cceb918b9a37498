/*
 * Tests the command and tray callbacks on a bare app from crear_app, without the Qt shell. Names
 * must match exactly to be served. progreso_descarga and estado_actualizacion answer
 * synchronously. A state that is not managed turns into an error naming its key. The two update
 * commands reject asynchronously, and the tray menu exits only on "salir". Buzon collects the
 * reply each invocation sends, so a test can read it at once or wait for it from another thread.
 */
#include "app/callbacks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "apoyo/apoyo.h"
#include "common/estados.h"

namespace tolvenar {
namespace {

using namespace std::chrono_literals;

// sobre holds the last reply and envios counts the replies; both are written under m, and cv wakes
// anyone waiting on esperar.
struct Buzon {
  std::mutex m;
  std::condition_variable cv;
  std::optional<std::string> sobre;
  int envios = 0;

  // Returns as soon as a reply is stored, or after limite with an empty optional. Callers must
  // therefore assert has_value themselves.
  std::optional<std::string> esperar(std::chrono::milliseconds limite = 10s) {
    std::unique_lock l(m);
    cv.wait_for(l, limite, [&] { return sobre.has_value(); });
    return sobre;
  }
};

// Arguments are always "{}" and the caller is always the window main. The reply callback holds
// buzon by shared_ptr, so the mailbox stays alive even if a task replies after the test has
// dropped its own reference.
shell::Invocacion invocacion(std::string comando, const std::shared_ptr<Buzon>& buzon) {
  return {std::move(comando), "{}", "main", shell::Respuesta([buzon](std::string s) {
            std::lock_guard l(buzon->m);
            buzon->sobre = std::move(s);
            ++buzon->envios;
            buzon->cv.notify_all();
          })};
}

class Despacho : public ::testing::Test {
 protected:
  // Each test gets its own temporary XDG_DATA_HOME before the shared states are registered on
  // app_.
  void SetUp() override {
    setenv("XDG_DATA_HOME", datos_.ruta().c_str(), 1);
    gestionar_estados_compartidos(app_);
  }
  // Declared before app_, so the folder is created first and destroyed last.
  pruebas::CarpetaTemporal datos_;
  shell::App app_ = shell::crear_app({"dev.kovaltis.tolvenar.prueba", "Tolvenar", std::nullopt});
};

// Each name differs from a served command by case, whitespace, a suffix or a separator, or belongs
// to another namespace. For all of them despachar_comando returns false and sends no reply.
TEST_F(Despacho, SoloLosCuatroNombresExactosSeAtienden) {
  for (const char* nombre : {"", "Progreso_descarga", "progreso_descarga ", " estado_actualizacion", "progreso",
                             "estado_actualizacion2", "plugin:app|version", "descargar-actualizacion"}) {
    SCOPED_TRACE(nombre);
    auto buzon = std::make_shared<Buzon>();
    auto inv = invocacion(nombre, buzon);
    EXPECT_FALSE(despachar_comando(app_, inv));
    EXPECT_FALSE(inv.respuesta.respondida());
  }
}

TEST_F(Despacho, LosSincronicosRespondenEnElActo) {
  auto buzon = std::make_shared<Buzon>();
  auto inv = invocacion("progreso_descarga", buzon);
  ASSERT_TRUE(despachar_comando(app_, inv));
  // Answered before the handler returned: no task involved.
  EXPECT_EQ(buzon->envios, 1);
  EXPECT_EQ(buzon->sobre, R"({"ok":true,"valor":{"recibido":0,"total":null,"terminado":false,"intento":0}})");

  auto buzon2 = std::make_shared<Buzon>();
  auto inv2 = invocacion("estado_actualizacion", buzon2);
  ASSERT_TRUE(despachar_comando(app_, inv2));
  // With no update available, the value is null.
  EXPECT_EQ(buzon2->sobre, R"({"ok":true,"valor":null})");

  Actualizacion a;
  a.version_actual = "0.1.70";
  a.version_nueva = "0.1.71";
  // con runs the lambda on the held value. Storing a here makes the next call report it with fase
  // "disponible" and notas null, since a sets no notes.
  app_.estado<ActualizacionDisponible>()->valor.con([&](auto& v) { v = a; });
  auto buzon3 = std::make_shared<Buzon>();
  auto inv3 = invocacion("estado_actualizacion", buzon3);
  ASSERT_TRUE(despachar_comando(app_, inv3));
  EXPECT_EQ(buzon3->sobre,
            R"({"ok":true,"valor":{"actual":"0.1.70","nueva":"0.1.71","notas":null,"fase":"disponible"}})");
}

// Here gestionar_estados_compartidos is never called. Each command still counts as handled, but
// its reply is an error naming both the missing state's key and the command, each in backticks.
TEST(DespachoSinEstados, UnEstadoAusenteRechazaNombrandoClaveYComando) {
  auto app = shell::crear_app({"dev.kovaltis.tolvenar.prueba", "Tolvenar", std::nullopt});
  struct Caso {
    const char* comando;
    const char* clave;
  } casos[] = {{"progreso_descarga", "`progreso`"}, {"estado_actualizacion", "`disponible`"}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.comando);
    auto buzon = std::make_shared<Buzon>();
    auto inv = invocacion(c.comando, buzon);
    EXPECT_TRUE(despachar_comando(app, inv));  // handled, though the body did not run
    ASSERT_TRUE(buzon->sobre.has_value());
    EXPECT_TRUE(buzon->sobre->starts_with(R"({"ok":false,"error":")")) << *buzon->sobre;
    EXPECT_NE(buzon->sobre->find(c.clave), std::string::npos) << *buzon->sobre;
    EXPECT_NE(buzon->sobre->find(std::string("`") + c.comando + "`"), std::string::npos) << *buzon->sobre;
  }
  // The later states of a command are looked up only after the earlier ones.
  app.gestionar<ActualizacionDisponible>();
  auto buzon = std::make_shared<Buzon>();
  auto inv = invocacion("estado_actualizacion", buzon);
  EXPECT_TRUE(despachar_comando(app, inv));
  ASSERT_TRUE(buzon->sobre.has_value());
  EXPECT_NE(buzon->sobre->find("`descargada`"), std::string::npos) << *buzon->sobre;
}

// With no update available or downloaded, each command's task rejects with its message. The reply
// comes later from the runtime, so it is read through esperar.
TEST_F(Despacho, LosAsincronicosSeRespondenAlTerminarSuTarea) {
  struct Caso {
    const char* comando;
    const char* rechazo;
  } casos[] = {
      {"descargar_actualizacion", "No hay ninguna actualización pendiente para descargar."},
      {"aplicar_actualizacion_descargada", "No hay una actualización descargada para aplicar. Volvé a intentar la descarga."},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.comando);
    auto buzon = std::make_shared<Buzon>();
    auto inv = invocacion(c.comando, buzon);
    ASSERT_TRUE(despachar_comando(app_, inv));
    auto sobre = buzon->esperar();
    ASSERT_TRUE(sobre.has_value());
    EXPECT_EQ(*sobre, std::string(R"({"ok":false,"error":")") + c.rechazo + "\"}");
  }
  // After both rejections, DescargaEnCurso is still false.
  EXPECT_FALSE(app_.estado<DescargaEnCurso>()->valor.con([](bool& v) { return v; }));
}

TEST_F(Despacho, ElMenuDeLaBandejaSoloSaleConSalir) {
  ASSERT_FALSE(pruebas::puerto_abierto(3210)) << "something else already listens on 127.0.0.1:3210";
  std::mutex m;
  std::condition_variable cv;
  std::vector<int> codigos;
  // al_salir is replaced so that codes are recorded instead of acted on. The lock and the
  // condition variable let the test wait for a call made on another thread.
  app_.datos().al_salir = [&](int codigo) {
    std::lock_guard l(m);
    codigos.push_back(codigo);
    cv.notify_all();
  };
  // Only the exact id "salir" counts; "Salir" and "otro" must be ignored.
  manejar_menu_bandeja(app_, "Salir");
  manejar_menu_bandeja(app_, "otro");
  manejar_menu_bandeja(app_, "salir");
  std::unique_lock l(m);
  ASSERT_TRUE(cv.wait_for(l, 20s, [&] { return !codigos.empty(); }));
  EXPECT_EQ(codigos, std::vector<int>{0});
  // The exit request also raises the close flag.
  EXPECT_TRUE(app_.estado<BanderaCierre>()->activa.load());
  // Only the one item leads to an exit request.
  EXPECT_FALSE(cv.wait_for(l, 1s, [&] { return codigos.size() > 1; }));
}

}  // namespace
}  // namespace tolvenar

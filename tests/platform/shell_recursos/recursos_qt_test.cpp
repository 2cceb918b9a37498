/*
 * Tests for the page resource table: it builds menus, submenus, images and trays through `llamar`,
 * which runs each command through the shared test shell and parses its JSON answer, then checks
 * how closing one resource changes the menus that hold it, how menu nesting is limited, and that
 * leaving a page drops everything it made. All cases share the one shell from
 * `shell_qt_de_prueba`, so each starts from the page left by the previous one.
 */
#include "platform/shell/qt/modulos/recursos.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "platform/shell/qt/modulos/menu.h"
#include "platform/shell/qt/ventanas.h"
#include "shell_recursos.h"

namespace tolvenar::shell {
namespace {

using pruebas::llamar;
ShellQt& shell_qt_prueba() { return pruebas::shell_qt_de_prueba(); }

// Returns 0 when `menu|new` fails, so the failure is already recorded and later calls with that id
// are refused rather than crashing the test.
std::uint64_t hacer(const nlohmann::json& args) {
  auto r = llamar("menu|new", args);
  EXPECT_TRUE(r.ok) << r.error;
  return r.ok ? r.valor["rid"].get<std::uint64_t>() : 0;
}

// Counts only the direct items of `menu`: a submenu inside it counts as one, whatever it holds.
std::size_t cuantos(std::uint64_t menu) { return llamar("menu|items", {{"rid", menu}}).valor.size(); }

TEST(RecursosQt, UnElementoLiberadoSaleDeLosMenusQueLoTenian) {
  auto a = hacer({{"kind", "MenuItem"}, {"text", "a"}});
  auto b = hacer({{"kind", "MenuItem"}, {"text", "b"}});
  // `a` now sits in two parents, `s` and `m`, so closing it must reach both.
  auto s = hacer({{"kind", "Submenu"}, {"text", "s"}, {"items", {a}}});
  auto m = hacer({{"kind", "Menu"}, {"items", {a, b, s}}});
  ASSERT_EQ(cuantos(m), 3u);
  ASSERT_TRUE(llamar("resources|close", {{"rid", a}}).ok);
  // Three items minus `a` leaves `b` and `s`, and `s`, which held only `a`, ends with none.
  EXPECT_EQ(cuantos(m), 2u);
  EXPECT_EQ(cuantos(s), 0u);
  // Its id is gone for good: a second close and any use are refused alike.
  EXPECT_EQ(llamar("resources|close", {{"rid", a}}).error, error_recurso_desconocido(a));
  EXPECT_EQ(llamar("menu|text", {{"rid", a}}).error, error_recurso_desconocido(a));
  // Appending a closed id is refused as a whole: the count below stays at 2.
  EXPECT_FALSE(llamar("menu|append", {{"rid", m}, {"items", {a}}}).ok);
  EXPECT_EQ(cuantos(m), 2u);
}

TEST(RecursosQt, NiCiclosNiMasNivelesQueElTopeYLoRechazadoNoCambiaNada) {
  auto s1 = hacer({{"kind", "Submenu"}, {"text", "1"}});
  auto s2 = hacer({{"kind", "Submenu"}, {"text", "2"}, {"items", {s1}}});
  auto s3 = hacer({{"kind", "Submenu"}, {"text", "3"}, {"items", {s2}}});
  struct Caso {
    const char* nombre;
    std::uint64_t padre;
    std::uint64_t hijo;
  };
  // `s3` holds `s2`, which holds `s1`, so each pair would put a menu somewhere below itself.
  const Caso ciclos[] = {{"a sí mismo", s1, s1}, {"el abuelo en el nieto", s1, s3}, {"el padre en el hijo", s2, s3}};
  for (const auto& c : ciclos) {
    SCOPED_TRACE(c.nombre);
    auto r = llamar("menu|append", {{"rid", c.padre}, {"items", {c.hijo}}});
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("inside itself"), std::string::npos) << r.error;
  }
  // The refused appends changed nothing: `s1` is still empty and `s2` still holds only `s1`.
  EXPECT_EQ(cuantos(s1), 0u);
  EXPECT_EQ(cuantos(s2), 1u);

  // s3 holds three levels; five more on top reach the limit, a sixth passes it.
  auto arriba = s3;
  // Each turn wraps the previous top in a new submenu, one level deeper per turn.
  for (std::size_t i = 0; i < MAX_PROFUNDIDAD_MENU - 3; ++i) arriba = hacer({{"kind", "Submenu"}, {"items", {arriba}}});
  auto menu = hacer({{"kind", "Menu"}, {"items", {arriba}}});
  EXPECT_EQ(cuantos(menu), 1u);
  // One more wrapping submenu over `arriba` is refused at creation, before any id is given out.
  auto de_mas = llamar("menu|new", {{"kind", "Submenu"}, {"items", {arriba}}});
  EXPECT_FALSE(de_mas.ok);
  EXPECT_NE(de_mas.error.find("levels deep"), std::string::npos) << de_mas.error;
  // The deepest submenu cannot take one more submenu either.
  auto hoja = hacer({{"kind", "Submenu"}});
  // `s1` is the bottom of the chain, so an item added under it deepens the whole chain past the
  // limit.
  EXPECT_FALSE(llamar("menu|append", {{"rid", s1}, {"items", {hoja}}}).ok);
  EXPECT_EQ(cuantos(s1), 0u);
}

TEST(RecursosQt, LaPaginaQueSeVaSeLlevaSusRecursosYLaSiguienteEmpiezaVacia) {
  // A 1×1 image needs 1 × 1 × 4 = 4 RGBA bytes, exactly the four given.
  auto img = llamar("image|new", {{"rgba", {1, 2, 3, 4}}, {"width", 1}, {"height", 1}});
  ASSERT_TRUE(img.ok) << img.error;
  // `image|new` answers with the bare id, not an object holding `rid`.
  auto rid = img.valor.get<std::uint64_t>();
  auto tray = llamar("tray|new", {{"id", "t"}});
  ASSERT_TRUE(tray.ok) << tray.error;
  auto* v = ventana_qt(shell_qt_prueba(), "main");
  ASSERT_NE(v, nullptr);
  dejar_pagina(shell_qt_prueba(), *v);
  EXPECT_EQ(llamar("image|size", {{"rid", rid}}).error, error_recurso_desconocido(rid));
  // A tray id that no longer exists reads as null rather than as an error.
  EXPECT_TRUE(llamar("tray|get_by_id", {{"id", "t"}}).valor.is_null());
  // The same id in the new page is free again.
  EXPECT_TRUE(llamar("tray|new", {{"id", "t"}}).ok);
}

TEST(RecursosQt, UnaVentanaQueNoExisteNoHaceNada) {
  // The third argument is the calling window; no window of that name exists in the shell.
  auto r = llamar("image|new", {{"rgba", {1, 2, 3, 4}}, {"width", 1}, {"height", 1}}, "cerrada");
  EXPECT_EQ(r.error, "the window `cerrada` is closed");
}

}  // namespace
}  // namespace tolvenar::shell

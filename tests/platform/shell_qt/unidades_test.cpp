/*
 * Checks the unit registry of ShellQt. instalar_unidad adds a named set of commands,
 * buscar_comando finds one from a key shaped plugin:<unit>|<command>, and estado_unidad returns a
 * unit's state only as its own type. The helper unidad makes every command push unit/command into
 * a shared list, so a lookup shows which command it reached.
 */
#include "platform/shell/qt/unidad.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/shell/qt/shell_qt.h"

namespace tolvenar::shell {
namespace {

struct EstadoPrueba {
  int valor = 7;
};

// A unit whose every command records its name, so a lookup shows which one it reached.
Unidad unidad(std::string nombre, std::vector<std::string> comandos, std::shared_ptr<std::vector<std::string>> vistos) {
  Unidad u;
  u.nombre = nombre;
  for (const auto& c : comandos)
    u.comandos[c] = [vistos, clave = nombre + "/" + c](ShellQt&, Invocacion&) { vistos->push_back(clave); };
  return u;
}

TEST(Unidades, UnaClaveLlegaSoloAlComandoDeSuUnidad) {
  ShellQt n;
  auto vistos = std::make_shared<std::vector<std::string>>();
  ASSERT_TRUE(instalar_unidad(n, unidad("window", {"close", "minimize"}, vistos)).has_value());
  ASSERT_TRUE(instalar_unidad(n, unidad("resources", {"close"}, vistos)).has_value());
  struct Caso {
    // Only the exact form matches: the unit name is case-sensitive, and empty parts, a missing
    // prefix or an extra bar find nothing. A command of one unit is not found under another.
    const char* clave;
    const char* llega;  // nullptr: no command
  } casos[] = {
      {"plugin:window|close", "window/close"},
      {"plugin:resources|close", "resources/close"},
      {"plugin:window|minimize", "window/minimize"},
      {"plugin:resources|minimize", nullptr},
      {"plugin:window|", nullptr},
      {"plugin:window", nullptr},
      {"plugin:|close", nullptr},
      {"plugin:window|close|", nullptr},
      {"plugin:window||close", nullptr},
      {"plugin:Window|close", nullptr},
      {"window|close", nullptr},
      {"close", nullptr},
      {"plugin:opener|open_url", nullptr},
      {"", nullptr},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.clave);
    vistos->clear();
    const ComandoUnidad* comando = buscar_comando(n, c.clave);
    if (!c.llega) {
      EXPECT_EQ(comando, nullptr);
      continue;
    }
    ASSERT_NE(comando, nullptr);
    Invocacion inv{c.clave, "{}", "main", Respuesta([](std::string) {})};
    (*comando)(n, inv);
    EXPECT_EQ(*vistos, std::vector<std::string>{c.llega});
  }
}

TEST(Unidades, UnNombreRepetidoOVacioNoSeInstalaYNoReemplazaAlPrimero) {
  ShellQt n;
  auto vistos = std::make_shared<std::vector<std::string>>();
  ASSERT_TRUE(instalar_unidad(n, unidad("opener", {"open_url"}, vistos)).has_value());
  // The repeated name is refused and the first unit stays, so open_path never becomes reachable.
  EXPECT_FALSE(instalar_unidad(n, unidad("opener", {"open_path"}, vistos)).has_value());
  EXPECT_FALSE(instalar_unidad(n, unidad("", {"x"}, vistos)).has_value());
  EXPECT_NE(buscar_comando(n, "plugin:opener|open_url"), nullptr);
  EXPECT_EQ(buscar_comando(n, "plugin:opener|open_path"), nullptr);
  EXPECT_EQ(n.unidades.lista.size(), 1u);
}

TEST(Unidades, ElEstadoSeAlcanzaSoloConSuTipo) {
  ShellQt n;
  Unidad u;
  u.nombre = "event";
  auto e = std::make_shared<EstadoPrueba>();
  u.estado = e;
  ASSERT_TRUE(instalar_unidad(n, std::move(u)).has_value());
  EXPECT_EQ(estado_unidad<EstadoPrueba>(n, "event"), e);
  // Asking for the wrong type gives null rather than a cast of the stored state.
  EXPECT_EQ(estado_unidad<int>(n, "event"), nullptr);
  EXPECT_EQ(estado_unidad<EstadoPrueba>(n, "menu"), nullptr);
}

}  // namespace
}  // namespace tolvenar::shell

/*
 * Tests how the engine's argument list is built. It is the program name, `--webEngineArgs`, and
 * one host-resolver-rules flag. That flag always starts with the localhost mapping and appends any
 * rules the user set in the environment string, which `partir_banderas` splits into flags.
 */
#include "platform/shell/argumentos_motor.h"

#include <gtest/gtest.h>

namespace tolvenar::shell {
namespace {

TEST(ArgumentosMotor, LocalhostVaA127YLasReglasDelUsuarioSiguenDetras) {
  struct Caso {
    const char* nombre;
    std::optional<std::string_view> entorno;
    std::string reglas;
  } casos[] = {
      {"sin variable", std::nullopt, "MAP localhost 127.0.0.1"},
      {"otras banderas", "--disable-gpu --lang=es", "MAP localhost 127.0.0.1"},
      {"reglas del usuario entre comillas", "--disable-gpu \"--host-resolver-rules=MAP *.prueba 10.0.0.1\"",
       "MAP localhost 127.0.0.1,MAP *.prueba 10.0.0.1"},
      {"reglas del usuario sin blancos", "--host-resolver-rules=EXCLUDE", "MAP localhost 127.0.0.1,EXCLUDE"},
      {"reglas vacias", "--host-resolver-rules=", "MAP localhost 127.0.0.1"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    // The list always has exactly three entries, so other flags in the variable, such as
    // `--disable-gpu`, are not passed on here, and empty user rules add nothing.
    auto a = argumentos_motor("tolvenar", c.entorno);
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0], "tolvenar");
    EXPECT_EQ(a[1], "--webEngineArgs");
    EXPECT_EQ(a[2], "--host-resolver-rules=" + c.reglas);
  }
}

TEST(PartirBanderas, PartePorBlancosFueraDeComillas) {
  // Quotes group blanks and are removed, tabs count as blanks, and an empty pair of quotes gives
  // an empty entry.
  EXPECT_EQ(partir_banderas("  --a  --b=\"x y\"\t\"--c=d e\" \"\" "),
            (std::vector<std::string>{"--a", "--b=x y", "--c=d e", ""}));
  EXPECT_TRUE(partir_banderas("   ").empty());
}

}  // namespace
}  // namespace tolvenar::shell

/*
 * Tests the readers of command arguments that come from the page. `leer_argumentos` accepts only a
 * single JSON object. The `campo_*` readers each check one field's type and bounds, and their
 * error names that field in backticks. `nombrar_comando` adds the command to such errors.
 * `comprobar_anidamiento` rejects raw text nested too deep.
 */
#include "platform/shell/argumentos_pagina.h"

#include <gtest/gtest.h>

#include <string>

namespace tolvenar::shell {
namespace {

TEST(ArgumentosPagina, SoloUnObjetoJsonEsUnaListaDeArgumentos) {
  // An empty text, values that are not objects, malformed JSON, and a second value after the first
  // are all refused.
  for (const char* texto : {"", "null", "[]", "1", "\"rid\"", "{", "{\"a\":}", "{} {}"}) {
    SCOPED_TRACE(texto);
    EXPECT_FALSE(leer_argumentos(texto));
  }
  EXPECT_TRUE(leer_argumentos("{}"));
  EXPECT_TRUE(leer_argumentos(R"({"rid":1})"));
}

TEST(ArgumentosPagina, UnIdEsUnEnteroPositivoQueUnNumeroDeLaPaginaLlevaExacto) {
  struct Caso {
    const char* json;
    bool valido;
    std::uint64_t id;
  };
  const Caso casos[] = {
      {R"({"rid":1})", true, 1},
      {R"({"rid":7.0})", true, 7},
      {R"({"rid":9007199254740991})", true, 9007199254740991ull},
      {R"({"rid":9007199254740992})", false, 0},
      {R"({"rid":0})", false, 0},
      {R"({"rid":-1})", false, 0},
      {R"({"rid":1.5})", false, 0},
      {R"({"rid":1e300})", false, 0},
      {R"({"rid":"1"})", false, 0},
      {R"({"rid":true})", false, 0},
      {R"({"rid":[1]})", false, 0},
      {R"({"rid":null})", false, 0},
      {R"({})", false, 0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.json);
    auto id = campo_id(*leer_argumentos(c.json), "rid");
    EXPECT_EQ(id.has_value(), c.valido) << (id ? "" : id.error());
    if (id && c.valido) {
      EXPECT_EQ(*id, c.id);
    }
    if (!id) {
      // Every rejection, a missing field included, names `rid` in backticks.
      EXPECT_NE(id.error().find("`rid`"), std::string::npos) << "the rejection names the field: " << id.error();
    }
  }
}

TEST(ArgumentosPagina, LosTextosYLosBytesTienenTipoYTope) {
  auto args = *leer_argumentos(R"({"t":"hola","n":3,"b":[0,255,7],"malo":[0,256],"mixto":[1,"2"],"largo":"xxxxx"})");
  EXPECT_EQ(*campo_texto(args, "t"), "hola");
  EXPECT_FALSE(campo_texto(args, "n"));
  // The optional cap is a maximum length: "xxxxx" has 5 characters, so it fails at 4 and passes at
  // 5.
  EXPECT_FALSE(campo_texto(args, "largo", 4));
  EXPECT_TRUE(campo_texto(args, "largo", 5));
  // An absent field is an empty optional for the `_opcional` reader but an error for the plain
  // one.
  EXPECT_EQ(*campo_texto_opcional(args, "falta"), std::nullopt);
  EXPECT_FALSE(campo_texto(args, "falta"));

  // A byte list must hold only integers from 0 to 255, no more of them than the cap, and must be
  // an array.
  EXPECT_EQ(*campo_bytes(args, "b", 3), (std::vector<unsigned char>{0, 255, 7}));
  EXPECT_FALSE(campo_bytes(args, "b", 2)) << "more bytes than the cap";
  EXPECT_FALSE(campo_bytes(args, "malo", 10));
  EXPECT_FALSE(campo_bytes(args, "mixto", 10));
  EXPECT_FALSE(campo_bytes(args, "t", 10));
}

TEST(ArgumentosPagina, EnterosDentroDeSuRangoYBooleanosDeVerdad) {
  auto args = *leer_argumentos(R"({"p":2,"neg":-3,"f":2.5,"b":false,"cero":0})");
  // The range is inclusive: 2 fits [0, 2] but not [0, 1]. Fractions and booleans are not integers.
  EXPECT_EQ(*campo_entero(args, "p", 0, 2), 2);
  EXPECT_FALSE(campo_entero(args, "p", 0, 1));
  EXPECT_EQ(*campo_entero(args, "neg", -5, 5), -3);
  EXPECT_FALSE(campo_entero(args, "f", 0, 10));
  EXPECT_FALSE(campo_entero(args, "b", 0, 10));
  EXPECT_EQ(*campo_bool(args, "b"), false);
  EXPECT_FALSE(campo_bool(args, "cero")) << "0 is not false";
  EXPECT_EQ(*campo_bool_opcional(args, "falta"), std::nullopt);
}

TEST(ArgumentosPagina, UnaListaDeIdsTieneTope) {
  auto args = *leer_argumentos(R"({"ids":[1,2,3],"cero":[1,0],"no":{"a":1}})");
  // Every id must be positive and the count within the cap; one 0 fails the whole list, and so
  // does an object.
  EXPECT_EQ(*campo_ids(args, "ids", 3), (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_FALSE(campo_ids(args, "ids", 2));
  EXPECT_FALSE(campo_ids(args, "cero", 5));
  EXPECT_FALSE(campo_ids(args, "no", 5));
}

TEST(ArgumentosPagina, ElRechazoDeUnArgumentoNombraElComando) {
  struct Caso {
    const char* texto;
    const char* esperado;
  };
  // Only texts of the form "invalid args `field`: reason" get " for command <key>" after the
  // field. Anything else, an unclosed backtick included, is returned unchanged.
  const Caso casos[] = {
      {"invalid args `rid`: missing", "invalid args `rid` for command plugin:menu|text: missing"},
      {"invalid args `a b`: expected a text", "invalid args `a b` for command plugin:menu|text: expected a text"},
      // Not about one argument: left as it is.
      {"unknown resource id 4", "unknown resource id 4"},
      {"invalid args `sin cierre", "invalid args `sin cierre"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    EXPECT_EQ(nombrar_comando(c.texto, "plugin:menu|text"), c.esperado);
  }
  // What the readers write is in the form the runner completes.
  auto falta = campo_id(*leer_argumentos("{}"), "rid");
  // The readers' own error texts already have the form that `nombrar_comando` completes.
  ASSERT_FALSE(falta);
  EXPECT_EQ(nombrar_comando(falta.error(), "plugin:image|size"), "invalid args `rid` for command plugin:image|size: missing");
}


// `n` arrays one inside the other, around `dentro`.
std::string anidado(std::size_t n, std::string_view dentro = "") {
  // For example, anidado(2, "x") gives "[[x]]".
  return std::string(n, '[') + std::string(dentro) + std::string(n, ']');
}

// The limit is 256 levels, and the enclosing arguments object counts as one. So anidado(255) as a
// field reaches 256 and passes, while anidado(256) reaches 257 and fails. The error names the
// top-level field where the limit was passed. It names none when the whole text is the deep value,
// or when the field name holds an escape.
TEST(ArgumentosPagina, UnValorDemasiadoHondoSeRechazaSinLeerloEnteroYNombraSuCampo) {
  const std::string clave = "plugin:event|emit";
  const std::string motivo = "nested deeper than 256 levels of arrays and objects";
  struct Caso {
    std::string nombre;
    std::string texto;
    std::string error;  // empty: passes
  };
  const Caso casos[] = {
      {"la carga de 100.000 niveles", R"({"event":"e","payload":)" + anidado(100'000) + "}",
       "invalid args `payload` for command plugin:event|emit: " + motivo},
      {"opciones con un campo hondo", R"({"options":{"x":)" + anidado(100'000) + "}}",
       "invalid args `options` for command plugin:event|emit: " + motivo},
      {"objetos en vez de listas", R"({"a":)" + [] {
         std::string t;
         for (int i = 0; i < 60'000; ++i) t += R"({"b":)";
         t += "1";
         for (int i = 0; i < 60'000; ++i) t += "}";
         return t;
       }() + "}",
       "invalid args `a` for command plugin:event|emit: " + motivo},
      {"justo en el límite", R"({"payload":)" + anidado(255) + "}", ""},
      {"un nivel de más", R"({"payload":)" + anidado(256) + "}",
       "invalid args `payload` for command plugin:event|emit: " + motivo},
      {"muchos hermanos llanos", R"({"payload":[)" + [] {
         std::string t;
         // 10,000 siblings, each three levels deep, pass: only depth counts, not breadth.
         for (int i = 0; i < 10'000; ++i) t += (i ? ",[[1]]" : "[[1]]");
         return t;
       }() + "]}",
       ""},
      {"corchetes dentro de un texto", R"({"payload":")" + std::string(100'000, '[') + "\"}", ""},
      {"tras una comilla escapada el texto sigue", R"({"payload":"a\"\\\")" + std::string(1000, '[') + "\"}", ""},
      {"una barra escapada cierra el texto", R"({"payload":"a\\",")" + std::string(1000, '[') + "\"}", ""},
      {"los argumentos mismos son una lista honda", anidado(100'000), "invalid args for command plugin:event|emit: " + motivo},
      {"un campo de nombre raro no se repite", "{\"a\\u001b[31m\":" + anidado(1000) + "}",
       "invalid args for command plugin:event|emit: " + motivo},
      {"JSON roto antes del fondo pasa, y su comando lo rechaza", R"({"payload":[[[}})" + anidado(1000), ""},
  };
  // Brackets inside strings do not count, an escaped quote does not end a string, and an escaped
  // backslash does not hide the closing quote. Broken JSON that ends before the limit passes this
  // check and is left for the command to reject.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto r = comprobar_anidamiento(c.texto, clave);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace tolvenar::shell

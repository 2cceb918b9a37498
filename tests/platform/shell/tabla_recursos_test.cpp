/*
 * Exercises TablaRecursos, which hands out numeric ids for resources. Each record is tied to an
 * owner taken from dueno_actual: a page name and a document number, optionally split by a second
 * name. Lookups and frees check that owner, and a per-page bound limits how many records one page
 * holds. Leaving a page or its frames returns the released records in creation order. Vivos gives
 * each record a payload whose deleter lowers a shared counter, so the tests see exactly when the
 * table, or a caller holding a returned record, lets it go.
 */
#include "platform/shell/tabla_recursos.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tolvenar::shell {
namespace {

// Counts how many records are still alive: a freed resource must let go of
// its record, and nothing else may.
struct Vivos {
  std::shared_ptr<int> contador = std::make_shared<int>(0);
  std::shared_ptr<void> nuevo() {
    ++*contador;
    auto c = contador;
    // The deleter holds its own copy of the counter, so the count stays valid even if a record
    // outlives its Vivos.
    return std::shared_ptr<void>(new int(0), [c](void* p) {
      --*c;
      delete static_cast<int*>(p);
    });
  }
};

TEST(TablaRecursos, UnIdSoloLoAlcanzaLaPaginaQueLoHizo) {
  TablaRecursos t;
  Vivos vivos;
  auto main = t.dueno_actual("main");
  auto otra = t.dueno_actual("tts-motor");
  auto id = t.agregar(main, ClaseRecurso::Imagen, vivos.nuevo());
  ASSERT_TRUE(id);
  EXPECT_TRUE(t.buscar(main, *id));

  struct Caso {
    const char* nombre;
    DuenoRecurso dueno;
    std::uint64_t id;
  };
  // A bumped document number stands for the same window after a navigation, which must no longer
  // reach the old id. Id 0 is refused like any unknown id.
  const Caso casos[] = {
      {"otra ventana", otra, *id},
      {"la misma ventana tras navegar", DuenoRecurso{"main", main.documento + 1}, *id},
      {"un id que nunca existió", main, *id + 1000},
      {"el id cero", main, 0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto b = t.buscar(c.dueno, c.id);
    ASSERT_FALSE(b);
    // The same words for all: a page cannot tell another's ids from none.
    EXPECT_EQ(b.error(), error_recurso_desconocido(c.id));
    EXPECT_FALSE(t.quitar(c.dueno, c.id));
  }
  EXPECT_EQ(*vivos.contador, 1) << "a refused free must not free anything";
}

TEST(TablaRecursos, DejarLaPaginaLiberaTodoLoSuyoYNadaMas) {
  TablaRecursos t;
  Vivos vivos;
  auto main = t.dueno_actual("main");
  auto otra = t.dueno_actual("otra");
  std::vector<std::uint64_t> de_main;
  for (int i = 0; i < 5; ++i) de_main.push_back(*t.agregar(main, ClaseRecurso::Elemento, vivos.nuevo()));
  auto ajeno = *t.agregar(otra, ClaseRecurso::Bandeja, vivos.nuevo());

  auto sueltos = t.dejar_pagina("main");
  ASSERT_EQ(sueltos.size(), de_main.size());
  for (size_t i = 0; i < sueltos.size(); ++i) EXPECT_EQ(sueltos[i].id, de_main[i]) << "in the order they were made";
  sueltos.clear();
  EXPECT_EQ(*vivos.contador, 1);

  auto nueva = t.dueno_actual("main");
  // dejar_pagina moves main to a new document number, so the old ids stay out of reach even under
  // the same page name.
  EXPECT_NE(nueva.documento, main.documento);
  for (auto id : de_main) EXPECT_FALSE(t.buscar(nueva, id)) << id;
  EXPECT_TRUE(t.buscar(otra, ajeno));
  // The new document starts from an empty page and ids are never reused.
  EXPECT_EQ(t.cuantos(nueva), 0u);
  auto id = t.agregar(nueva, ClaseRecurso::Imagen, vivos.nuevo());
  ASSERT_TRUE(id);
  // ajeno was the newest id before, so a larger id shows that the numbering kept going after the
  // release.
  EXPECT_GT(*id, ajeno);
}

TEST(TablaRecursos, UnaPaginaLlenaNoHaceMasYLasOtrasSiguen) {
  TablaRecursos t(3);
  auto main = t.dueno_actual("main");
  // A null payload still takes a slot toward the bound.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(t.agregar(main, ClaseRecurso::Imagen, nullptr));
  auto lleno = t.agregar(main, ClaseRecurso::Imagen, nullptr);
  ASSERT_FALSE(lleno);
  // The refusal names the bound, here 3.
  EXPECT_NE(lleno.error().find("3"), std::string::npos) << lleno.error();
  EXPECT_TRUE(t.agregar(t.dueno_actual("otra"), ClaseRecurso::Imagen, nullptr));
  // Freeing one makes room again.
  auto primero = t.de_clase(main, ClaseRecurso::Imagen).front()->id;
  ASSERT_TRUE(t.quitar(main, primero));
  EXPECT_TRUE(t.agregar(main, ClaseRecurso::Imagen, nullptr));
}

TEST(TablaRecursos, QuitarDevuelveElRegistroUnaSolaVez) {
  TablaRecursos t;
  Vivos vivos;
  auto main = t.dueno_actual("main");
  auto id = *t.agregar(main, ClaseRecurso::Menu, vivos.nuevo());
  {
    auto r = t.quitar(main, id);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->clase, ClaseRecurso::Menu);
    EXPECT_EQ(*vivos.contador, 1) << "the record lives until the caller drops it";
  }
  EXPECT_EQ(*vivos.contador, 0);
  EXPECT_FALSE(t.quitar(main, id));
}


TEST(TablaRecursos, CadaDocumentoDeLaPaginaVeLoSuyoYLosMarcosIdosSeLlevanLoDeEllos) {
  TablaRecursos t(4);
  Vivos vivos;
  // Three owners on page main that differ only in the second argument, which dejar_marcos later
  // treats as frame names.
  auto arriba = t.dueno_actual("main", "arriba");
  auto marco = t.dueno_actual("main", "marco");
  auto otro = t.dueno_actual("main", "otro");
  auto de_arriba = *t.agregar(arriba, ClaseRecurso::Imagen, vivos.nuevo());
  auto de_marco = *t.agregar(marco, ClaseRecurso::Imagen, vivos.nuevo());
  auto de_otro = *t.agregar(otro, ClaseRecurso::Menu, vivos.nuevo());

  struct Caso {
    const char* nombre;
    DuenoRecurso quien;
    std::uint64_t id;
    bool alcanza;
  };
  const Caso casos[] = {
      {"arriba lo suyo", arriba, de_arriba, true},
      {"arriba lo del marco", arriba, de_marco, false},
      {"el marco lo de arriba", marco, de_arriba, false},
      {"el marco lo suyo", marco, de_marco, true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(bool(t.buscar(c.quien, c.id)), c.alcanza);
  }
  EXPECT_FALSE(t.quitar(marco, de_arriba));
  // The page's bound counts every document of it together.
  EXPECT_EQ(t.cuantos(arriba), 3u);
  // arriba already counts 3 records against a bound of 4, so this one fits, and the next is
  // refused whichever document asks.
  EXPECT_TRUE(t.agregar(marco, ClaseRecurso::Imagen, nullptr));
  EXPECT_FALSE(t.agregar(arriba, ClaseRecurso::Imagen, nullptr));
  // With true, de_clase counts the images of every document of the page: arriba's one and the two
  // made under marco.
  EXPECT_EQ(t.de_clase(arriba, ClaseRecurso::Imagen, true).size(), 3u);
  EXPECT_EQ(t.de_clase(arriba, ClaseRecurso::Imagen).size(), 1u);
  EXPECT_TRUE(t.vigente(marco));

  // The frames "marco" and "otro" went: theirs comes back, the top's stays.
  auto sueltos = t.dejar_marcos("main", {"arriba"});
  // The third released record is the null-payload image made under marco; only two of the three
  // carry counted payloads, so the counter drops from 3 to 1.
  ASSERT_EQ(sueltos.size(), 3u);
  EXPECT_EQ(sueltos[0].id, de_marco);
  EXPECT_EQ(sueltos[1].id, de_otro);
  sueltos.clear();
  EXPECT_EQ(*vivos.contador, 1);
  EXPECT_TRUE(t.buscar(arriba, de_arriba));
  EXPECT_EQ(t.cuantos(arriba), 1u);

  // After a navigation no document of the old page is current any more.
  auto suelto = t.dejar_pagina("main");
  EXPECT_FALSE(t.vigente(arriba));
  // A fresh dueno_actual with the same names is current again.
  EXPECT_TRUE(t.vigente(t.dueno_actual("main", "arriba")));
}

}  // namespace
}  // namespace tolvenar::shell

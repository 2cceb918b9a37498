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
  EXPECT_NE(nueva.documento, main.documento);
  for (auto id : de_main) EXPECT_FALSE(t.buscar(nueva, id)) << id;
  EXPECT_TRUE(t.buscar(otra, ajeno));
  // The new document starts from an empty page and ids are never reused.
  EXPECT_EQ(t.cuantos(nueva), 0u);
  auto id = t.agregar(nueva, ClaseRecurso::Imagen, vivos.nuevo());
  ASSERT_TRUE(id);
  EXPECT_GT(*id, ajeno);
}

TEST(TablaRecursos, UnaPaginaLlenaNoHaceMasYLasOtrasSiguen) {
  TablaRecursos t(3);
  auto main = t.dueno_actual("main");
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(t.agregar(main, ClaseRecurso::Imagen, nullptr));
  auto lleno = t.agregar(main, ClaseRecurso::Imagen, nullptr);
  ASSERT_FALSE(lleno);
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

}  // namespace
}  // namespace tolvenar::shell

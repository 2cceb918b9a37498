/*
 * Tests `AlmacenEstados`, a store holding at most one value per type. `gestionar` adds a value
 * only when its type has none yet and reports whether it did. `buscar` returns a handle that is
 * null for an absent type. `argumento` wraps the lookup in an error that names the argument key
 * and the command. One case checks registration from many threads at once.
 */
#include "platform/shell/estados.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tolvenar::shell {
namespace {

struct Contador {
  int valor = 0;
};
struct Otro {
  std::string texto;
};

TEST(AlmacenEstados, UnSegundoAltaDelMismoTipoConservaElPrimero) {
  AlmacenEstados a;
  EXPECT_TRUE(a.gestionar<Contador>(Contador{1}));
  // The first value stays; a second registration returns false and changes nothing.
  EXPECT_FALSE(a.gestionar<Contador>(Contador{2}));
  ASSERT_NE(a.buscar<Contador>(), nullptr);
  EXPECT_EQ(a.buscar<Contador>()->valor, 1);
}

TEST(AlmacenEstados, BuscarUnTipoAusenteNoDaNada) {
  AlmacenEstados a;
  a.gestionar<Contador>();
  EXPECT_EQ(a.buscar<Otro>(), nullptr);
  EXPECT_NE(a.buscar<Contador>(), nullptr);
}

TEST(AlmacenEstados, ArgumentoAusenteNombraClaveYComando) {
  AlmacenEstados a;
  auto r = a.argumento<Otro>("progreso", "progreso_descarga");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("`progreso`"), std::string::npos) << r.error();
  EXPECT_NE(r.error().find("`progreso_descarga`"), std::string::npos) << r.error();
  a.gestionar<Otro>(Otro{"x"});
  auto ok = a.argumento<Otro>("progreso", "progreso_descarga");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ((*ok)->texto, "x");
}

// Of 16 threads racing to register, exactly one gets true, and later lookups return the same
// object.
TEST(AlmacenEstados, AltasConcurrentesDejanUnSoloValor) {
  AlmacenEstados a;
  std::vector<std::thread> hilos;
  std::atomic<int> ganadores{0};
  for (int i = 0; i < 16; ++i)
    hilos.emplace_back([&, i] {
      if (a.gestionar<Contador>(Contador{i})) ++ganadores;
    });
  for (auto& h : hilos) h.join();
  EXPECT_EQ(ganadores.load(), 1);
  auto c = a.buscar<Contador>();
  ASSERT_NE(c, nullptr);
  // Every later lookup sees the winner's value.
  EXPECT_EQ(a.buscar<Contador>().get(), c.get());
}

}  // namespace
}  // namespace tolvenar::shell

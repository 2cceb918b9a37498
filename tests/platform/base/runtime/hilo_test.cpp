/*
 * Runs ejecutar_en_hilo, which runs a piece of work on a new thread with a given name and stack
 * size, waits for it, and returns a result that is empty on success and holds text on failure. The
 * tests check three things: the thread's identity, name and stack size; that an exception from the
 * work comes back as a message; and that a thread that cannot be created runs nothing.
 */
#include "platform/base/runtime/hilo.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

namespace tolvenar::runtime {
namespace {

TEST(EjecutarEnHilo, CorreEnUnHiloPropioConSuNombreYSuPilaYLoEspera) {
  constexpr size_t PILA = 8 * 1024 * 1024;
  std::thread::id donde;
  std::string nombre;
  size_t pila = 0;
  auto r = ejecutar_en_hilo("tolvenar-lector-de-paquetes", PILA, [&] {
    donde = std::this_thread::get_id();
    // Linux thread names fit 16 bytes with the terminating NUL. The buffer is zero-filled, so a
    // failed lookup leaves an empty name.
    char visto[16] = {};
    (void)pthread_getname_np(pthread_self(), visto, sizeof visto);
    nombre = visto;
    pthread_attr_t atributos;
    // If reading the thread's own attributes fails, pila stays 0 and the check below fails rather
    // than passing by accident.
    if (pthread_getattr_np(pthread_self(), &atributos) == 0) {
      (void)pthread_attr_getstacksize(&atributos, &pila);
      pthread_attr_destroy(&atributos);
    }
  });
  ASSERT_TRUE(r.has_value()) << r.error();
  // Joined: everything the work did is there when the call returns.
  EXPECT_NE(donde, std::thread::id());
  EXPECT_NE(donde, std::this_thread::get_id());
  EXPECT_EQ(nombre, "tolvenar-lector") << "Linux keeps the first 15 bytes";
  // The check is at-least, not equal, because the system may round the requested stack size up.
  EXPECT_GE(pila, PILA);
}

TEST(EjecutarEnHilo, UnFalloDelTrabajoVuelveComoTexto) {
  struct Caso {
    const char* nombre;
    std::function<void()> trabajo;
    std::string error;
  };
  // A std::exception's what() text follows the fixed prefix, and anything else thrown becomes
  // "unknown failure".
  const Caso casos[] = {
      {"std::exception", [] { throw std::runtime_error("sin memoria para el índice"); },
       "the thread ended with a failure: sin memoria para el índice"},
      {"otra cosa", [] { throw 3; }, "the thread ended with a failure: unknown failure"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto r = ejecutar_en_hilo("prueba", 1024 * 1024, c.trabajo);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(EjecutarEnHilo, UnHiloQueNoSePuedeCrearFallaConElTextoDelSistemaSinCorrerNada) {
  bool corrio = false;
  // Below the smallest stack the system allows.
  auto r = ejecutar_en_hilo("prueba", 1, [&] { corrio = true; });
  ASSERT_FALSE(r.has_value());
  // The error is only the system's errno text, with none of the prefix that failures of the work
  // carry.
  EXPECT_EQ(r.error(), std::strerror(EINVAL));
  // Thread creation fails before any thread exists, so the work is never called.
  EXPECT_FALSE(corrio);
}

}  // namespace
}  // namespace tolvenar::runtime

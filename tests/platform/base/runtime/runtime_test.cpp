#include "platform/base/runtime/runtime.h"

#include <gtest/gtest.h>

#include <asio/bind_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_future.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "apoyo/apoyo.h"
#include "apoyo/captura.h"
#include "apoyo/tareas.h"

namespace tolvenar::runtime {
namespace {

using namespace std::chrono_literals;
using pruebas::correr;
using pruebas::empezar;

Tarea<std::expected<int, std::string>> dividir(int a, int b) {
  co_await dormir(1ms);
  if (b == 0) co_return std::unexpected("no se divide por cero");
  co_return a / b;
}

Tarea<int> romper() {
  co_await dormir(1ms);
  throw std::runtime_error("rota a propósito");
}

TEST(Tarea, SuResultadoYSuErrorLleganAQuienLaEspera) {
  EXPECT_EQ(correr(dividir(84, 2)), 42);
  EXPECT_EQ(correr(dividir(1, 0)), std::unexpected(std::string("no se divide por cero")));
  // What escapes a task reaches the one who waits for it, not the worker.
  auto fallida = empezar(romper());
  ASSERT_EQ(fallida.wait_for(60s), std::future_status::ready);
  try {
    (void)fallida.get();
    ADD_FAILURE() << "the failure did not reach the caller";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "rota a propósito");
  }
}

// A task started detached that fails is reported on standard error; the
// runtime and the tasks after it go on.
TEST(Lanzar, UnaExcepcionSeInformaYSoloTerminaEsaTarea) {
  struct Caso {
    const char* nombre;
    std::function<void()> lanzar_fallo;
    std::string informe;
  };
  const Caso casos[] = {
      {"std::exception", [] { throw std::runtime_error("se rompió el lector"); },
       "error fatal en una tarea: se rompió el lector ("},
      {"otra cosa", [] { throw 7; }, "error fatal en una tarea: excepción desconocida ("},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    pruebas::CapturaFd error(2);
    std::atomic<bool> siguio{false};
    lanzar([](std::function<void()> fallo, std::atomic<bool>& despues) -> Tarea<void> {
      co_await dormir(1ms);
      fallo();
      despues = true;
    }(c.lanzar_fallo, siguio));
    ASSERT_TRUE(pruebas::esperar_hasta([&] { return error.texto().find(c.informe) != std::string::npos; }, 60s))
        << error.texto();
    EXPECT_TRUE(error.texto().ends_with(")\n")) << error.texto();
    EXPECT_FALSE(siguio) << "the task went on after its failure";
    EXPECT_EQ(correr(dividir(9, 3)), 3) << "the runtime stopped with the failed task";
  }
}

TEST(Dormir, EsperaAlMenosSuTiempo) {
  for (auto duracion : {0ms, 30ms, 250ms}) {
    SCOPED_TRACE(duracion.count());
    auto medido = correr([](std::chrono::milliseconds d) -> Tarea<std::chrono::steady_clock::duration> {
      auto antes = std::chrono::steady_clock::now();
      co_await dormir(d);
      co_return std::chrono::steady_clock::now() - antes;
    }(duracion));
    // Only the lower bound: a loaded machine may wake the task much later.
    EXPECT_GE(medido, duracion);
  }
}

// More sleepers than workers are all asleep at once: a sleep that held its
// worker would let at most one per worker in.
TEST(Dormir, NoRetieneAlTrabajador) {
  const unsigned durmientes = 3 * trabajadores();
  std::atomic<unsigned> dentro{0}, maximo{0}, terminados{0};
  for (unsigned i = 0; i < durmientes; ++i) {
    lanzar([](std::atomic<unsigned>& en_sueno, std::atomic<unsigned>& mayor,
              std::atomic<unsigned>& despiertos) -> Tarea<void> {
      unsigned ahora = ++en_sueno;
      for (unsigned visto = mayor; visto < ahora && !mayor.compare_exchange_weak(visto, ahora);) {
      }
      co_await dormir(3s);
      --en_sueno;
      ++despiertos;
    }(dentro, maximo, terminados));
  }
  ASSERT_TRUE(pruebas::esperar_hasta([&] { return terminados == durmientes; }, 120s)) << terminados;
  EXPECT_EQ(maximo, durmientes);
}

// The pool runs at least TRABAJADORES_MINIMOS workers at once, none of them
// the caller's thread: each task below waits until every one has arrived.
TEST(Grupo, TodosSusTrabajadoresCorrenALaVez) {
  const unsigned n = trabajadores();
  EXPECT_GE(n, TRABAJADORES_MINIMOS);
  std::mutex m;
  std::condition_variable cambio;
  unsigned llegados = 0;
  std::set<std::thread::id> hilos;
  std::vector<std::future<bool>> encuentros;
  for (unsigned i = 0; i < n; ++i) {
    encuentros.push_back(asio::post(ejecutor(), asio::use_future([&] {
      std::unique_lock candado(m);
      hilos.insert(std::this_thread::get_id());
      ++llegados;
      cambio.notify_all();
      // Bounded: with fewer workers the test fails instead of hanging.
      return cambio.wait_for(candado, 60s, [&] { return llegados == n; });
    })));
  }
  for (auto& e : encuentros) EXPECT_TRUE(e.get());
  EXPECT_EQ(hilos.size(), n);
  EXPECT_FALSE(hilos.contains(std::this_thread::get_id()));
}

// The program's pattern: the work runs on a worker and its result is posted
// back to the thread that asked, which runs its own loop.
TEST(Grupo, ElTrabajoCorreEnUnTrabajadorYSuResultadoVuelveAlQuePregunto) {
  asio::io_context propio;
  auto guardia = asio::make_work_guard(propio);
  std::thread::id donde_trabajo, donde_respuesta;
  int respuesta = 0;
  asio::co_spawn(
      ejecutor(),
      [](std::thread::id& donde) -> Tarea<int> {
        donde = std::this_thread::get_id();
        co_await dormir(1ms);
        co_return 6 * 7;
      }(donde_trabajo),
      asio::bind_executor(propio, [&](std::exception_ptr fallo, int valor) {
        EXPECT_FALSE(fallo);
        donde_respuesta = std::this_thread::get_id();
        respuesta = valor;
        guardia.reset();
      }));
  propio.run_for(60s);
  EXPECT_EQ(respuesta, 42);
  EXPECT_EQ(donde_respuesta, std::this_thread::get_id());
  EXPECT_NE(donde_trabajo, std::this_thread::get_id());
  EXPECT_NE(donde_trabajo, std::thread::id());
}

}  // namespace
}  // namespace tolvenar::runtime

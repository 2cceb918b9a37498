#pragma once
// Running the runtime's tasks from a test thread.

#include <exception>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

#include <asio/co_spawn.hpp>

#include "platform/base/runtime/runtime.h"

namespace tolvenar::pruebas {

// Starts a task on the runtime; its answer, or the exception that ended it,
// comes through the future.
//
// The promise is kept on the worker that ends the task. asio's use_future
// would hand the completion to the system executor's own thread instead, and
// the worker still signals that executor after the future is ready: a test
// that returns at once then destroys the system executor under that worker
// at exit (ThreadSanitizer sees pthread_cond_destroy racing the signal).
template <class T>
std::future<T> empezar(runtime::Tarea<T> tarea) {
  auto promesa = std::make_shared<std::promise<T>>();
  auto futuro = promesa->get_future();
  if constexpr (std::is_void_v<T>) {
    asio::co_spawn(runtime::ejecutor(), std::move(tarea), [promesa](std::exception_ptr fallo) {
      if (fallo) promesa->set_exception(fallo);
      else promesa->set_value();
    });
  } else {
    asio::co_spawn(runtime::ejecutor(), std::move(tarea), [promesa](std::exception_ptr fallo, T valor) {
      if (fallo) promesa->set_exception(fallo);
      else promesa->set_value(std::move(valor));
    });
  }
  return futuro;
}

// Runs a task on the runtime and waits for its answer on this thread.
template <class T>
T correr(runtime::Tarea<T> tarea) {
  return empezar(std::move(tarea)).get();
}

}  // namespace tolvenar::pruebas

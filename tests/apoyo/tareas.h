#pragma once
// Running the runtime's tasks from a test thread.

#include <exception>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "platform/base/runtime/runtime.h"

namespace tolvenar::pruebas {

namespace detalle {

// The answer, or the exception, goes into the promise and nowhere else: the
// exception is moved there, so once the future is ready no worker holds a
// reference to it, and the waiter that reads it is the one that frees it.
// (asio's use_future hands the completion to the system executor's thread,
// which a worker still signals after the future is ready, racing the
// executor's destruction at exit; co_spawn's own completion keeps a copy of
// the exception in the spawning frame, which a worker frees while the waiter
// may still read it.)
template <class T>
runtime::Tarea<void> cumplir(runtime::Tarea<T> tarea, std::shared_ptr<std::promise<T>> promesa) {
  std::exception_ptr fallo;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(tarea);
      promesa->set_value();
    } else {
      promesa->set_value(co_await std::move(tarea));
    }
    co_return;
  } catch (...) {
    fallo = std::current_exception();
  }
  promesa->set_exception(std::move(fallo));
}

}  // namespace detalle

// Starts a task on the runtime; its answer, or the exception that ended it,
// comes through the future.
template <class T>
std::future<T> empezar(runtime::Tarea<T> tarea) {
  auto promesa = std::make_shared<std::promise<T>>();
  auto futuro = promesa->get_future();
  asio::co_spawn(runtime::ejecutor(), detalle::cumplir(std::move(tarea), std::move(promesa)), asio::detached);
  return futuro;
}

// Runs a task on the runtime and waits for its answer on this thread.
template <class T>
T correr(runtime::Tarea<T> tarea) {
  return empezar(std::move(tarea)).get();
}

}  // namespace tolvenar::pruebas

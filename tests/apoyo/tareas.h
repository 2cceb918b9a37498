#pragma once
// Running the runtime's tasks from a test thread.

#include <future>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "platform/base/runtime/runtime.h"

namespace tolvenar::pruebas {

// Starts a task on the runtime; its answer, or the exception that ended it,
// comes through the future.
template <class T>
std::future<T> empezar(runtime::Tarea<T> tarea) {
  return asio::co_spawn(runtime::ejecutor(), std::move(tarea), asio::use_future);
}

// Runs a task on the runtime and waits for its answer on this thread.
template <class T>
T correr(runtime::Tarea<T> tarea) {
  return empezar(std::move(tarea)).get();
}

}  // namespace tolvenar::pruebas

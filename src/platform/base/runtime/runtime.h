#pragma once
// The asynchronous runtime: one process-wide pool of workers that runs the
// detached background tasks, their timers and their channels.

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <source_location>
#include <string_view>
#include <utility>

namespace tolvenar::runtime {

// At least four workers, so that the blocking waits of start-up and stop
// never starve the supervisors on a two-core machine.
inline constexpr unsigned TRABAJADORES_MINIMOS = 4;

template <class T>
using Tarea = asio::awaitable<T>;

// A channel with room for one event: a sender blocks until the receiver has
// taken the previous one, which is the back-pressure the readers rely on.
template <class Evento>
using Canal = asio::experimental::concurrent_channel<void(asio::error_code, Evento)>;

inline constexpr auto como_tupla = asio::experimental::as_tuple(asio::use_awaitable);

[[nodiscard]] asio::thread_pool& grupo();
[[nodiscard]] asio::any_io_executor ejecutor();
[[nodiscard]] unsigned trabajadores();

// Reports a task's unrecoverable failure on standard error. The task that
// raised it ends; the runtime and every other task go on.
void informar_fallo_tarea(std::string_view mensaje,
                          std::source_location donde = std::source_location::current());

// Starts a task detached: nothing waits for it. An exception escaping a task
// is a fault of ours; it is reported and ends that task only.
void lanzar(Tarea<void> tarea);

// Waits on a timer of the runtime, never blocking the worker.
Tarea<void> dormir(std::chrono::steady_clock::duration duracion);

}  // namespace tolvenar::runtime

#include "platform/base/runtime/runtime.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <thread>

#include <fmt/format.h>

namespace tolvenar::runtime {

unsigned trabajadores() {
  return std::max(TRABAJADORES_MINIMOS, std::thread::hardware_concurrency());
}

asio::thread_pool& grupo() {
  // Never destroyed: detached tasks may still be running when the process
  // exits, and joining them at exit would hang the shutdown.
  static auto* pool = new asio::thread_pool(trabajadores());
  return *pool;
}

asio::any_io_executor ejecutor() { return grupo().get_executor(); }

void informar_fallo_tarea(std::string_view mensaje, std::source_location donde) {
  auto linea = fmt::format("error fatal en una tarea: {} ({}:{})\n", mensaje, donde.file_name(), donde.line());
  (void)std::fwrite(linea.data(), 1, linea.size(), stderr);
}

void lanzar(Tarea<void> tarea) {
  asio::co_spawn(ejecutor(), std::move(tarea), [](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      informar_fallo_tarea(ex.what());
    } catch (...) {
      informar_fallo_tarea("excepción desconocida");
    }
  });
}

Tarea<void> dormir(std::chrono::steady_clock::duration duracion) {
  asio::steady_timer reloj(co_await asio::this_coro::executor, duracion);
  // A cancelled timer only ends the sleep early; nothing cancels ours.
  (void)co_await reloj.async_wait(como_tupla);
}

}  // namespace tolvenar::runtime

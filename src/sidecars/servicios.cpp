#include "sidecars/servicios.h"

#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include <asio/io_context.hpp>
#include <asio/ip/address_v4.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "common/estados.h"
#include "common/log.h"
#include "common/rutas.h"
#include "sidecars/iniciar.h"
#include "sidecars/sidecars.h"

namespace tolvenar {
namespace {

// The data folder must exist before the first sidecar is given its path.
bool preparar_carpeta_datos(const shell::App& app) {
  auto carpeta = carpeta_datos(app);
  if (!carpeta) {
    log::error("No se pudo resolver la carpeta de datos: {}", carpeta.error());
    return false;
  }
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(*carpeta), ec);
  if (ec) {
    log::error("No se pudo crear la carpeta de datos: {}", ec.message());
    return false;
  }
  return true;
}

// Up to `intentos` connects, each failure followed by the pause, the last
// one too.
bool esperar_puerto(uint16_t puerto, const AjustesArranque& ajustes) {
  for (int intento = 0; intento < ajustes.intentos; ++intento) {
    if (puerto_local_responde(puerto, ajustes.limite_conexion)) return true;
    std::this_thread::sleep_for(ajustes.pausa);
  }
  return false;
}

}  // namespace

bool puerto_local_responde(uint16_t puerto, std::chrono::milliseconds limite) {
  // A private context makes the connect blocking for this thread while the
  // timer bounds it; closing the socket is what ends a connect that hangs.
  try {
    asio::io_context contexto;
    asio::ip::tcp::socket conexion(contexto);
    asio::steady_timer reloj(contexto, limite);
    asio::error_code resultado = asio::error::timed_out;
    conexion.async_connect({asio::ip::make_address_v4("127.0.0.1"), puerto}, [&](asio::error_code ec) {
      resultado = ec;
      reloj.cancel();
    });
    reloj.async_wait([&](asio::error_code ec) {
      if (ec) return;  // cancelled: the connect finished first
      asio::error_code ignorado;
      (void)conexion.close(ignorado);
    });
    contexto.run();
    asio::error_code ignorado;
    (void)conexion.close(ignorado);  // a probe says nothing; closing is all it does
    return !resultado;
  } catch (const std::system_error&) {
    // The context or the socket could not be made (descriptors exhausted):
    // a probe that cannot run counts as a failed one.
    return false;
  }
}

runtime::Tarea<void> iniciar_servicios(shell::App app, AjustesArranque ajustes) {
  if (!preparar_carpeta_datos(app)) co_return;
  if (auto bandera = app.estado<BanderaCierre>()) bandera->activa.store(false, std::memory_order_seq_cst);
  // A failed start has been logged and stops neither the others nor the wait.
  for (const auto& sidecar : SIDECARS) (void)iniciar_sidecar(app, sidecar.nombre);
  if (esperar_puerto(ajustes.puerto_widgets, ajustes) && esperar_puerto(ajustes.puerto_login, ajustes)) co_return;
  log::error("Los servidores de Tolvenar no arrancaron a tiempo.");
}

}  // namespace tolvenar

/*
 * Checks for an update and stores the answer in ActualizacionDisponible, unless a download is
 * running or already saved. Each check tries an IPv4-only client first, then the default
 * connection. The periodic task sleeps one interval before each check and ends once cancelled. The
 * startup task runs a single check.
 */
#include "update/chequeo.h"

#include <utility>

#include <asio/this_coro.hpp>

#include "common/log.h"
#include "platform/actualizador/actualizador.h"
#include "platform/base/version/version_semantica.h"
#include "platform/shell/ajustes_actualizador.h"

namespace tolvenar {
namespace {

// A download that runs or waits to be applied works on the update it copied;
// a check meanwhile would only replace what the page is being shown.
bool hay_que_saltar(const shell::App& app) {
  bool en_curso = false;
  // Each state is read under its own lock, and a state that is not managed counts as false.
  if (auto estado = app.estado<DescargaEnCurso>()) en_curso = estado->valor.con([](bool& v) { return v; });
  bool guardada = false;
  if (auto estado = app.estado<ActualizacionDescargada>())
    guardada = estado->valor.con([](std::optional<DescargaGuardada>& d) { return d.has_value(); });
  return en_curso || guardada;
}

void recordar(const shell::App& app, std::optional<Actualizacion> actualizacion) {
  auto estado = app.estado<ActualizacionDisponible>();
  if (!estado) return;
  estado->valor.con([&](std::optional<Actualizacion>& v) { v = std::move(actualizacion); });
}

}  // namespace

actualizador::AjustesCliente forzar_ipv4(actualizador::AjustesCliente ajustes) {
  // Binding the client to the IPv4 wildcard address keeps its connections on IPv4.
  ajustes.direccion_local = "0.0.0.0";
  return ajustes;
}

ResultadoBusqueda buscar_actualizacion(const shell::App& app, bool ipv4, std::chrono::milliseconds limite) {
  auto configuracion = shell::configuracion_actualizador(app);
  if (!configuracion) return std::unexpected("no se pudo inicializar el actualizador: " + configuracion.error());
  actualizador::ConstructorActualizador constructor(**configuracion);
  constructor.tiempo_limite(limite);
  // The hook is added only on the first attempt, so the retry uses the default client settings.
  if (ipv4) constructor.gancho(actualizador::GanchoCliente(forzar_ipv4));
  auto construido = constructor.construir();
  if (!construido) return std::unexpected("no se pudo inicializar el actualizador: " + construido.error());
  return construido->chequear();
}

void chequear_actualizacion(const shell::App& app, std::chrono::milliseconds limite) {
  if (hay_que_saltar(app)) return;
  auto resultado = buscar_actualizacion(app, true, limite);
  if (!resultado) {
    log::warn("No se pudo chequear por IPv4 ({}); se reintenta con la conexión por defecto.", resultado.error());
    // The retry gets the same limit, so a failing check can take about twice `limite`.
    resultado = buscar_actualizacion(app, false, limite);
  }
  if (!resultado) {
    log::warn("No se pudo chequear si hay una versión nueva: {}", resultado.error());
    return;
  }
  if (*resultado)
    log::info("Actualización disponible: {} -> {}", version::citar_version((*resultado)->version_actual),
              version::citar_version((*resultado)->version_nueva));
  // An empty optional means no newer version, and storing it clears any update remembered earlier.
  recordar(app, std::move(*resultado));
}

runtime::Tarea<void> chequear_periodicamente(shell::App app, TiemposChequeo tiempos) {
  for (;;) {
    co_await runtime::dormir(tiempos.intervalo);
    // Cancellation is read after the sleep, so the first check comes one full interval after the
    // start.
    auto estado = co_await asio::this_coro::cancellation_state;
    if (estado.cancelled() != asio::cancellation_type::none) co_return;
    chequear_actualizacion(app, tiempos.limite);
  }
}

runtime::Tarea<void> chequear_al_iniciar(shell::App app, TiemposChequeo tiempos) {
  // There is no suspension point before the check, so it blocks the awaiting worker until it ends.
  chequear_actualizacion(app, tiempos.limite);
  co_return;
}

}  // namespace tolvenar

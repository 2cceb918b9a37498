#include "update/descarga.h"

#include <utility>

#include <fmt/format.h>

namespace tolvenar {
namespace {

using Reloj = std::chrono::steady_clock;

double en_segundos(std::chrono::milliseconds duracion) { return std::chrono::duration<double>(duracion).count(); }

uint64_t recibido(ProgresoDescargaEstado& progreso) {
  return progreso.valor.con([](ProgresoDescarga& p) { return p.recibido; });
}

// Both run on the thread that drives the download; each holds the lock for
// one field update.
actualizador::AlRecibirFragmento al_recibir_fragmento(std::shared_ptr<ProgresoDescargaEstado> progreso) {
  return [progreso = std::move(progreso)](uint64_t largo, std::optional<uint64_t> total) {
    progreso->valor.con([&](ProgresoDescarga& p) {
      p.recibido += largo;
      p.total = total;
    });
  };
}

actualizador::AlTerminarDescarga al_terminar_descarga(std::shared_ptr<ProgresoDescargaEstado> progreso) {
  return [progreso = std::move(progreso)] { progreso->valor.con([](ProgresoDescarga& p) { p.terminado = true; }); };
}

// Counts ticks in a row that saw the same byte count. The download is polled
// before each deadline is looked at, so one that ends on a tick wins.
runtime::Tarea<FinIntento> vigilar(actualizador::Descarga& descarga, ProgresoDescargaEstado& progreso,
                                   const TiemposDescarga& tiempos) {
  uint64_t ultimo = recibido(progreso);
  std::chrono::milliseconds sin_avance{0};
  auto limite = Reloj::now() + tiempos.tick;
  for (;;) {
    auto fin = co_await descarga.esperar(limite);
    if (fin) co_return std::move(*fin);
    uint64_t ahora = recibido(progreso);
    if (ahora != ultimo) {
      ultimo = ahora;
      sin_avance = std::chrono::milliseconds(0);
    } else {
      sin_avance += tiempos.tick;
      if (sin_avance >= tiempos.sin_avance) co_return std::nullopt;
    }
    limite = Reloj::now() + tiempos.tick;
  }
}

}  // namespace

void reiniciar_progreso(ProgresoDescargaEstado& progreso, uint8_t intento) {
  progreso.valor.con([&](ProgresoDescarga& p) { p = ProgresoDescarga{0, std::nullopt, false, intento}; });
}

runtime::Tarea<FinIntento> intentar_descarga(const actualizador::Configuracion& configuracion,
                                             const Actualizacion& copia,
                                             std::shared_ptr<ProgresoDescargaEstado> progreso,
                                             TiemposDescarga tiempos) {
  auto descarga = actualizador::descargar_con_progreso(configuracion, copia, al_recibir_fragmento(progreso),
                                                       al_terminar_descarga(progreso));
  // The descarga is dropped with this frame: a stalled attempt's request and
  // connection end before the next attempt begins.
  co_return co_await vigilar(descarga, *progreso, tiempos);
}

std::string aviso_intento_estancado(const TiemposDescarga& tiempos, uint8_t intento, uint64_t recibidos) {
  return fmt::format(
      "La descarga se quedó sin recibir datos durante {} s (intento {} de {}, {} bytes recibidos). Se descartó esa "
      "conexión.",
      en_segundos(tiempos.sin_avance), unsigned{intento}, unsigned{tiempos.intentos}, recibidos);
}

std::string mensaje_descarga_estancada(const TiemposDescarga& tiempos) {
  return fmt::format("La descarga se quedó sin recibir datos (timeout: {} s sin avance) en {} intentos seguidos.",
                     en_segundos(tiempos.sin_avance), unsigned{tiempos.intentos});
}

}  // namespace tolvenar

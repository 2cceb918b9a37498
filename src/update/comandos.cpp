#include "update/comandos.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/estados.h"
#include "common/log.h"
#include "platform/actualizador/actualizador.h"
#include "platform/shell/ajustes_actualizador.h"
#include "update/estado.h"

namespace tolvenar {
namespace {

constexpr std::string_view COMANDO_DESCARGAR = "descargar_actualizacion";
constexpr std::string_view COMANDO_APLICAR = "aplicar_actualizacion_descargada";

constexpr const char* YA_DESCARGANDO = "Ya hay una descarga en curso.";
constexpr const char* SIN_PENDIENTE = "No hay ninguna actualización pendiente para descargar.";
constexpr const char* SIN_DESCARGADA =
    "No hay una actualización descargada para aplicar. Volvé a intentar la descarga.";
constexpr const char* SIN_CERRAR_SIDECARS =
    "No se pudieron cerrar por completo los procesos internos de Tolvenar. La instalación no se inició para no "
    "dejar archivos a medias; podés reintentar la misma actualización.";

constexpr const char* YA_INSTALANDO = "an update install is already running";

const std::string NULL_JSON = "null";

// One installation at a time in the whole process, whichever road asks for
// it: each one stops the companions and starts them again when it fails, so
// a second one running beside it would stop the companions the first had
// just restarted, and kill them while they start.
std::atomic<bool> instalacion_en_curso{false};

// Held from the first step of an installation to its answer.
class TurnoInstalacion {
 public:
  TurnoInstalacion() : tomado_(!instalacion_en_curso.exchange(true)) {}
  TurnoInstalacion(const TurnoInstalacion&) = delete;
  TurnoInstalacion& operator=(const TurnoInstalacion&) = delete;
  ~TurnoInstalacion() {
    if (tomado_) instalacion_en_curso.store(false);
  }
  [[nodiscard]] bool tomado() const { return tomado_; }

 private:
  bool tomado_;
};

struct EstadosDescarga {
  std::shared_ptr<ActualizacionDisponible> disponible;
  std::shared_ptr<ActualizacionDescargada> descargada;
  std::shared_ptr<ProgresoDescargaEstado> progreso;
  std::shared_ptr<DescargaEnCurso> en_curso;
};

// In the order the command names them; the first missing one is the error.
std::expected<EstadosDescarga, std::string> buscar_estados_descarga(const shell::App& app) {
  auto disponible = app.argumento<ActualizacionDisponible>(CLAVE_ESTADO_DISPONIBLE, COMANDO_DESCARGAR);
  if (!disponible) return std::unexpected(disponible.error());
  auto descargada = app.argumento<ActualizacionDescargada>(CLAVE_ESTADO_DESCARGADA, COMANDO_DESCARGAR);
  if (!descargada) return std::unexpected(descargada.error());
  auto progreso = app.argumento<ProgresoDescargaEstado>(CLAVE_PROGRESO, COMANDO_DESCARGAR);
  if (!progreso) return std::unexpected(progreso.error());
  auto en_curso = app.argumento<DescargaEnCurso>(CLAVE_EN_CURSO, COMANDO_DESCARGAR);
  if (!en_curso) return std::unexpected(en_curso.error());
  return EstadosDescarga{*disponible, *descargada, *progreso, *en_curso};
}

bool hay_descarga_guardada(ActualizacionDescargada& descargada) {
  return descargada.valor.con([](std::optional<DescargaGuardada>& d) { return d.has_value(); });
}

// Test and set in one critical section: of two overlapping calls only one
// downloads.
bool tomar_bandera(DescargaEnCurso& en_curso) {
  return en_curso.valor.con([](bool& v) { return !std::exchange(v, true); });
}

// Whatever the state holds is dropped: a newer download, or one put back.
void guardar(ActualizacionDescargada& descargada, DescargaGuardada guardada) {
  descargada.valor.con([&](std::optional<DescargaGuardada>& d) { d = std::move(guardada); });
}

double en_segundos(std::chrono::milliseconds duracion) { return std::chrono::duration<double>(duracion).count(); }

uint64_t recibido(ProgresoDescargaEstado& progreso) {
  return progreso.valor.con([](ProgresoDescarga& p) { return p.recibido; });
}

// Empty total, nothing received, not ended, and the attempt's number.
void reiniciar_progreso(ProgresoDescargaEstado& progreso, uint8_t intento) {
  progreso.valor.con([&](ProgresoDescarga& p) { p = ProgresoDescarga{0, std::nullopt, false, intento}; });
}

// Every attempt shows in `progreso`. The two transfer callbacks run on the
// thread that drives the download; each holds the lock for one field update.
actualizador::LlamadasIntento llamadas_de(std::shared_ptr<ProgresoDescargaEstado> progreso,
                                          const TiemposDescarga& tiempos) {
  actualizador::LlamadasIntento l;
  l.al_empezar = [progreso, tiempos](uint8_t intento) {
    reiniciar_progreso(*progreso, intento);
    log::info("Descargando actualización a pedido del usuario (intento {} de {})...", unsigned{intento},
              unsigned{tiempos.intentos});
  };
  l.al_recibir_fragmento = [progreso](uint64_t largo, std::optional<uint64_t> total) {
    progreso->valor.con([&](ProgresoDescarga& p) {
      p.recibido += largo;
      p.total = total;
    });
  };
  l.al_terminar_descarga = [progreso] { progreso->valor.con([](ProgresoDescarga& p) { p.terminado = true; }); };
  l.recibidos = [progreso] { return recibido(*progreso); };
  l.al_estancarse = [progreso, tiempos](uint8_t intento) {
    log::warn("{}", aviso_intento_estancado(tiempos, intento, recibido(*progreso)));
  };
  return l;
}

// Runs while the caller holds the flag; the copy of the update is
// reused by every attempt and stored with the bytes.
runtime::Tarea<RespuestaComando> descargar_y_guardar(const shell::App& app, const EstadosDescarga& estados,
                                                     Actualizacion copia, const TiemposDescarga& tiempos) {
  auto configuracion = shell::configuracion_actualizador(app);
  if (!configuracion) co_return std::unexpected(configuracion.error());
  auto fin = co_await actualizador::descargar_con_reintentos(**configuracion, copia, tiempos,
                                                             llamadas_de(estados.progreso, tiempos));
  if (!fin) co_return std::unexpected(mensaje_descarga_estancada(tiempos));
  if (!*fin) co_return std::unexpected(std::move(fin->error()));
  log::info("Actualización descargada y firma verificada ({} bytes).", (*fin)->size());
  guardar(*estados.descargada, DescargaGuardada{std::move(copia), std::move(**fin)});
  co_return NULL_JSON;
}

}  // namespace

runtime::Tarea<RespuestaComando> descargar_actualizacion(shell::App app, TiemposDescarga tiempos) {
  auto estados = buscar_estados_descarga(app);
  if (!estados) co_return std::unexpected(estados.error());
  if (hay_descarga_guardada(*estados->descargada)) co_return NULL_JSON;
  if (!tomar_bandera(*estados->en_curso)) co_return std::unexpected(std::string(YA_DESCARGANDO));
  // Clears the flag on every way out, after the answer was decided and after
  // a success was stored, so the page goes from "descargando" to "descargada".
  GuardiaDescarga guardia(estados->en_curso);
  auto copia = estados->disponible->valor.con([](std::optional<Actualizacion>& a) { return a; });
  if (!copia) co_return std::unexpected(std::string(SIN_PENDIENTE));
  co_return co_await descargar_y_guardar(app, *estados, std::move(*copia), tiempos);
}

namespace {

// Stops the sidecars and starts the installer; on either failure the
// services are started again before the rejection. Ends the process on
// success unless the updater returned. The caller holds the turn.
runtime::Tarea<std::expected<void, std::string>> instalar_deteniendo_servicios(const shell::App& app,
                                                                              const Actualizacion& actualizacion,
                                                                              std::vector<unsigned char> instalador,
                                                                              const AjustesAplicar& ajustes) {
  // Without the updater settings no installer could start: the sidecars stay up.
  auto configuracion = shell::configuracion_actualizador(app);
  if (!configuracion) co_return std::unexpected(configuracion.error());
  log::info("Cerrando Minecraft/TikTok/Node antes de aplicar la actualización...");
  if (!co_await detener_sidecars(app, ajustes.apagado)) {
    log::error("No se liberaron los ejecutables auxiliares; se cancela la instalación antes de abrir NSIS.");
    co_await iniciar_servicios(app, ajustes.arranque);
    co_return std::unexpected(std::string(SIN_CERRAR_SIDECARS));
  }

  log::info("Aplicando la actualización descargada...");
  auto instalado = actualizador::instalar(**configuracion, actualizacion, std::move(instalador));
  if (instalado) {
    app.salir(0);
    co_return std::expected<void, std::string>{};
  }
  log::error(
      "No se pudo aplicar la actualización tras cerrar los servicios ({}) — reintentando levantar Tolvenar "
      "localmente...",
      instalado.error());
  co_await iniciar_servicios(app, ajustes.arranque);
  co_return std::unexpected(fmt::format(
      "No se pudo aplicar la actualización después de cerrar Minecraft/TikTok ({}). Se reintentó levantar Tolvenar "
      "localmente — revisá que todo funcione. Podés reintentar aplicar la misma descarga sin bajarla de nuevo.",
      instalado.error()));
}

}  // namespace

runtime::Tarea<RespuestaComando> aplicar_actualizacion_descargada(shell::App app, AjustesAplicar ajustes) {
  auto descargada = app.argumento<ActualizacionDescargada>(CLAVE_ESTADO_DESCARGADA, COMANDO_APLICAR);
  if (!descargada) co_return std::unexpected(descargada.error());
  // While another installation runs there is nothing this one could apply;
  // the stored download stays where it is for a later try.
  TurnoInstalacion turno;
  if (!turno.tomado()) co_return std::unexpected(std::string(SIN_DESCARGADA));
  auto tomada = (*descargada)->valor.con([](std::optional<DescargaGuardada>& d) { return std::exchange(d, {}); });
  if (!tomada) co_return std::unexpected(std::string(SIN_DESCARGADA));
  // The updater takes a copy: the stored bytes must survive a failed start.
  auto hecho = co_await instalar_deteniendo_servicios(app, tomada->actualizacion, tomada->instalador, ajustes);
  if (hecho) co_return NULL_JSON;
  // Put back after the services came up again, before the answer.
  guardar(**descargada, std::move(*tomada));
  co_return std::unexpected(std::move(hecho.error()));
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

runtime::Tarea<std::expected<void, std::string>> instalar_desde_pagina(shell::App app,
                                                                      actualizador::Actualizacion actualizacion,
                                                                      std::vector<unsigned char> instalador,
                                                                      AjustesAplicar ajustes) {
  TurnoInstalacion turno;
  if (!turno.tomado()) co_return std::unexpected(std::string(YA_INSTALANDO));
  co_return co_await instalar_deteniendo_servicios(app, actualizacion, std::move(instalador), ajustes);
}

}  // namespace tolvenar

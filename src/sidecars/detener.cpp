#include "sidecars/detener.h"

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/estados.h"
#include "common/log.h"
#include "platform/procesos/arbol.h"

namespace tolvenar {
namespace {

// Holds the list's lock across the write: no kill of another stop can take
// the handle out from under it.
void pedir_apagado(const shell::App& app) {
  auto lista = app.estado<ListaSidecars>();
  if (!lista) return;
  lista->lista.con([](std::vector<ProcesoSidecar>& registros) {
    for (auto& registro : registros) {
      if (registro.nombre != "main") continue;
      // An error means `main` has already gone; the probes tell the rest.
      if (registro.hijo) (void)registro.hijo->escribir(LINEA_APAGADO);
      return;
    }
  });
}

// Until a connect fails, for any reason; each one that connects is followed
// by the pause, the last one too.
void esperar_cierre_puerto(const AjustesApagado& ajustes) {
  for (int sondeo = 0; sondeo < ajustes.intentos_apagado; ++sondeo) {
    if (!puerto_local_responde(ajustes.puerto, ajustes.limite_conexion)) return;
    std::this_thread::sleep_for(ajustes.pausa_apagado);
  }
}

struct MuerteFallida {
  std::string nombre;
  uint32_t pid;
  std::string error;
};

}  // namespace

bool sin_sidecars(const shell::App& app) {
  auto lista = app.estado<ListaSidecars>();
  if (!lista) return true;
  return lista->lista.con([](const std::vector<ProcesoSidecar>& registros) { return registros.empty(); });
}

void matar_sidecars(const shell::App& app) {
  auto lista = app.estado<ListaSidecars>();
  if (!lista) return;
  // The lock is held across every kill so that no other stop sees a handle
  // half taken; the failures are logged once it is released.
  auto fallidas = lista->lista.con([](std::vector<ProcesoSidecar>& registros) {
    std::vector<MuerteFallida> fallos;
    for (auto& registro : registros) {
      std::optional<procesos::Hijo> hijo = std::exchange(registro.hijo, std::nullopt);
      if (!hijo) continue;
      if (auto muerte = hijo->matar(); !muerte) fallos.push_back({registro.nombre, registro.pid, muerte.error()});
    }
    return fallos;
  });
  for (const auto& f : fallidas) log::warn("No se pudo cerrar {} (pid {}): {}", f.nombre, f.pid, f.error);
}

runtime::Tarea<bool> esperar_sin_sidecars(shell::App app, int comprobaciones, std::chrono::milliseconds pausa) {
  for (int comprobacion = 0; comprobacion < comprobaciones; ++comprobacion) {
    if (sin_sidecars(app)) co_return true;
    co_await runtime::dormir(pausa);
  }
  co_return sin_sidecars(app);
}

void forzar_cierre_sidecars(const shell::App& app) {
  std::vector<uint32_t> pids;
  if (auto lista = app.estado<ListaSidecars>()) {
    lista->lista.con([&](const std::vector<ProcesoSidecar>& registros) {
      for (const auto& registro : registros) pids.push_back(registro.pid);
    });
  }
  // The lock is not held here: each run waits for the tool to end.
  for (uint32_t pid : pids) {
    auto cierre = procesos::forzar_cierre_arbol(pid);
    if (!cierre)
      log::warn("No se pudo forzar el cierre del sidecar pid {}: {}", pid, cierre.error());
    else if (*cierre == procesos::CierreArbol::Forzado)
      log::warn("Se forzó el cierre del sidecar pid {} antes de actualizar.", pid);
    else
      log::debug("El sidecar pid {} ya había terminado antes del cierre forzado.", pid);
  }
}

std::vector<procesos::Huella> arboles_de_sidecars(const shell::App& app) {
  std::vector<uint32_t> pids;
  if (auto lista = app.estado<ListaSidecars>()) {
    lista->lista.con([&](const std::vector<ProcesoSidecar>& registros) {
      for (const auto& registro : registros) pids.push_back(registro.pid);
    });
  }
  if (pids.empty()) return {};
  return procesos::descendientes(procesos::procesos_del_sistema(), pids);
}

runtime::Tarea<bool> detener_sidecars(shell::App app, AjustesApagado ajustes) {
  // Set before the line and the kills, so that every supervisor that sees a
  // child end from here on takes it as part of the stop.
  if (auto bandera = app.estado<BanderaCierre>()) bandera->activa.store(true, std::memory_order_seq_cst);
  // Taken before `main` hears the line: once a sidecar has gone, a helper
  // it started in a session of its own can no longer be told apart from
  // anything else the program adopted.
  auto arboles = arboles_de_sidecars(app);
  pedir_apagado(app);
  esperar_cierre_puerto(ajustes);
  matar_sidecars(app);
  bool vacia = co_await esperar_sin_sidecars(app, ajustes.intentos_espera, ajustes.pausa_espera);
  if (!vacia) {
    log::warn("Los sidecars no terminaron a tiempo; se fuerza su cierre antes de continuar.");
    forzar_cierre_sidecars(app);
    vacia = co_await esperar_sin_sidecars(app, ajustes.intentos_espera, ajustes.pausa_espera);
    if (!vacia) log::error("No se confirmó el cierre de todos los sidecars; NSIS no se iniciará.");
  }
  // Whatever the sidecars started and left running goes with them.
  procesos::terminar_procesos(arboles);
  co_return vacia;
}

}  // namespace tolvenar

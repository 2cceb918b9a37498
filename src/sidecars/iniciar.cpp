#include "sidecars/iniciar.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "common/estados.h"
#include "common/log.h"
#include "common/rutas.h"
#include "platform/base/runtime/runtime.h"

namespace tolvenar {
namespace {

const EspecSidecar* buscar_espec(std::string_view nombre) {
  auto it = std::find_if(SIDECARS.begin(), SIDECARS.end(), [&](const EspecSidecar& e) { return e.nombre == nombre; });
  return it == SIDECARS.end() ? nullptr : &*it;
}

bool esta_en(const std::vector<ProcesoSidecar>& lista, std::string_view nombre) {
  return std::any_of(lista.begin(), lista.end(), [&](const ProcesoSidecar& p) { return p.nombre == nombre; });
}

bool esta_listado(const std::shared_ptr<ListaSidecars>& lista, std::string_view nombre) {
  return lista && lista->lista.con([&](auto& v) { return esta_en(v, nombre); });
}

// The error is the full log line of the step that failed.
std::expected<CarpetasSidecar, std::string> resolver_carpetas(const shell::App& app) {
  auto recursos = app.carpeta_recursos();
  if (!recursos) return std::unexpected(fmt::format("No se pudo resolver la carpeta de recursos: {}", recursos.error()));
  auto datos = carpeta_datos(app);
  if (!datos) return std::unexpected(fmt::format("No se pudo resolver la carpeta de datos: {}", datos.error()));
  // A log folder that cannot be resolved is no failure: the child gets an
  // empty TOLVENAR_LOGS.
  auto logs = app.carpeta_logs_app();
  return CarpetasSidecar{ruta_a_texto(*recursos), std::move(*datos), logs ? ruta_a_texto(*logs) : std::string()};
}

// Lists the child unless another start of the same name listed its own
// since the first look, all under one hold of the lock, so there is never
// more than one process per name. Answers the child back in that case.
std::optional<procesos::Hijo> listar(const std::shared_ptr<ListaSidecars>& lista, std::string_view nombre,
                                     procesos::Hijo hijo, uint32_t pid) {
  // Without the list the handle is dropped and the child goes on,
  // supervised all the same.
  if (!lista) return std::nullopt;
  return lista->lista.con([&](std::vector<ProcesoSidecar>& v) -> std::optional<procesos::Hijo> {
    if (esta_en(v, nombre)) return std::move(hijo);
    v.push_back(ProcesoSidecar{std::string(nombre), std::move(hijo), pid});
    return std::nullopt;
  });
}

void descartar(procesos::Hijo hijo, std::shared_ptr<procesos::CanalEventos> eventos) {
  // A failed kill still ends the child: dropping the handle closes its
  // standard input, and the companions exit when it closes.
  (void)hijo.matar();
  runtime::lanzar(vaciar_eventos(std::move(eventos)));
}

}  // namespace

runtime::Tarea<void> vaciar_eventos(std::shared_ptr<procesos::CanalEventos> eventos) {
  for (;;) {
    auto [error, evento] = co_await eventos->async_receive(runtime::como_tupla);
    if (error || std::holds_alternative<procesos::Terminado>(evento)) co_return;
  }
}

std::expected<procesos::Comando, std::string> comando_sidecar(const EspecSidecar& espec,
                                                             const CarpetasSidecar& carpetas) {
  auto comando = procesos::comando_junto_al_programa("node");
  if (!comando) return std::unexpected(fmt::format("No se encontró el Node empaquetado: {}", comando.error()));
  auto script = std::filesystem::path(carpetas.recursos) / espec.script;
  comando->argumento(ruta_a_texto(script))
      .carpeta(carpetas.recursos)
      .variable("TOLVENAR_DATOS", carpetas.datos)
      .variable("TOLVENAR_LOGS", carpetas.logs);
  return comando;
}

bool iniciar_sidecar(const shell::App& app, std::string_view nombre) {
  return iniciar_sidecar(app, nombre, TiemposSupervision{});
}

// Runs on a runtime worker: the spawn blocks it briefly.
bool iniciar_sidecar(const shell::App& app, std::string_view nombre, const TiemposSupervision& tiempos) {
  const EspecSidecar* espec = buscar_espec(nombre);
  if (!espec) {
    log::error("Proceso desconocido: {}", nombre);
    return false;
  }
  auto lista = app.estado<ListaSidecars>();
  if (esta_listado(lista, espec->nombre)) return true;

  auto carpetas = resolver_carpetas(app);
  if (!carpetas) {
    log::error("{}", carpetas.error());
    return false;
  }
  auto comando = comando_sidecar(*espec, *carpetas);
  if (!comando) {
    log::error("{}", comando.error());
    return false;
  }
  auto generado = procesos::generar(*comando);
  if (!generado) {
    log::error("No se pudo iniciar {}: {}", espec->nombre, generado.error());
    return false;
  }

  uint32_t pid = generado->hijo.pid();
  if (auto sobrante = listar(lista, espec->nombre, std::move(generado->hijo), pid)) {
    descartar(std::move(*sobrante), std::move(generado->eventos));
    return true;
  }
  log::info("Proceso {} iniciado (pid {}).", espec->nombre, pid);
  runtime::lanzar(supervisar_sidecar(app, std::move(generado->eventos), espec->nombre, pid, tiempos));
  return true;
}

}  // namespace tolvenar

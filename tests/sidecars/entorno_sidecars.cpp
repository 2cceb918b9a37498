/*
 * Helpers for the sidecar tests that read state back from the log records, the sidecar list, and a
 * per-script file of start pids. pids_iniciados and limpiar_sidecars parse the "Proceso … iniciado
 * (pid N)" records. listados reads the ListaSidecars state. The script from script_que_cae appends
 * its pid to a file under the data folder, and arranques_registrados reads that file back.
 * limpiar_sidecars sets the stop flag first and only then kills processes, so no supervisor
 * restarts anything during clean-up.
 */
#include "sidecars/entorno_sidecars.h"

#include <signal.h>
#include <sys/types.h>

#include <fstream>
#include <thread>

#include <fmt/format.h>

namespace tolvenar::pruebas {

namespace fs = std::filesystem;

std::vector<uint32_t> pids_iniciados(const Registros& registros, std::string_view nombre) {
  // For a record "Proceso nube iniciado (pid 1234)." the text after this prefix is "1234).", and
  // std::stoul stops at ')', so it yields 1234.
  auto prefijo = fmt::format("Proceso {} iniciado (pid ", nombre);
  std::vector<uint32_t> pids;
  for (auto& r : registros.todos())
    if (r.mensaje.starts_with(prefijo)) pids.push_back(static_cast<uint32_t>(std::stoul(r.mensaje.substr(prefijo.size()))));
  return pids;
}

runtime::Tarea<void> vaciar_y_avisar(std::shared_ptr<procesos::CanalEventos> canal,
                                     std::shared_ptr<std::atomic<bool>> terminado) {
  // The flag goes up only after the drain finishes, so a waiter knows the event channel is done.
  co_await vaciar_eventos(std::move(canal));
  terminado->store(true);
}

std::vector<std::pair<std::string, uint32_t>> listados(const shell::App& app) {
  std::vector<std::pair<std::string, uint32_t>> l;
  // An app without the list state gives an empty result rather than failing.
  if (auto lista = app.estado<ListaSidecars>())
    lista->lista.con([&](auto& v) {
      for (auto& p : v) l.emplace_back(p.nombre, p.pid);
    });
  return l;
}

void limpiar_sidecars(const shell::App& app, const Registros& registros, std::chrono::milliseconds pausa_pendiente) {
  // Without this, a supervisor could restart a child between the kills below.
  if (auto bandera = app.estado<BanderaCierre>()) bandera->activa.store(true);
  if (auto lista = app.estado<ListaSidecars>())
    lista->lista.con([](auto& v) {
      for (auto& p : v)
        if (p.hijo) (void)p.hijo->matar();
    });
  for (auto& r : registros.todos()) {
    // 14 is the length of "iniciado (pid ", so the substring starts at the pid digits. The
    // negative pid sends SIGKILL to the whole process group that child leads.
    auto pos = r.mensaje.find("iniciado (pid ");
    if (r.mensaje.starts_with("Proceso ") && pos != std::string::npos)
      ::kill(-static_cast<pid_t>(std::stol(r.mensaje.substr(pos + 14))), SIGKILL);
  }
  if (app.estado<ListaSidecars>()) {
    EXPECT_TRUE(esperar_hasta([&] { return listados(app).empty(); })) << "quedaron sidecars listados";
  }
  // A supervisor in its pause reads the flag when the pause ends.
  std::this_thread::sleep_for(pausa_pendiente + std::chrono::milliseconds(100));
  if (auto lista = app.estado<ListaSidecars>()) lista->lista.con([](auto& v) { v.clear(); });
}

std::string script_que_cae(int caidas) {
  // The braces around recursive are doubled because fmt would otherwise read them as a
  // placeholder. Each start appends a line and then counts the lines. With caidas = 2, starts 1
  // and 2 exit with code 3 and start 3 prints "arriba". With 0, the first start stays up.
  return fmt::format(R"(
const fs = require('node:fs');
const path = require('node:path');
const datos = process.env.TOLVENAR_DATOS;
fs.mkdirSync(datos, {{ recursive: true }});
const archivo = path.join(datos, 'arranques-' + path.basename(process.argv[1]));
fs.appendFileSync(archivo, process.pid + '\n');
const arranques = fs.readFileSync(archivo, 'utf8').trim().split('\n').length;
if (arranques <= {}) process.exit(3);
console.log('arriba');
process.stdin.resume();
process.stdin.on('end', () => process.exit(0));
)",
                     caidas);
}

std::vector<uint32_t> arranques_registrados(const shell::App& app, std::string_view script) {
  std::vector<uint32_t> pids;
  auto datos = app.carpeta_datos_app();
  // With no data folder, or with no file yet (the stream fails at once), the result is empty.
  if (!datos) return pids;
  std::ifstream archivo(*datos / fmt::format("arranques-{}", script));
  for (std::string linea; std::getline(archivo, linea);)
    if (!linea.empty()) pids.push_back(static_cast<uint32_t>(std::stoul(linea)));
  return pids;
}

}  // namespace tolvenar::pruebas

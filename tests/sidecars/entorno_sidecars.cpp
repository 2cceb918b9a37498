#include "sidecars/entorno_sidecars.h"

#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "common/log.h"

namespace tolvenar::pruebas {

namespace fs = std::filesystem;

Registros::Registros(std::function<void(std::string_view)> al_registrar) : al_registrar_(std::move(al_registrar)) {
  id_ = registro::observar([this](registro::Nivel nivel, std::string_view objetivo, std::string_view mensaje) {
    if (objetivo != log::OBJETIVO) return;
    {
      std::lock_guard cerrojo(mutex_);
      registros_.push_back({nivel, std::string(mensaje)});
    }
    if (al_registrar_) al_registrar_(mensaje);
  });
}

Registros::~Registros() { registro::dejar_de_observar(id_); }

std::vector<Registro> Registros::todos() const {
  std::lock_guard cerrojo(mutex_);
  return registros_;
}

std::vector<std::string> Registros::mensajes() const {
  std::vector<std::string> m;
  for (auto& r : todos()) m.push_back(r.mensaje);
  return m;
}

size_t Registros::contar(std::string_view mensaje) const {
  std::lock_guard cerrojo(mutex_);
  // A count is never negative.
  return static_cast<size_t>(
      std::count_if(registros_.begin(), registros_.end(), [&](const Registro& r) { return r.mensaje == mensaje; }));
}

size_t Registros::contar(registro::Nivel nivel, std::string_view mensaje) const {
  std::lock_guard cerrojo(mutex_);
  return static_cast<size_t>(std::count_if(registros_.begin(), registros_.end(),
                                             [&](const Registro& r) { return r.nivel == nivel && r.mensaje == mensaje; }));
}

size_t Registros::contar_con_prefijo(std::string_view prefijo) const {
  std::lock_guard cerrojo(mutex_);
  return static_cast<size_t>(std::count_if(registros_.begin(), registros_.end(),
                                             [&](const Registro& r) { return r.mensaje.starts_with(prefijo); }));
}

bool Registros::esperar(std::string_view mensaje, size_t veces, std::chrono::milliseconds limite) const {
  return esperar_hasta([&] { return contar(mensaje) >= veces; }, limite);
}

bool Registros::esperar_prefijo(std::string_view prefijo, size_t veces, std::chrono::milliseconds limite) const {
  return esperar_hasta([&] { return contar_con_prefijo(prefijo) >= veces; }, limite);
}

std::vector<uint32_t> Registros::pids_iniciados(std::string_view nombre) const {
  auto prefijo = fmt::format("Proceso {} iniciado (pid ", nombre);
  std::vector<uint32_t> pids;
  for (auto& r : todos())
    if (r.mensaje.starts_with(prefijo)) pids.push_back(static_cast<uint32_t>(std::stoul(r.mensaje.substr(prefijo.size()))));
  return pids;
}

namespace {

// XDG_DATA_HOME is set once, before the first application of the process
// exists: changing the environment while workers read it is a data race.
const fs::path& carpeta_datos_de_usuario() {
  // Removed at exit, after every test has stopped its children.
  static CarpetaTemporal base;
  static const bool puesta = ::setenv("XDG_DATA_HOME", base.ruta().c_str(), 1) == 0;
  (void)puesta;
  return base.ruta();
}

}  // namespace

shell::App crear_app_de_prueba(const OpcionesApp& opciones) {
  (void)carpeta_datos_de_usuario();
  static std::atomic<int> contador{0};
  auto identificador = fmt::format("dev.kovaltis.tolvenar.prueba-{}-{}", ::getpid(), contador++);
  auto app = shell::crear_app({identificador, "Tolvenar", opciones.recursos});
  if (opciones.con_lista) app.gestionar<ListaSidecars>();
  if (opciones.con_bandera) app.gestionar<BanderaCierre>();
  if (opciones.con_historial) app.gestionar<HistorialCaidas>();
  return app;
}

std::vector<std::pair<std::string, uint32_t>> listados(const shell::App& app) {
  std::vector<std::pair<std::string, uint32_t>> l;
  if (auto lista = app.estado<ListaSidecars>())
    lista->lista.con([&](auto& v) {
      for (auto& p : v) l.emplace_back(p.nombre, p.pid);
    });
  return l;
}

bool proceso_vivo(uint32_t pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

void limpiar_sidecars(const shell::App& app, const Registros& registros, std::chrono::milliseconds pausa_pendiente) {
  if (auto bandera = app.estado<BanderaCierre>()) bandera->activa.store(true);
  if (auto lista = app.estado<ListaSidecars>())
    lista->lista.con([](auto& v) {
      for (auto& p : v)
        if (p.hijo) (void)p.hijo->matar();
    });
  for (auto& r : registros.todos()) {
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
  if (!datos) return pids;
  std::ifstream archivo(*datos / fmt::format("arranques-{}", script));
  for (std::string linea; std::getline(archivo, linea);)
    if (!linea.empty()) pids.push_back(static_cast<uint32_t>(std::stoul(linea)));
  return pids;
}

}  // namespace tolvenar::pruebas

#pragma once
// What the sidecar tests share beyond the test kit: each test's own folders
// and application handle, a TCP listener that counts the connections it
// gets, real children with and without a supervisor, and a clean-up that
// leaves no child and no pending restart behind.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "apoyo/apoyo.h"
#include "apoyo/app_prueba.h"
#include "apoyo/registros.h"
#include "apoyo/tareas.h"
#include "common/estados.h"
#include "common/log.h"
#include "platform/base/registro/registro.h"
#include "platform/base/runtime/runtime.h"
#include "platform/procesos/procesos.h"
#include "platform/shell/app.h"
#include "sidecars/iniciar.h"
#include "sidecars/servicios.h"

namespace tolvenar::pruebas {

namespace fs = std::filesystem;

// The companion scripts of these tests.
inline fs::path carpeta_fixtures() { return fs::path(__FILE__).parent_path() / "fixtures"; }

// The pids of every "Proceso <nombre> iniciado (pid <n>)." record, in order.
[[nodiscard]] std::vector<uint32_t> pids_iniciados(const Registros& registros, std::string_view nombre);

// The records currently listed, as (name, pid).
[[nodiscard]] std::vector<std::pair<std::string, uint32_t>> listados(const shell::App& app);

// Stops everything a test started: sets the stop flag (so no supervisor
// restarts anything), kills every listed child and every process group whose
// leader was logged as started, waits for the list to empty and for any
// restart pause to run out.
void limpiar_sidecars(const shell::App& app, const Registros& registros,
                      std::chrono::milliseconds pausa_pendiente = std::chrono::milliseconds(0));

// A script that crashes (exit 3) on its first `caidas` starts and then stays
// alive until its standard input closes. Each start appends its pid to the
// file "arranques-<script>" in TOLVENAR_DATOS.
[[nodiscard]] std::string script_que_cae(int caidas);

// The pids that a script_que_cae saved as `script` recorded for `app`.
[[nodiscard]] std::vector<uint32_t> arranques_registrados(const shell::App& app, std::string_view script);

enum class Familia { V4, V6Solo };

struct OpcionesOyente {
  Familia familia = Familia::V4;
  int cola = 64;
  bool acepta = true;
  int cerrar_tras = 0;  // stop listening after this many connections; 0: never
};

// A listener on the loopback address that counts every connection made to it
// and closes each one at once. `detener` also counts the ones still queued.
class Oyente {
 public:
  Oyente(uint16_t puerto, OpcionesOyente opciones = {}) : opciones_(opciones) {
    bool v6 = opciones.familia == Familia::V6Solo;
    fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int si = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &si, sizeof si);
    int r;
    if (v6) {
      ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &si, sizeof si);
      sockaddr_in6 dir{};
      dir.sin6_family = AF_INET6;
      dir.sin6_addr = in6addr_loopback;
      dir.sin6_port = htons(puerto);
      r = ::bind(fd_, reinterpret_cast<sockaddr*>(&dir), sizeof dir);
    } else {
      sockaddr_in dir{};
      dir.sin_family = AF_INET;
      dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      dir.sin_port = htons(puerto);
      r = ::bind(fd_, reinterpret_cast<sockaddr*>(&dir), sizeof dir);
    }
    if (r != 0 || ::listen(fd_, opciones.cola) != 0) {
      int e = errno;
      ::close(fd_);
      throw std::runtime_error(fmt::format("cannot listen on loopback port {}: {} (does something else hold it?)",
                                           puerto, std::strerror(e)));
    }
    puerto_ = puerto;
    if (opciones.acepta) hilo_ = std::thread([this] { aceptar(); });
  }
  ~Oyente() { (void)detener(); }
  Oyente(const Oyente&) = delete;
  Oyente& operator=(const Oyente&) = delete;

  // Leaves the accept queue full: with a queue of 0 the kernel completes one
  // handshake and then drops every further SYN, so a connect hangs.
  void llenar_cola() {
    relleno_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in dir{};
    dir.sin_family = AF_INET;
    dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    dir.sin_port = htons(puerto_);
    if (::connect(relleno_, reinterpret_cast<sockaddr*>(&dir), sizeof dir) != 0)
      throw std::runtime_error("cannot fill the accept queue");
  }

  [[nodiscard]] int conexiones() const { return conexiones_; }

  // Stops listening; answers every connection made, the queued ones too.
  int detener() {
    parar_ = true;
    if (hilo_.joinable()) hilo_.join();
    if (fd_ >= 0) {
      if (opciones_.acepta) while (aceptar_una()) {}
      ::close(fd_);
      fd_ = -1;
    }
    if (relleno_ >= 0) ::close(std::exchange(relleno_, -1));
    return conexiones_;
  }

 private:
  bool aceptar_una() {
    int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return false;
    ::close(c);
    ++conexiones_;
    return true;
  }
  void aceptar() {
    while (!parar_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      if (!aceptar_una()) continue;
      if (opciones_.cerrar_tras > 0 && conexiones_ >= opciones_.cerrar_tras) {
        // From here a connect is refused at once.
        ::close(std::exchange(fd_, -1));
        return;
      }
    }
  }

  OpcionesOyente opciones_;
  uint16_t puerto_ = 0;
  int fd_ = -1;
  int relleno_ = -1;
  std::atomic<bool> parar_{false};
  std::atomic<int> conexiones_{0};
  std::thread hilo_;
};

// The program's own drain of a child that is not kept, and then a flag that
// says it ended: the channel closed or the termination came.
[[nodiscard]] runtime::Tarea<void> vaciar_y_avisar(std::shared_ptr<procesos::CanalEventos> canal,
                                                   std::shared_ptr<std::atomic<bool>> terminado);

// A child of the facility with nobody to remove its record when it ends.
struct HijoSinSupervisor {
  procesos::Hijo hijo;
  uint32_t pid;
  std::shared_ptr<std::atomic<bool>> terminado;
};

inline std::optional<HijoSinSupervisor> generar_sin_supervisor(const fs::path& script) {
  auto comando = procesos::comando_junto_al_programa("node");
  if (!comando) return std::nullopt;
  comando->argumento(script.string());
  auto generado = procesos::generar(*comando);
  if (!generado) return std::nullopt;
  auto terminado = std::make_shared<std::atomic<bool>>(false);
  runtime::lanzar(vaciar_y_avisar(generado->eventos, terminado));
  uint32_t pid = generado->hijo.pid();
  return HijoSinSupervisor{std::move(generado->hijo), pid, std::move(terminado)};
}

// Each test gets its own HOME, data folder and resource folder, an app with
// the three states the sidecars use, and an exit hook that records codes.
class EntornoSidecars : public ::testing::Test {
 protected:
  static constexpr std::string_view IDENTIFICADOR = "dev.kovaltis.tolvenar";

  void SetUp() override {
    exigir_puertos_libres();
    if (HasFatalFailure()) return;
    guardar_variable("HOME");
    guardar_variable("XDG_DATA_HOME");
    guardar_variable("PATH");  // one test hides the system tools
    ::setenv("HOME", (temporal_.ruta() / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (temporal_.ruta() / "xdg").c_str(), 1);
    fs::create_directories(recursos());
    crear_app(recursos());
  }

  void TearDown() override {
    limpiar();
    for (auto& [nombre, valor] : variables_) {
      if (valor) ::setenv(nombre.c_str(), valor->c_str(), 1);
      else ::unsetenv(nombre.c_str());
    }
  }

  static void exigir_puertos_libres() {
    for (uint16_t puerto : {PUERTO_WIDGETS, PUERTO_LOGIN})
      ASSERT_FALSE(puerto_abierto(puerto)) << "something else already listens on 127.0.0.1:" << puerto
                                           << "; these tests need that port for themselves";
  }

  void crear_app(std::optional<fs::path> carpeta_recursos) {
    app_.emplace(crear_app_de_prueba({.identificador = std::string(IDENTIFICADOR), .recursos = std::move(carpeta_recursos)}));
  }

  void guardar_variable(const std::string& nombre) {
    const char* valor = std::getenv(nombre.c_str());
    variables_.emplace_back(nombre, valor ? std::optional<std::string>(valor) : std::nullopt);
  }

  [[nodiscard]] const shell::App& app() const { return *app_; }
  [[nodiscard]] fs::path recursos() const { return temporal_.ruta() / "recursos"; }
  [[nodiscard]] fs::path datos_app() const { return temporal_.ruta() / "xdg" / IDENTIFICADOR; }
  [[nodiscard]] fs::path temporal() const { return temporal_.ruta(); }

  // Places a script of the tests in the resource folder under `archivo`.
  void poner_companero(std::string_view archivo, std::string_view fixture) {
    fs::copy_file(carpeta_fixtures() / fixture, recursos() / archivo, fs::copy_options::overwrite_existing);
  }

  std::vector<int> salidas() const { return pruebas::salidas(*app_); }

  bool bandera() const { return app_->estado<BanderaCierre>()->activa.load(); }
  void poner_bandera(bool valor) { app_->estado<BanderaCierre>()->activa.store(valor); }

  [[nodiscard]] std::vector<std::string> nombres_listados() const {
    return app_->estado<ListaSidecars>()->lista.con([](const std::vector<ProcesoSidecar>& v) {
      std::vector<std::string> nombres;
      for (const auto& p : v) nombres.push_back(p.nombre);
      return nombres;
    });
  }
  [[nodiscard]] std::vector<uint32_t> pids_listados() const {
    return app_->estado<ListaSidecars>()->lista.con([](const std::vector<ProcesoSidecar>& v) {
      std::vector<uint32_t> pids;
      for (const auto& p : v) pids.push_back(p.pid);
      return pids;
    });
  }
  [[nodiscard]] std::optional<uint32_t> pid_de(std::string_view nombre) const {
    return app_->estado<ListaSidecars>()->lista.con([&](const std::vector<ProcesoSidecar>& v) {
      for (const auto& p : v)
        if (p.nombre == nombre) return std::optional<uint32_t>(p.pid);
      return std::optional<uint32_t>();
    });
  }
  [[nodiscard]] bool con_hijo(std::string_view nombre) const {
    return app_->estado<ListaSidecars>()->lista.con([&](const std::vector<ProcesoSidecar>& v) {
      for (const auto& p : v)
        if (p.nombre == nombre) return p.hijo.has_value();
      return false;
    });
  }

  // Starts a sidecar through the program and waits until the script runs.
  uint32_t iniciar_y_esperar(std::string_view nombre, std::string_view aviso = "listo") {
    // Starting the services would have made it first.
    fs::create_directories(datos_app());
    EXPECT_TRUE(iniciar_sidecar(app(), nombre));
    auto pid = pid_de(nombre);
    EXPECT_TRUE(pid.has_value()) << nombre << " was not listed";
    if (!pid) return 0;
    pids_extra_.push_back(*pid);
    EXPECT_TRUE(bitacora_.primero_con_prefijo(fmt::format("[{}] {}", nombre, aviso)).has_value())
        << nombre << " did not start its script";
    return *pid;
  }

  // Lists a child that no supervisor watches, as a record that only the
  // test can remove.
  uint32_t listar_sin_supervisor(std::string nombre, std::string_view fixture, bool con_handle) {
    auto hijo = generar_sin_supervisor(carpeta_fixtures() / fixture);
    EXPECT_TRUE(hijo.has_value()) << "cannot start " << fixture;
    if (!hijo) return 0;
    uint32_t pid = hijo->pid;
    pids_extra_.push_back(pid);
    sin_supervisor_.push_back(pid);
    terminados_.push_back(hijo->terminado);
    std::optional<procesos::Hijo> handle;
    if (con_handle) handle = std::move(hijo->hijo);
    else sueltos_.push_back(std::move(hijo->hijo));
    app_->estado<ListaSidecars>()->lista.con([&](std::vector<ProcesoSidecar>& v) {
      v.push_back(ProcesoSidecar{std::move(nombre), std::move(handle), pid});
    });
    return pid;
  }

  void seguir_pid(uint32_t pid) { pids_extra_.push_back(pid); }

  // Whatever a test left running ends here, by pid, without relying on the
  // code under test.
  void limpiar() {
    if (!app_) return;
    poner_bandera(true);
    // Only pids that still run: one that ended may already name a stranger.
    for (uint32_t pid : pids_listados())
      if (pid > 1 && proceso_en_marcha(pid)) ::kill(-static_cast<pid_t>(pid), SIGKILL);
    for (uint32_t pid : pids_extra_)
      if (pid > 1 && proceso_en_marcha(pid)) ::kill(static_cast<pid_t>(pid), SIGKILL);
    (void)esperar_hasta(
        [&] {
          for (uint32_t pid : pids_listados())
            if (std::find(sin_supervisor_.begin(), sin_supervisor_.end(), pid) == sin_supervisor_.end()) return false;
          return true;
        },
        std::chrono::seconds(5));
    // Records of children that nobody supervises leave only this way.
    app_->estado<ListaSidecars>()->lista.con([](std::vector<ProcesoSidecar>& v) { v.clear(); });
    for (auto& terminado : terminados_) (void)esperar_hasta([&] { return terminado->load(); }, std::chrono::seconds(5));
    sueltos_.clear();
    sin_supervisor_.clear();
    terminados_.clear();
  }

  // Every record of every target.
  Registros bitacora_;

 private:
  CarpetaTemporal temporal_;
  std::optional<shell::App> app_;
  std::vector<std::pair<std::string, std::optional<std::string>>> variables_;
  std::vector<uint32_t> pids_extra_;
  std::vector<uint32_t> sin_supervisor_;
  std::vector<std::shared_ptr<std::atomic<bool>>> terminados_;
  std::vector<procesos::Hijo> sueltos_;
};

}  // namespace tolvenar::pruebas

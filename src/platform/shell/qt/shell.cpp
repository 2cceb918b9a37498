#include "platform/shell/qt/shell_qt.h"
#include "platform/shell/qt/unidad.h"

#include "platform/shell/argumentos_motor.h"

#include <QTimer>

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>
#include <sodium.h>

#include "platform/base/registro/registro.h"
#include "platform/base/sistema/sistema.h"

namespace tolvenar::shell {

void error_fatal(std::string_view mensaje, std::source_location donde) {
  auto informe = fmt::format("tolvenar: error fatal: {}\n  en {}:{} ({})\n", mensaje, donde.file_name(), donde.line(),
                             donde.function_name());
  (void)std::fwrite(informe.data(), 1, informe.size(), stderr);
  (void)registro::vaciar_salida();  // bounded: a standard output nobody reads must not hold the exit
  std::fflush(stdout);
  std::fflush(stderr);
  // _exit: the web engine's threads must not run their teardown over a
  // half-built shell.
  sistema::terminar_ya(CODIGO_FALLO_FATAL);
}

Facilidad instancia_unica(CallbackSegundaInstancia callback) {
  return {"single-instance", std::move(callback), facilidad_instancia_unica, {}};
}
Facilidad procesos_hijos() { return {"shell", {}, facilidad_procesos, {}}; }
Facilidad abridor() { return {"opener", {}, facilidad_abridor, {}}; }
Facilidad actualizador(InstalacionPagina instalar) { return {"updater", {}, facilidad_actualizador, std::move(instalar)}; }
Facilidad dialogos() { return {"dialog", {}, facilidad_dialogos, {}}; }
Facilidad registro_paginas() { return {"log", {}, facilidad_registro, {}}; }

ShellConstruido::ShellConstruido(std::shared_ptr<ShellQt> qt) : qt_(std::move(qt)) {}
App ShellConstruido::app() const { return qt_->app(); }

ShellQt& shell_qt(const App& app) { return *app.datos().qt; }

Constructor::Constructor() = default;

Constructor& Constructor::facilidad(Facilidad facilidad) {
  facilidades_.push_back(std::move(facilidad));
  return *this;
}
Constructor& Constructor::manejador_comandos(ManejadorComandos manejador) {
  comandos_ = std::move(manejador);
  return *this;
}
Constructor& Constructor::configuracion(PasoConfiguracion paso) {
  configuracion_ = std::move(paso);
  return *this;
}
Constructor& Constructor::manejador_ventanas(ManejadorVentanas manejador) {
  ventanas_.push_back(std::move(manejador));
  return *this;
}

namespace {

// The X connection of the display check, kept until Qt holds its own.
// Closing it first would leave a fresh X server without a client for a
// moment, and a server that resets on its last client's exit (Xorg's and
// Xvfb's default) then refuses Qt's connection: Qt aborts.
struct ConexionPrueba {
  void operator()(Display* d) const { ::XCloseDisplay(d); }
};
using PantallaSostenida = std::unique_ptr<Display, ConexionPrueba>;

// Without a display the platform plugin would abort the process from inside
// QApplication; saying so here gives a readable error instead. When the X
// platform is the one Qt will take, the display is tried for real: a
// DISPLAY that names no running server aborts Qt just the same.
std::expected<PantallaSostenida, std::string> comprobar_pantalla() {
  const char* plataforma = std::getenv("QT_QPA_PLATFORM");
  std::string_view p = plataforma ? plataforma : "";
  if (p.starts_with("offscreen") || p.starts_with("minimal") || p.starts_with("vnc")) return PantallaSostenida();
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  bool hay_x = x && *x;
  bool hay_wayland = w && *w;
  bool sera_x = p.starts_with("xcb") || (p.empty() && !hay_wayland);
  if (!sera_x) {
    if (hay_x || hay_wayland) return PantallaSostenida();
    return std::unexpected(std::string("cannot open a display: neither DISPLAY nor WAYLAND_DISPLAY is set"));
  }
  if (!hay_x) return std::unexpected(std::string("cannot open a display: neither DISPLAY nor WAYLAND_DISPLAY is set"));
  PantallaSostenida prueba(::XOpenDisplay(nullptr));
  if (!prueba) return std::unexpected(fmt::format("cannot open the display {}: no X server answers there", x));
  return prueba;
}

// The base-directory rules say a relative XDG path is invalid and must be
// ignored. The program's own folders already ignore one; removing it here
// makes Qt and the web engine do the same instead of writing under the
// working folder.
void descartar_rutas_xdg_relativas() {
  for (const char* variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
    const char* valor = std::getenv(variable);
    if (valor && *valor != '/') sistema::quitar_del_entorno(variable);
  }
}

std::string sello_aleatorio() {
  unsigned char bytes[16];
  // The system's random source through libsodium, which the updater links
  // already; it ends the process itself when that source fails.
  if (sodium_init() < 0) error_fatal("cannot initialise libsodium for the bridge seal");
  randombytes_buf(bytes, sizeof bytes);
  std::string texto;
  for (unsigned char b : bytes) texto += fmt::format("{:02x}", b);
  return texto;
}

}  // namespace

std::expected<ShellConstruido, std::string> Constructor::construir(ContextoApp contexto) {
  descartar_rutas_xdg_relativas();
  auto n = std::make_shared<ShellQt>();
  n->datos_app = std::make_shared<DatosApp>();
  n->datos_app->identidad = IdentidadApp{contexto.configuracion.identificador, contexto.paquete.nombre, std::nullopt};
  n->contexto = std::move(contexto);
  n->programa.facilidades = facilidades_;
  n->programa.comandos = comandos_;
  n->programa.configuracion = configuracion_;
  n->programa.manejadores_ventanas = ventanas_;
  n->sello_puente = sello_aleatorio();

  // The guard's lock comes before the engine, so a second launch ends
  // before anything else starts (and needs no display). The descriptor stays
  // open, unread, until the process ends: the kernel then drops the lock.
  for (const auto& f : n->programa.facilidades) {
    if (f.nombre != "single-instance") continue;
    auto cerrojo = tomar_instancia_unica(n->datos_app->identidad);
    if (!cerrojo) return std::unexpected(cerrojo.error());
    if (!*cerrojo) {
      (void)registro::vaciar_salida();  // bounded: a standard output nobody reads must not hold the exit
      std::fflush(stdout);
      sistema::terminar_ya(0);
    }
  }

  auto pantalla = comprobar_pantalla();
  if (!pantalla) return std::unexpected(pantalla.error());
  registrar_esquemas();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  auto& argumentos = argumentos_de_la_aplicacion("tolvenar");
  n->qapp = std::make_unique<QApplication>(argumentos.argc, argumentos.argv.data());
  pantalla->reset();  // Qt's own connection is open by now
  // Named after the identifier, so whatever the engine keeps by itself lands
  // in the program's own folders (and windows carry it as their class).
  QApplication::setApplicationName(QString::fromStdString(n->contexto.configuracion.identificador));
  QApplication::setApplicationVersion(QString::fromStdString(n->contexto.paquete.version.texto()));
  // The windows are closed by the program (hidden, or at exit), never by
  // the last one going away.
  QApplication::setQuitOnLastWindowClosed(false);
  instalar_mensajes_qt();

  // Handles reach the Qt side through DatosApp::qt. The two keep each other for
  // the life of the process, which ends without tearing the shell down.
  n->datos_app->qt = n;
  n->datos_app->al_salir = [](int codigo) {
    al_hilo_principal([codigo] { QCoreApplication::exit(codigo); });
  };

  // The built-in modules, then the facilities in registration order. The web
  // engine's profile comes later (see correr_bucle); the units' page scripts
  // go into it once it exists.
  if (auto r = instalar_unidades(*n); !r) return std::unexpected(r.error());
  return ShellConstruido(std::move(n));
}

void solicitar_salida(const App& app) {
  auto& n = shell_qt(app);
  al_hilo_principal([&n] {
    if (n.programa.manejador_ejecucion) n.programa.manejador_ejecucion(n.app(), EventoEjecucion::SalidaSolicitada);
  });
}

void correr_bucle(ShellConstruido construido, ManejadorEjecucion manejador) {
  auto n = construido.qt();
  App app = n->app();
  n->programa.manejador_ejecucion = manejador;
  vigilar_senales_de_cierre(*n);
  QTimer::singleShot(0, n->qapp.get(), [n, app, manejador] {
    if (manejador) manejador(app, EventoEjecucion::Listo);
    if (n->programa.configuracion) {
      if (auto r = n->programa.configuracion(app); !r) error_fatal(r.error());
    }
    // The first profile starts the whole web engine (its threads, its
    // helper processes), which takes longer than anything before it. Started
    // here, it overlaps the companions' own start, which the setup step has
    // just handed to a worker; every window is built by a later queued call,
    // once the companions answer, and so finds the profile in place (a
    // window built before, as in a test shell, makes it itself).
    if (auto r = asegurar_motor(*n); !r) error_fatal(r.error());
  });
  int codigo = n->qapp->exec();
  if (manejador) manejador(app, EventoEjecucion::Saliendo);
  (void)registro::vaciar_salida();  // bounded: a standard output nobody reads must not hold the exit
  std::fflush(stdout);
  std::fflush(stderr);
  // Leave without tearing the web engine down: the windows, the profile and
  // the engine's threads end with the process, which is faster and avoids
  // the engine's complaints about pages outliving their profile.
  sistema::terminar_ya(codigo);
}

}  // namespace tolvenar::shell

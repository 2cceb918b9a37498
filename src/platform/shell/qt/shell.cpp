#include "platform/shell/qt/nucleo_qt.h"

#include <QTimer>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

namespace tolvenar::shell {

void error_fatal(std::string_view mensaje, std::source_location donde) {
  auto informe = fmt::format("tolvenar: error fatal: {}\n  en {}:{} ({})\n", mensaje, donde.file_name(), donde.line(),
                             donde.function_name());
  (void)std::fwrite(informe.data(), 1, informe.size(), stderr);
  std::fflush(stdout);
  std::fflush(stderr);
  // _exit: the web engine's threads must not run their teardown over a
  // half-built shell.
  ::_exit(CODIGO_FALLO_FATAL);
}

Facilidad instancia_unica(CallbackSegundaInstancia callback) { return {"single-instance", std::move(callback)}; }
Facilidad procesos_hijos() { return {"shell", {}}; }
Facilidad abridor() { return {"opener", {}}; }
Facilidad actualizador() { return {"updater", {}}; }
Facilidad dialogos() { return {"dialog", {}}; }

Aplicacion::Aplicacion(std::shared_ptr<NucleoQt> nucleo) : nucleo_(std::move(nucleo)) {}
App Aplicacion::app() const { return nucleo_->app(); }

NucleoQt& nucleo_qt(const App& app) { return *static_cast<NucleoQt*>(app.nucleo().qt.get()); }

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

// Without a display the platform plugin would abort the process from inside
// QApplication; saying so here gives a readable error instead.
std::expected<void, std::string> comprobar_pantalla() {
  const char* plataforma = std::getenv("QT_QPA_PLATFORM");
  std::string_view p = plataforma ? plataforma : "";
  if (p.starts_with("offscreen") || p.starts_with("minimal") || p.starts_with("vnc")) return {};
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  if ((x && *x) || (w && *w)) return {};
  return std::unexpected(std::string("cannot open a display: neither DISPLAY nor WAYLAND_DISPLAY is set"));
}

// The base-directory rules say a relative XDG path is invalid and must be
// ignored. The program's own folders already ignore one; removing it here
// makes Qt and the web engine do the same instead of writing under the
// working folder.
void descartar_rutas_xdg_relativas() {
  for (const char* variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
    const char* valor = std::getenv(variable);
    if (valor && *valor != '/') ::unsetenv(variable);
  }
}

std::string sello_aleatorio() {
  unsigned char bytes[16];
  FILE* f = std::fopen("/dev/urandom", "rbe");
  size_t leidos = f ? std::fread(bytes, 1, sizeof bytes, f) : 0;
  if (f) std::fclose(f);
  if (leidos != sizeof bytes) error_fatal("cannot read /dev/urandom for the bridge seal");
  std::string texto;
  for (unsigned char b : bytes) texto += fmt::format("{:02x}", b);
  return texto;
}

actualizador::Configuracion configuracion_actualizador(const ContextoApp& c) {
  actualizador::Configuracion conf;
  const auto& u = c.configuracion.ajustes_plugins.at("updater");
  for (const auto& e : u["endpoints"]) conf.endpoints.push_back(e.get<std::string>());
  conf.clave_publica = u["pubkey"].get<std::string>();
  conf.modo_instalacion = u["windows"]["installMode"].get<std::string>();
  conf.version_actual = c.paquete.version.texto();
  // The installer gets the program's own arguments, its path left out.
  auto args = argumentos_proceso();
  if (!args.empty()) args.erase(args.begin());
  conf.argumentos_programa = std::move(args);
  // The windows and the tray go with the process; what must not be lost
  // (the log) is already flushed record by record.
  conf.antes_de_salir = [] {
    std::fflush(stdout);
    std::fflush(stderr);
  };
  return conf;
}

void inyectar_scripts(NucleoQt& n) {
  // One script keeps the order fixed: the page API must exist before the
  // facilities' scripts test for it.
  QString todo;
  for (auto s : n.contexto.scripts) todo += QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())) + "\n;\n";
  QWebEngineScript script;
  script.setName("tolvenar-api");
  script.setSourceCode(todo);
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(true);
  n.perfil->scripts()->insert(script);
}

}  // namespace

std::expected<Aplicacion, std::string> Constructor::construir(ContextoApp contexto) {
  descartar_rutas_xdg_relativas();
  auto n = std::make_shared<NucleoQt>();
  n->nucleo = std::make_shared<Nucleo>();
  n->nucleo->identidad = IdentidadApp{contexto.configuracion.identificador, contexto.paquete.nombre, std::nullopt};
  n->contexto = std::move(contexto);
  n->facilidades = facilidades_;
  n->comandos = comandos_;
  n->configuracion = configuracion_;
  n->manejadores_ventanas = ventanas_;
  n->sello_puente = sello_aleatorio();
  n->nucleo->actualizador = configuracion_actualizador(n->contexto);

  // The facilities start in registration order; the guard comes first so a
  // second launch ends before anything else starts.
  CallbackSegundaInstancia segunda;
  for (const auto& f : n->facilidades) {
    if (f.nombre != "single-instance") continue;
    auto cerrojo = tomar_instancia_unica(n->nucleo->identidad);
    if (!cerrojo) return std::unexpected(cerrojo.error());
    if (!*cerrojo) {
      std::fflush(stdout);
      ::_exit(0);
    }
    n->cerrojo_instancia = **cerrojo;
    segunda = f.segunda_instancia;
  }

  if (auto pantalla = comprobar_pantalla(); !pantalla) return std::unexpected(pantalla.error());
  registrar_esquemas();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  static int argc = 1;
  static char nombre[] = "tolvenar";
  static char* argv[] = {nombre, nullptr};
  n->qapp = std::make_unique<QApplication>(argc, argv);
  // Named after the identifier, so whatever the engine keeps by itself lands
  // in the program's own folders (and windows carry it as their class).
  QApplication::setApplicationName(QString::fromStdString(n->contexto.configuracion.identificador));
  QApplication::setApplicationVersion(QString::fromStdString(n->contexto.paquete.version.texto()));
  // The windows are closed by the program (hidden, or at exit), never by
  // the last one going away.
  QApplication::setQuitOnLastWindowClosed(false);
  instalar_mensajes_qt();

  // Handles reach the Qt side through the core. The two keep each other for
  // the life of the process, which ends without tearing the shell down.
  n->nucleo->qt = std::shared_ptr<void>(n, n.get());
  n->nucleo->al_salir = [](int codigo) {
    al_hilo_principal([codigo] { QCoreApplication::exit(codigo); });
  };

  if (segunda) {
    if (auto r = escuchar_segundas_instancias(*n, segunda); !r) return std::unexpected(r.error());
  }
  registrar_comandos_shell(*n);
  registrar_comandos_abridor(*n);
  return Aplicacion(std::move(n));
}

void solicitar_salida(const App& app) {
  auto& n = nucleo_qt(app);
  al_hilo_principal([&n] {
    if (n.manejador_ejecucion) n.manejador_ejecucion(n.app(), EventoEjecucion::SalidaSolicitada);
  });
}

void ejecutar(Aplicacion aplicacion, ManejadorEjecucion manejador) {
  auto n = aplicacion.nucleo();
  App app = n->app();
  n->manejador_ejecucion = manejador;
  QTimer::singleShot(0, n->qapp.get(), [n, app, manejador] {
    if (manejador) manejador(app, EventoEjecucion::Listo);
    if (n->configuracion) {
      if (auto r = n->configuracion(app); !r) error_fatal(r.error());
    }
    // The first profile starts the whole web engine (its threads, its
    // helper processes), which takes longer than anything before it. Started
    // here, it overlaps the companions' own start, which the setup step has
    // just handed to a worker; every window is built by a later queued call,
    // once the companions answer, and so finds the profile in place.
    if (auto r = instalar_puente(*n); !r) error_fatal(r.error());
    inyectar_scripts(*n);
  });
  int codigo = n->qapp->exec();
  if (manejador) manejador(app, EventoEjecucion::Saliendo);
  std::fflush(stdout);
  std::fflush(stderr);
  // Leave without tearing the web engine down: the windows, the profile and
  // the engine's threads end with the process, which is faster and avoids
  // the engine's complaints about pages outliving their profile.
  ::_exit(codigo);
}

}  // namespace tolvenar::shell

#pragma once
// The desktop shell as the program sees it: a builder with facilities, one
// event loop, windows hosting web views, a tray icon, and the command bridge.
// Qt-free: the Qt side lives in qt/ and is reached only through these calls.

#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/contexto.h"
#include "platform/actualizador/actualizacion.h"
#include "platform/base/runtime/runtime.h"
#include "platform/shell/app.h"

namespace tolvenar::shell {

// ---- Page calls -----------------------------------------------------------

// The means to answer one page call, once. Safe to move into a task and to
// use from any thread. The first answer wins; later ones are dropped.
// The most one answer carries as JSON text; a larger one is refused as the
// command's failure, so a page cannot have the shell hold a huge answer.
inline constexpr std::size_t MAX_RESPUESTA = 16 * 1024 * 1024;

class Respuesta {
 public:
  // `enviar` gets the JSON envelope of the answer: {"ok":true,"valor":…} or
  // {"ok":false,"error":"…"}. The bridge carries it to the event loop and
  // to the page, unless the page navigated away meanwhile.
  // A call that ends without an answer (every copy dropped unanswered, or
  // its task failed) is answered all the same, as the failure of `clave`.
  using Envio = std::function<void(std::string sobre)>;
  explicit Respuesta(Envio enviar, std::string clave = {});
  void resolver(std::string json) const;   // a JSON text
  void rechazar(std::string texto) const;
  [[nodiscard]] bool respondida() const;

  struct Estado;

 private:
  std::shared_ptr<Estado> estado_;
};

[[nodiscard]] std::string sobre_exito(const std::string& json);
[[nodiscard]] std::string sobre_error(const std::string& texto);

struct Invocacion {
  std::string comando;         // the key as sent, already let through by the authority
  std::string argumentos;      // the page's arguments as JSON text
  std::string ventana;         // label of the calling window
  Respuesta respuesta;
  // The calling document's name within that window (a frame's is its own);
  // what it registers belongs to it. Empty for a call the shell made up.
  std::string documento = {};
};

// True when the call was taken over; false makes the shell reject it with
// "Command {} not found".
using ManejadorComandos = std::function<bool(const App&, Invocacion&)>;

// Runs `tarea` on the runtime and answers the call with its result: a JSON
// text, or the error text that rejects the call.
void responder_asincrono(Invocacion& invocacion, runtime::Tarea<std::expected<std::string, std::string>> tarea);

// ---- Windows --------------------------------------------------------------

class Ventana {
 public:
  Ventana(App app, std::string etiqueta);
  [[nodiscard]] const std::string& etiqueta() const { return etiqueta_; }
  [[nodiscard]] const App& app() const { return app_; }
  // Each request runs on the event loop; from a worker it waits for it.
  [[nodiscard]] std::expected<void, std::string> mostrar() const;
  [[nodiscard]] std::expected<void, std::string> ocultar() const;
  [[nodiscard]] std::expected<void, std::string> desminimizar() const;
  [[nodiscard]] std::expected<void, std::string> enfocar() const;

 private:
  App app_;
  std::string etiqueta_;
};

class EventoVentana {
 public:
  enum class Tipo { SolicitudCierre, Destruida, Otro };
  explicit EventoVentana(Tipo tipo) : tipo_(tipo) {}
  [[nodiscard]] Tipo tipo() const { return tipo_; }
  // Only meaningful for a close request: the window stays.
  void prevenir_cierre() { prevenido_ = true; }
  [[nodiscard]] bool cierre_prevenido() const { return prevenido_; }

 private:
  Tipo tipo_;
  bool prevenido_ = false;
};

using ManejadorVentanas = std::function<void(const Ventana&, EventoVentana&)>;

[[nodiscard]] std::optional<Ventana> buscar_ventana(const App& app, std::string_view etiqueta);

struct Tamano {
  double ancho = 0;
  double alto = 0;
};

// A web-view window on an external page. Settings left unset keep the
// shell's defaults.
class ConstructorVentana {
 public:
  ConstructorVentana(App app, std::string etiqueta, std::string url);
  ConstructorVentana& titulo(std::string titulo);
  ConstructorVentana& tamano_interior(double ancho, double alto);
  ConstructorVentana& tamano_interior_minimo(double ancho, double alto);
  ConstructorVentana& decoraciones(bool activas);
  ConstructorVentana& en_barra_tareas(bool visible);
  ConstructorVentana& visible(bool visible);
  ConstructorVentana& argumentos_navegador(std::string argumentos);
  // Builds on the event loop; from a worker it waits for the answer.
  [[nodiscard]] std::expected<Ventana, std::string> construir();

  struct Ajustes {
    std::string etiqueta;
    std::string url;
    std::string titulo;
    std::optional<Tamano> tamano;
    std::optional<Tamano> tamano_minimo;
    bool decoraciones = true;
    bool en_barra_tareas = true;
    bool visible = true;
    std::string argumentos_navegador;
  };

 private:
  App app_;
  Ajustes ajustes_;
};

// ---- Tray -----------------------------------------------------------------

struct ElementoMenu {
  std::string id;
  std::string texto;
  bool habilitado = true;
  std::optional<std::string> acelerador;
};

struct Menu {
  std::vector<ElementoMenu> elementos;
};

[[nodiscard]] std::expected<ElementoMenu, std::string> crear_elemento_menu(std::string id, std::string texto,
                                                                          bool habilitado,
                                                                          std::optional<std::string> acelerador);
[[nodiscard]] std::expected<Menu, std::string> crear_menu(std::vector<ElementoMenu> elementos);

using ManejadorMenu = std::function<void(const App&, std::string_view id)>;

// Event loop only. The icon stays in the notification area until the process ends.
[[nodiscard]] std::expected<void, std::string> construir_bandeja(const App& app, const Icono& icono, Menu menu,
                                                                ManejadorMenu manejador);

// ---- Builder and run ------------------------------------------------------

struct ShellQt;
struct Unidad;

using CallbackSegundaInstancia =
    std::function<void(const App&, std::vector<std::string> argumentos, std::string carpeta_trabajo)>;

// How an install that a page asks of the updater facility is carried out:
// the program stops what must not run while the installer replaces its
// files, hands over the bytes, and restores what it stopped when the
// installer cannot start. Answers only on failure, with the text for the page.
using InstalacionPagina = std::function<runtime::Tarea<std::expected<void, std::string>>(
    App, actualizador::Actualizacion, std::vector<unsigned char>)>;

// A facility as the builder registers it. Its commands and its page script
// exist only once `crear` has built its unit (qt/unidad.h); a facility left
// out of the builder has neither.
struct Facilidad {
  std::string nombre;  // its registration name: the "plugin:<name>|" of its command keys
  CallbackSegundaInstancia segunda_instancia;  // the single-instance guard only
  std::expected<Unidad, std::string> (*crear)(ShellQt&, const Facilidad&) = nullptr;
  InstalacionPagina instalar_actualizacion;    // the updater only
};

[[nodiscard]] Facilidad instancia_unica(CallbackSegundaInstancia callback);
[[nodiscard]] Facilidad procesos_hijos();
[[nodiscard]] Facilidad abridor();
// Without a road of the program's own, a page's install goes straight to
// the updater.
[[nodiscard]] Facilidad actualizador(InstalacionPagina instalar = {});
[[nodiscard]] Facilidad dialogos();
// The page side of the logging facility; the setup step adds it with
// agregar_facilidad once the logger is in place.
[[nodiscard]] Facilidad registro_paginas();

// Installs a facility after the build (from the setup step, on the event
// loop): its commands answer from now on, and its script runs in the pages
// created from now on. A name already installed is refused.
[[nodiscard]] std::expected<void, std::string> agregar_facilidad(const App& app, Facilidad facilidad);

// The version of this shell layer itself, which pages may ask beside the
// application's own.
inline constexpr std::string_view VERSION_SHELL = "1.2.0";

using PasoConfiguracion = std::function<std::expected<void, std::string>(const App&)>;
enum class EventoEjecucion { Listo, SalidaSolicitada, Saliendo };
using ManejadorEjecucion = std::function<void(const App&, EventoEjecucion)>;

class ShellConstruido {
 public:
  explicit ShellConstruido(std::shared_ptr<ShellQt> qt);
  [[nodiscard]] App app() const;
  [[nodiscard]] const std::shared_ptr<ShellQt>& qt() const { return qt_; }

 private:
  std::shared_ptr<ShellQt> qt_;
};

class Constructor {
 public:
  Constructor();
  Constructor& facilidad(Facilidad facilidad);
  Constructor& manejador_comandos(ManejadorComandos manejador);
  Constructor& configuracion(PasoConfiguracion paso);
  Constructor& manejador_ventanas(ManejadorVentanas manejador);
  // Creates the event loop, installs the built-in modules and then the
  // facilities in registration order (their commands and page scripts). A
  // second launch of the same user ends here, with exit code 0, before the
  // guard's later facilities start.
  [[nodiscard]] std::expected<ShellConstruido, std::string> construir(ContextoApp contexto);

  [[nodiscard]] const std::vector<Facilidad>& facilidades() const { return facilidades_; }

 private:
  std::vector<Facilidad> facilidades_;
  ManejadorComandos comandos_;
  PasoConfiguracion configuracion_;
  std::vector<ManejadorVentanas> ventanas_;
};

// Asks for the program's orderly stop, the one its own exit entry runs: the
// run handler receives EventoEjecucion::SalidaSolicitada on the event loop.
// Any thread; before the loop runs, the request waits for it.
void solicitar_salida(const App& app);

// Runs the event loop on this (the main) thread until an exit request; then
// ends the process with the requested code.
[[noreturn]] void correr_bucle(ShellConstruido construido, ManejadorEjecucion manejador);

// An unrecoverable start-up failure: the report (message and source location)
// goes to standard error and the process ends with exit code 101.
[[noreturn]] void error_fatal(std::string_view mensaje, std::source_location donde = std::source_location::current());

inline constexpr int CODIGO_FALLO_FATAL = 101;

}  // namespace tolvenar::shell

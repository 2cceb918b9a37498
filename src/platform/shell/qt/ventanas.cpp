/*
 * Builds and drives the shell's Qt windows. ConstructorVentana gathers settings, and its construir
 * runs on the event-loop thread: it refuses a label already in use or an address that does not
 * parse, makes sure the engine's profile exists, then creates a VentanaQt, records it in the
 * shell's label map and loads the settings. Each VentanaQt holds one web view on the shared
 * profile and gives its pages their label through a script. It forwards resize, move, focus, scale
 * and theme changes to those pages as events. A Ventana handle holds only a label, so each call
 * looks the window up again on the event loop and fails once that label is gone.
 */
#include "platform/shell/qt/ventanas.h"

#include <QCloseEvent>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QImage>
#include <QPixmap>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWindow>

#include <fmt/format.h>

#include "platform/shell/qt/modulos/evento.h"
#include "platform/shell/qt/modulos/geometria.h"
#include "platform/shell/qt/puente.h"

namespace tolvenar::shell {

namespace {

// The only switch of the extra browser arguments that the shared engine can
// honour per page; the feature switches exist only in the Windows engine.
constexpr std::string_view AUTOPLAY_SIN_GESTO = "--autoplay-policy=no-user-gesture-required";

// The QImage wraps the icon's bytes without copying them, at four bytes per pixel (a 32-pixel-wide
// icon has 128-byte rows). copy() detaches the image from that buffer before the pixmap is made.
// An icon with no pixel data gives an empty QIcon.
QIcon icono_qt(const Icono& icono) {
  if (!icono.rgba) return {};
  QImage imagen(icono.rgba->data(), icono.ancho, icono.alto, icono.ancho * 4, QImage::Format_RGBA8888);
  return QIcon(QPixmap::fromImage(imagen.copy()));
}

// The window's label for its pages' API, fixed before any page script runs.
QWebEngineScript script_etiqueta(const std::string& etiqueta) {
  QWebEngineScript script;
  script.setName(QStringLiteral("tolvenar-etiqueta"));
  // The label passes through a JSON dump, so quotes or backslashes in it stay inside a string
  // literal. The true argument escapes every non-ASCII character, and invalid UTF-8 is replaced
  // rather than thrown on. The property is neither writable nor configurable, so later page code
  // cannot redefine it.
  script.setSourceCode(QString::fromStdString(fmt::format(
      "Object.defineProperty(window, '__TOLVENAR_ETIQUETA__', {{ value: {}, enumerable: false, writable: false, "
      "configurable: false }});",
      nlohmann::json(etiqueta).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace))));
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(true);
  return script;
}

}  // namespace

// Gives nullptr for an unknown label, and also for a label whose QPointer went null when its
// widget was deleted.
VentanaQt* ventana_qt(ShellQt& n, std::string_view etiqueta) {
  auto it = n.ventanas.find(etiqueta);
  return it == n.ventanas.end() ? nullptr : it->second.data();
}

// WA_DeleteOnClose makes an accepted close delete the widget, which nulls its QPointer in
// n.ventanas. The view is built on qt_.perfil, so the profile must already exist; construir calls
// asegurar_motor before this constructor.
VentanaQt::VentanaQt(ShellQt& qt, std::string etiqueta) : qt_(qt), etiqueta_(std::move(etiqueta)) {
  setAttribute(Qt::WA_DeleteOnClose);
  auto* disposicion = new QVBoxLayout(this);
  disposicion->setContentsMargins(0, 0, 0, 0);
  // Built straight on the shared profile: a view made without one would
  // first create the engine's default profile and its folder.
  vista_ = new QWebEngineView(qt_.perfil, this);
  auto* pagina = vista_->page();
  // Each page gets its own interceptor, built with this window's label and the shell's bridge
  // seal.
  pagina->setUrlRequestInterceptor(new InterceptorVentana(etiqueta_, qt_.sello_puente, pagina));
  disposicion->addWidget(vista_);
  setWindowIcon(icono_qt(qt_.contexto.icono));
  // This goes into the page's own script collection, not the shared profile's, so each window's
  // documents, frames included, see their own label beside the common api script.
  pagina->scripts().insert(script_etiqueta(etiqueta_));
  // A new document is starting: what the old one made (its listeners, its
  // resources) goes with it, before the new one can register anything.
  connect(pagina, &QWebEnginePage::loadStarted, this, [this] { dejar_pagina(qt_, *this); });
}

// closeEvent already freed the page and set cerrada_. This covers a window destroyed without an
// accepted close, so units free a page's state only once.
VentanaQt::~VentanaQt() {
  if (!cerrada_) dejar_pagina(qt_, *this);
}

void VentanaQt::avisar(std::string_view evento, const nlohmann::ordered_json& carga) {
  emitir_a_ventana(qt_, etiqueta_, evento, carga);
}

void VentanaQt::revisar_escala_y_tema() {
  double escala = windowHandle() ? windowHandle()->devicePixelRatio() : devicePixelRatioF();
  // A stored value of zero or an empty theme means this is the first check: the values are only
  // recorded. Later, a window moved from a 1.0 screen to a 2.0 one gets one scale event carrying
  // its size in physical pixels.
  if (escala_ != 0 && escala != escala_)
    avisar(EVENTO_ESCALA, {{"scaleFactor", escala}, {"size", tamano_fisico(size(), escala)}});
  escala_ = escala;
  auto t = tema(*this);
  if (!tema_.empty() && t != tema_) avisar(EVENTO_TEMA, t);
  tema_ = t;
}

void VentanaQt::resizeEvent(QResizeEvent* evento) {
  QWidget::resizeEvent(evento);
  revisar_escala_y_tema();
  // The size is converted with the scale just refreshed by revisar_escala_y_tema.
  avisar(EVENTO_REDIMENSIONADA, tamano_fisico(size(), escala_));
}

void VentanaQt::moveEvent(QMoveEvent* evento) {
  QWidget::moveEvent(evento);
  revisar_escala_y_tema();
  // frameGeometry includes the window decorations, so the position is that of the frame's corner.
  avisar(EVENTO_MOVIDA, posicion_fisica(frameGeometry().topLeft(), escala_));
}

void VentanaQt::changeEvent(QEvent* evento) {
  QWidget::changeEvent(evento);
  switch (evento->type()) {
    case QEvent::ActivationChange: avisar(isActiveWindow() ? EVENTO_ENFOCADA : EVENTO_DESENFOCADA, nullptr); break;
    case QEvent::PaletteChange:
    case QEvent::ThemeChange:
    case QEvent::StyleChange: revisar_escala_y_tema(); break;
    default: break;
  }
}

void VentanaQt::cargar(const ConstructorVentana::Ajustes& a) {
  setWindowTitle(QString::fromStdString(a.titulo));
  if (a.tamano) resize(static_cast<int>(a.tamano->ancho), static_cast<int>(a.tamano->alto));
  if (a.tamano_minimo) setMinimumSize(static_cast<int>(a.tamano_minimo->ancho), static_cast<int>(a.tamano_minimo->alto));
  Qt::WindowFlags banderas = Qt::Window;
  // A tool window is what X11 window managers keep off the taskbar.
  if (!a.en_barra_tareas) banderas = Qt::Tool;
  if (!a.decoraciones) banderas |= Qt::FramelessWindowHint;
  setWindowFlags(banderas);
  setProperty("tolvenar_en_barra_tareas", a.en_barra_tareas);
  // The engine lets every page play media by itself unless told otherwise;
  // a browser's default is to wait for a gesture, and only a page whose
  // arguments lift that may play on its own.
  bool sin_gesto = a.argumentos_navegador.find(AUTOPLAY_SIN_GESTO) != std::string::npos;
  vista_->page()->settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, !sin_gesto);
  vista_->setUrl(QUrl(QString::fromStdString(a.url)));
  // A window built hidden stays hidden until Ventana::mostrar shows it.
  if (a.visible) show();
}

void VentanaQt::closeEvent(QCloseEvent* evento) {
  // The page hears of it; the program's handlers decide.
  avisar(EVENTO_SOLICITUD_CIERRE, nullptr);
  EventoVentana ev(EventoVentana::Tipo::SolicitudCierre);
  Ventana ventana(qt_.app(), etiqueta_);
  for (auto& m : qt_.programa.manejadores_ventanas) m(ventana, ev);
  // Every handler runs even after one prevents the close; a prevented close leaves the window, its
  // page and its map entry untouched.
  if (ev.cierre_prevenido()) {
    evento->ignore();
    return;
  }
  evento->accept();
  // Set before dejar_pagina so the destructor, which follows soon after through WA_DeleteOnClose,
  // does not free the page a second time.
  cerrada_ = true;
  dejar_pagina(qt_, *this);
  // Once erased, the Ventana handed to the handlers names a label that ventana_qt no longer finds.
  qt_.ventanas.erase(etiqueta_);
  // Only listeners elsewhere that target this window are left to hear it.
  emitir_a_ventana(qt_, etiqueta_, EVENTO_DESTRUIDA, nullptr);
  EventoVentana destruida(EventoVentana::Tipo::Destruida);
  for (auto& m : qt_.programa.manejadores_ventanas) m(ventana, destruida);
}

ConstructorVentana::ConstructorVentana(App app, std::string etiqueta, std::string url) : app_(std::move(app)) {
  ajustes_.etiqueta = std::move(etiqueta);
  ajustes_.url = std::move(url);
}
ConstructorVentana& ConstructorVentana::titulo(std::string t) {
  ajustes_.titulo = std::move(t);
  return *this;
}
ConstructorVentana& ConstructorVentana::tamano_interior(double ancho, double alto) {
  ajustes_.tamano = Tamano{ancho, alto};
  return *this;
}
ConstructorVentana& ConstructorVentana::tamano_interior_minimo(double ancho, double alto) {
  ajustes_.tamano_minimo = Tamano{ancho, alto};
  return *this;
}
ConstructorVentana& ConstructorVentana::decoraciones(bool activas) {
  ajustes_.decoraciones = activas;
  return *this;
}
ConstructorVentana& ConstructorVentana::en_barra_tareas(bool visible) {
  ajustes_.en_barra_tareas = visible;
  return *this;
}
ConstructorVentana& ConstructorVentana::visible(bool v) {
  ajustes_.visible = v;
  return *this;
}
ConstructorVentana& ConstructorVentana::argumentos_navegador(std::string argumentos) {
  ajustes_.argumentos_navegador = std::move(argumentos);
  return *this;
}

// The app and settings are copied into the queued work, so it holds no reference to the builder.
std::expected<Ventana, std::string> ConstructorVentana::construir() {
  App app = app_;
  auto ajustes = ajustes_;
  return en_hilo_principal([app, ajustes]() -> std::expected<Ventana, std::string> {
    auto& n = shell_qt(app);
    if (ventana_qt(n, ajustes.etiqueta))
      return std::unexpected(fmt::format("a window labelled `{}` already exists", ajustes.etiqueta));
    // StrictMode parsing rejects a malformed address before any window or profile work begins.
    QUrl url(QString::fromStdString(ajustes.url), QUrl::StrictMode);
    if (!url.isValid()) return std::unexpected(fmt::format("invalid page address `{}`", ajustes.url));
    if (auto motor = asegurar_motor(n); !motor) return std::unexpected(motor.error());
    auto* v = new VentanaQt(n, ajustes.etiqueta);
    // insert_or_assign replaces a stale entry whose QPointer already went null; ventana_qt treats
    // such an entry as absent.
    n.ventanas.insert_or_assign(ajustes.etiqueta, QPointer<VentanaQt>(v));
    v->cargar(ajustes);
    return Ventana(app, ajustes.etiqueta);
  });
}

Ventana::Ventana(App app, std::string etiqueta) : app_(std::move(app)), etiqueta_(std::move(etiqueta)) {}

namespace {

template <class F>
std::expected<void, std::string> con_ventana(const App& app, const std::string& etiqueta, F accion) {
  // Capturing by reference is sound here because en_hilo_principal waits until the work has run.
  return en_hilo_principal([&app, &etiqueta, &accion]() -> std::expected<void, std::string> {
    auto* v = ventana_qt(shell_qt(app), etiqueta);
    if (!v) return std::unexpected(fmt::format("the window `{}` no longer exists", etiqueta));
    accion(*v);
    return {};
  });
}

}  // namespace

std::expected<void, std::string> Ventana::mostrar() const {
  return con_ventana(app_, etiqueta_, [](VentanaQt& v) { v.show(); });
}
std::expected<void, std::string> Ventana::ocultar() const {
  return con_ventana(app_, etiqueta_, [](VentanaQt& v) { v.hide(); });
}
std::expected<void, std::string> Ventana::desminimizar() const {
  return con_ventana(app_, etiqueta_, [](VentanaQt& v) {
    // Clearing only the minimized bit keeps a maximized window maximized.
    v.setWindowState(v.windowState() & ~Qt::WindowMinimized);
  });
}
std::expected<void, std::string> Ventana::enfocar() const {
  return con_ventana(app_, etiqueta_, [](VentanaQt& v) {
    v.raise();
    v.activateWindow();
  });
}

// Only existence at this moment is checked. The returned handle can go stale, and each of its
// calls checks again.
std::optional<Ventana> buscar_ventana(const App& app, std::string_view etiqueta) {
  return en_hilo_principal([&]() -> std::optional<Ventana> {
    if (!ventana_qt(shell_qt(app), etiqueta)) return std::nullopt;
    return Ventana(app, std::string(etiqueta));
  });
}

}  // namespace tolvenar::shell

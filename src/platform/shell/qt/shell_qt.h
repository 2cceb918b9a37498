#pragma once
// The Qt side of the shell. Every object here lives on the event-loop thread;
// code on a worker reaches it only through `en_hilo_principal`.

#include <QApplication>
#include <QPointer>
#include <QThread>

#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/shell/qt/unidad.h"
#include "platform/shell/shell.h"

class QSystemTrayIcon;
class QWebEngineProfile;

namespace tolvenar::shell {

class VentanaQt;
class ManejadorPuente;

// What the program handed the builder. Written once by construir.
struct ProgramaQt {
  std::vector<Facilidad> facilidades;  // in registration order
  ManejadorComandos comandos;
  PasoConfiguracion configuracion;
  std::vector<ManejadorVentanas> manejadores_ventanas;
  ManejadorEjecucion manejador_ejecucion;
};

// The Qt side of the shell, one owner per part. The units (qt/unidad.h)
// keep their own state; what is here is what several of them share.
struct ShellQt {
  ContextoApp contexto;            // read-only after construir
  std::shared_ptr<DatosApp> datos_app;  // what App handles point at
  ProgramaQt programa;

  // The engine: qt/shell.cpp creates both.
  std::unique_ptr<QApplication> qapp;
  QWebEngineProfile* perfil = nullptr;

  // The bridge (qt/puente.cpp). Stamped on every bridge request by the
  // shell's own interceptor; a page cannot read it, so a request without it
  // did not pass the interceptor.
  ManejadorPuente* puente = nullptr;
  std::string sello_puente;

  // The windows by label (qt/ventanas.cpp).
  std::map<std::string, QPointer<VentanaQt>, std::less<>> ventanas;

  // The program's own tray icons (qt/bandeja.cpp).
  std::vector<QSystemTrayIcon*> bandejas;

  // The built-in modules and the registered facilities (qt/unidades.cpp).
  Unidades unidades;

  [[nodiscard]] App app() const { return App(datos_app); }
};

[[nodiscard]] ShellQt& shell_qt(const App& app);

[[nodiscard]] inline bool en_hilo_del_bucle() {
  return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Runs `trabajo` on the event-loop thread and answers its result; from a
// worker it posts the work and waits for it.
template <class F>
auto en_hilo_principal(F&& trabajo) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  if (en_hilo_del_bucle()) return trabajo();
  auto promesa = std::make_shared<std::promise<R>>();
  auto futuro = promesa->get_future();
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [promesa, t = std::forward<F>(trabajo)]() mutable {
        if constexpr (std::is_void_v<R>) {
          t();
          promesa->set_value();
        } else {
          promesa->set_value(t());
        }
      },
      Qt::QueuedConnection);
  return futuro.get();
}

// Posts without waiting.
template <class F>
void al_hilo_principal(F&& trabajo) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::forward<F>(trabajo), Qt::QueuedConnection);
}

// Set-up pieces, each in its own unit.
// The lock descriptor when this process is the first instance; nothing when
// a running instance took this launch's folder and arguments.
[[nodiscard]] std::expected<std::optional<int>, std::string> tomar_instancia_unica(const IdentidadApp& identidad);
void registrar_esquemas();
[[nodiscard]] std::expected<void, std::string> instalar_puente(ShellQt& n);
// The engine's profile with the bridge and the page scripts, made once: by
// the run right after the setup step (so the engine starts beside the
// companions), or by the first window, whichever comes first.
[[nodiscard]] std::expected<void, std::string> asegurar_motor(ShellQt& n);
void instalar_mensajes_qt();
// The nine built-in modules, then each registered facility, in order; then the
// page scripts of all of them.
[[nodiscard]] std::expected<void, std::string> instalar_unidades(ShellQt& n);
void vigilar_senales_de_cierre(ShellQt& n);

}  // namespace tolvenar::shell

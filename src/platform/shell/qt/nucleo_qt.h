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

#include "platform/shell/shell.h"

class QLocalServer;
class QSystemTrayIcon;
class QWebEngineProfile;

namespace tolvenar::shell {

class VentanaQt;
class ManejadorPuente;

// A command of a facility or of a core module, served by the shell itself.
using ComandoShell = std::function<void(NucleoQt&, Invocacion&)>;

struct NucleoQt {
  ContextoApp contexto;
  std::shared_ptr<Nucleo> nucleo;  // what App handles point at
  std::vector<Facilidad> facilidades;
  ManejadorComandos comandos;
  PasoConfiguracion configuracion;
  std::vector<ManejadorVentanas> manejadores_ventanas;
  ManejadorEjecucion manejador_ejecucion;

  std::unique_ptr<QApplication> qapp;
  QWebEngineProfile* perfil = nullptr;
  ManejadorPuente* puente = nullptr;
  std::map<std::string, QPointer<VentanaQt>, std::less<>> ventanas;
  std::vector<QSystemTrayIcon*> bandejas;
  QLocalServer* servidor_instancia = nullptr;
  int cerrojo_instancia = -1;
  // Keys "plugin:<module>|<command>" the shell serves itself.
  std::map<std::string, ComandoShell, std::less<>> comandos_shell;
  // Stamped on every bridge request by the shell's own interceptor; a page
  // cannot read it, so a request without it did not pass the interceptor.
  std::string sello_puente;

  [[nodiscard]] App app() const { return App(nucleo); }
};

[[nodiscard]] NucleoQt& nucleo_qt(const App& app);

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
[[nodiscard]] std::expected<void, std::string> escuchar_segundas_instancias(NucleoQt& n, CallbackSegundaInstancia cb);
void registrar_esquemas();
[[nodiscard]] std::expected<void, std::string> instalar_puente(NucleoQt& n);
void instalar_mensajes_qt();
void registrar_comandos_shell(NucleoQt& n);
void registrar_comandos_abridor(NucleoQt& n);
void vigilar_senales_de_cierre(NucleoQt& n);

}  // namespace tolvenar::shell

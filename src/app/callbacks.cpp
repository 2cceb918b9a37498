#include "app/callbacks.h"

#include <memory>
#include <utility>

#include "common/estados.h"
#include "platform/base/runtime/runtime.h"
#include "app/salida/cerrar.h"
#include "update/comandos.h"
#include "update/estado.h"

namespace tolvenar {
namespace {

// Looks up the states a command names, in order; the first missing one is
// the shell's own error and the body does not run.
template <class T>
std::shared_ptr<T> buscar_estado(const shell::App& app, shell::Invocacion& inv, std::string_view clave, bool& falta) {
  if (falta) return nullptr;
  auto estado = app.argumento<T>(clave, inv.comando);
  if (estado) return *estado;
  inv.respuesta.rechazar(estado.error());
  falta = true;
  return nullptr;
}

void responder_progreso(const shell::App& app, shell::Invocacion& inv) {
  bool falta = false;
  auto progreso = buscar_estado<ProgresoDescargaEstado>(app, inv, CLAVE_PROGRESO, falta);
  if (falta) return;
  inv.respuesta.resolver(serializar_progreso(progreso_descarga(*progreso)));
}

void responder_estado(const shell::App& app, shell::Invocacion& inv) {
  bool falta = false;
  auto disponible = buscar_estado<ActualizacionDisponible>(app, inv, CLAVE_DISPONIBLE, falta);
  auto descargada = buscar_estado<ActualizacionDescargada>(app, inv, CLAVE_DESCARGADA, falta);
  auto en_curso = buscar_estado<DescargaEnCurso>(app, inv, CLAVE_EN_CURSO, falta);
  if (falta) return;
  inv.respuesta.resolver(serializar_estado_actualizacion(estado_actualizacion(*disponible, *descargada, *en_curso)));
}

}  // namespace

bool despachar_comando(const shell::App& app, shell::Invocacion& inv) {
  const std::string& c = inv.comando;
  if (c == "progreso_descarga") {
    responder_progreso(app, inv);
    return true;
  }
  if (c == "estado_actualizacion") {
    responder_estado(app, inv);
    return true;
  }
  if (c == "descargar_actualizacion") {
    shell::responder_asincrono(inv, descargar_actualizacion(app));
    return true;
  }
  if (c == "aplicar_actualizacion_descargada") {
    shell::responder_asincrono(inv, aplicar_actualizacion_descargada(app));
    return true;
  }
  return false;
}

void manejar_evento_ventana(const shell::Ventana& ventana, shell::EventoVentana& evento) {
  if (ventana.etiqueta() != "main" || evento.tipo() != shell::EventoVentana::Tipo::SolicitudCierre) return;
  evento.prevenir_cierre();
  (void)ventana.ocultar();  // the stop goes on even if the window cannot hide
  runtime::lanzar(cerrar_app(ventana.app()));
}

void manejar_menu_bandeja(const shell::App& app, std::string_view id) {
  if (id == "salir") runtime::lanzar(cerrar_app(app));
}

void manejar_ejecucion(const shell::App& app, shell::EventoEjecucion evento) {
  // Every other way out (a page's quit item, a signal) takes the tray's road.
  if (evento == shell::EventoEjecucion::SalidaSolicitada) runtime::lanzar(cerrar_app(app));
}

void mostrar_ventana_principal(const shell::App& app, std::vector<std::string> argumentos, std::string carpeta_trabajo) {
  (void)argumentos;  // a second launch only asks for the window
  (void)carpeta_trabajo;
  auto ventana = shell::buscar_ventana(app, "main");
  if (!ventana) return;
  // Each request is independent: one failing must not stop the next.
  (void)ventana->mostrar();
  (void)ventana->desminimizar();
  (void)ventana->enfocar();
}

}  // namespace tolvenar

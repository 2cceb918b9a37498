/*
 * Builds the page's view of the update state: it folds the three shared states into one phase
 * record, serializes that record and the download progress as compact JSON, and clears the
 * download flag when a guard ends. Each state is read under its own lock and released before the
 * next is taken, so a phase is chosen from reads made at slightly different moments.
 */
#include "update/estado.h"

#include <nlohmann/json.hpp>

namespace tolvenar {
namespace {

using Json = nlohmann::ordered_json;

// No indentation; invalid UTF-8 in a text is replaced rather than making the dump throw.
std::string compacto(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

EstadoActualizacion desde(const Actualizacion& a, const char* fase) {
  return {a.version_actual, a.version_nueva, a.notas, fase};
}

}  // namespace

std::string serializar_estado_actualizacion(const std::optional<EstadoActualizacion>& estado) {
  if (!estado) return "null";
  Json j;
  j["actual"] = estado->actual;
  j["nueva"] = estado->nueva;
  j["notas"] = estado->notas ? Json(*estado->notas) : Json(nullptr);
  j["fase"] = estado->fase;
  return compacto(j);
}

std::string serializar_progreso(const ProgresoDescarga& p) {
  Json j;
  j["recibido"] = p.recibido;
  j["total"] = p.total ? Json(*p.total) : Json(nullptr);
  j["terminado"] = p.terminado;
  j["intento"] = p.intento;
  return compacto(j);
}

std::optional<EstadoActualizacion> estado_actualizacion(ActualizacionDisponible& disponible,
                                                        ActualizacionDescargada& descargada,
                                                        DescargaEnCurso& en_curso) {
  // A stored download decides first, and its fields come from the update stored with the bytes,
  // not from the known one.
  auto guardada = descargada.valor.con([](auto& d) -> std::optional<EstadoActualizacion> {
    if (!d) return std::nullopt;
    return desde(d->actualizacion, "descargada");
  });
  if (guardada) return guardada;
  bool descargando = en_curso.valor.con([](bool& v) { return v; });
  // With the flag set but no known update, this falls through to the last read, which then
  // normally answers nothing.
  if (descargando) {
    auto conocida = disponible.valor.con([](auto& a) -> std::optional<EstadoActualizacion> {
      if (!a) return std::nullopt;
      return desde(*a, "descargando");
    });
    if (conocida) return conocida;
  }
  // Read again under a fresh lock, so its value may differ from the one seen above.
  return disponible.valor.con([](auto& a) -> std::optional<EstadoActualizacion> {
    if (!a) return std::nullopt;
    return desde(*a, "disponible");
  });
}

ProgresoDescarga progreso_descarga(ProgresoDescargaEstado& progreso) {
  return progreso.valor.con([](ProgresoDescarga& p) { return p; });
}

void liberar_guardia_descarga(DescargaEnCurso& en_curso) {
  en_curso.valor.con([](bool& v) { v = false; });
}

GuardiaDescarga::GuardiaDescarga(std::shared_ptr<DescargaEnCurso> en_curso) : en_curso_(std::move(en_curso)) {}

GuardiaDescarga::~GuardiaDescarga() {
  // A moved-from guard holds an empty pointer and leaves the flag alone.
  if (en_curso_) liberar_guardia_descarga(*en_curso_);
}

}  // namespace tolvenar

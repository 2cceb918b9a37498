#pragma once
// The update state as the page sees it: the phase of the known update and
// the progress of the download.

#include <memory>
#include <optional>
#include <string>

#include "common/estados.h"

namespace tolvenar {

struct EstadoActualizacion {
  std::string actual;
  std::string nueva;
  std::optional<std::string> notas;
  std::string fase;  // "descargada", "descargando" or "disponible"
};

// Compact JSON, keys in the order the page reads them.
[[nodiscard]] std::string serializar_estado_actualizacion(const std::optional<EstadoActualizacion>& estado);
[[nodiscard]] std::string serializar_progreso(const ProgresoDescarga& progreso);

// A verified download wins over a running one, and that over a known update;
// the fields come from the state that decided the phase. One lock at a time.
[[nodiscard]] std::optional<EstadoActualizacion> estado_actualizacion(ActualizacionDisponible& disponible,
                                                                      ActualizacionDescargada& descargada,
                                                                      DescargaEnCurso& en_curso);

[[nodiscard]] ProgresoDescarga progreso_descarga(ProgresoDescargaEstado& progreso);

// Held while a download runs; its end clears `DescargaEnCurso` on every way
// out, unwinding included.
class GuardiaDescarga {
 public:
  explicit GuardiaDescarga(std::shared_ptr<DescargaEnCurso> en_curso);
  GuardiaDescarga(GuardiaDescarga&& otra) noexcept = default;
  GuardiaDescarga& operator=(GuardiaDescarga&&) = delete;
  GuardiaDescarga(const GuardiaDescarga&) = delete;
  GuardiaDescarga& operator=(const GuardiaDescarga&) = delete;
  ~GuardiaDescarga();

 private:
  std::shared_ptr<DescargaEnCurso> en_curso_;
};

void liberar_guardia_descarga(DescargaEnCurso& en_curso);

}  // namespace tolvenar

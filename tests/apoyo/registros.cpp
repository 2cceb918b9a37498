#include "apoyo/registros.h"

#include <algorithm>

#include <fmt/format.h>

#include "apoyo/apoyo.h"

namespace tolvenar::pruebas {

Registros::Registros(std::string_view objetivo, std::function<void(std::string_view)> al_registrar)
    : objetivo_(objetivo), al_registrar_(std::move(al_registrar)) {
  id_ = registro::observar([this](registro::Nivel nivel, std::string_view de, std::string_view mensaje) {
    // An empty objetivo_ keeps the records of every target.
    if (!objetivo_.empty() && de != objetivo_) return;
    {
      std::lock_guard cerrojo(mutex_);
      registros_.push_back({nivel, std::string(de), std::string(mensaje), std::chrono::steady_clock::now()});
    }
    // Called after the lock is released, so the callback may query this object itself without
    // deadlocking on mutex_.
    if (al_registrar_) al_registrar_(mensaje);
  });
}

Registros::~Registros() { registro::dejar_de_observar(id_); }

std::vector<Registro> Registros::todos() const {
  std::lock_guard cerrojo(mutex_);
  return registros_;
}

std::vector<std::string> Registros::mensajes() const {
  std::vector<std::string> m;
  for (auto& r : todos()) m.push_back(r.mensaje);
  return m;
}

std::vector<std::string> Registros::lineas() const {
  std::vector<std::string> m;
  for (auto& r : todos()) m.push_back(fmt::format("[{}] {}", registro::nombre_nivel(r.nivel), r.mensaje));
  return m;
}

std::vector<std::string> Registros::de_nivel(registro::Nivel nivel) const {
  std::vector<std::string> m;
  for (auto& r : todos())
    if (r.nivel == nivel) m.push_back(r.mensaje);
  return m;
}

size_t Registros::contar_si(const std::function<bool(const Registro&)>& cumple) const {
  std::lock_guard cerrojo(mutex_);
  return static_cast<size_t>(std::count_if(registros_.begin(), registros_.end(), cumple));
}

size_t Registros::contar(std::string_view mensaje) const {
  return contar_si([&](const Registro& r) { return r.mensaje == mensaje; });
}

size_t Registros::contar(registro::Nivel nivel, std::string_view mensaje) const {
  return contar_si([&](const Registro& r) { return r.nivel == nivel && r.mensaje == mensaje; });
}

size_t Registros::contar_con_prefijo(std::string_view prefijo) const {
  return contar_si([&](const Registro& r) { return r.mensaje.starts_with(prefijo); });
}

size_t Registros::contar_que_contienen(std::string_view fragmento) const {
  return contar_si([&](const Registro& r) { return r.mensaje.find(fragmento) != std::string::npos; });
}

bool Registros::esperar(std::string_view mensaje, size_t veces, std::chrono::milliseconds limite) const {
  // True once the message was seen at least veces times; a message logged earlier in the object's
  // life already counts.
  return esperar_hasta([&] { return contar(mensaje) >= veces; }, limite);
}

bool Registros::esperar_prefijo(std::string_view prefijo, size_t veces, std::chrono::milliseconds limite) const {
  return esperar_hasta([&] { return contar_con_prefijo(prefijo) >= veces; }, limite);
}

std::optional<std::string> Registros::primero_con_prefijo(std::string_view prefijo,
                                                          std::chrono::milliseconds limite) const {
  std::optional<std::string> hallado;
  (void)esperar_hasta(
      [&] {
        std::lock_guard cerrojo(mutex_);
        auto it = std::find_if(registros_.begin(), registros_.end(),
                               [&](const Registro& r) { return r.mensaje.starts_with(prefijo); });
        // Records keep their order of arrival, so this is the earliest match; if none arrives
        // within limite, hallado stays empty and nullopt is returned.
        if (it != registros_.end()) hallado = it->mensaje;
        return hallado.has_value();
      },
      limite);
  return hallado;
}

}  // namespace tolvenar::pruebas

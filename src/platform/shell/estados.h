#pragma once
// The shell's typed state store: one value per type, created once, looked up
// by type from any thread.

#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

namespace tolvenar::shell {

class AlmacenEstados {
 public:
  // Answers false, keeping the first value, when the type is already held.
  template <class T, class... Args>
  bool gestionar(Args&&... args) {
    auto valor = std::make_shared<T>(std::forward<Args>(args)...);
    std::lock_guard cerrojo(mutex_);
    return estados_.try_emplace(std::type_index(typeid(T)), std::move(valor)).second;
  }

  template <class T>
  [[nodiscard]] std::shared_ptr<T> buscar() const {
    std::lock_guard cerrojo(mutex_);
    auto it = estados_.find(std::type_index(typeid(T)));
    if (it == estados_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  // The state behind a command argument; a missing one is the shell's own
  // error, naming the key and the command.
  template <class T>
  [[nodiscard]] std::expected<std::shared_ptr<T>, std::string> argumento(std::string_view clave,
                                                                        std::string_view comando) const {
    if (auto estado = buscar<T>()) return estado;
    return std::unexpected(error_estado_ausente(clave, comando));
  }

  [[nodiscard]] static std::string error_estado_ausente(std::string_view clave, std::string_view comando) {
    return fmt::format("state not managed for argument `{}` of command `{}`; the application must manage it first",
                       clave, comando);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> estados_;
};

}  // namespace tolvenar::shell

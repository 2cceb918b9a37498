#pragma once
// The records the log received while a test ran, as the test reads them.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/registro/registro.h"

namespace tolvenar::pruebas {

// For a Registros that keeps the records of every target.
inline constexpr std::string_view CUALQUIER_OBJETIVO = "";

struct Registro {
  registro::Nivel nivel;
  std::string objetivo;
  std::string mensaje;
  std::chrono::steady_clock::time_point cuando;
};

// Every record of `objetivo` (the program's own is `log::OBJETIVO`; by
// default, of every target) logged while it lives. `al_registrar` runs inside the logger, on the thread that logged: a
// test uses it to act at an exact point of the code under test. It must not log.
class Registros {
 public:
  explicit Registros(std::string_view objetivo = CUALQUIER_OBJETIVO,
                     std::function<void(std::string_view)> al_registrar = {});
  ~Registros();
  Registros(const Registros&) = delete;
  Registros& operator=(const Registros&) = delete;

  [[nodiscard]] std::vector<Registro> todos() const;
  [[nodiscard]] std::vector<std::string> mensajes() const;
  // "[<level>] <message>" each, for a failure's output.
  [[nodiscard]] std::vector<std::string> lineas() const;
  [[nodiscard]] std::vector<std::string> de_nivel(registro::Nivel nivel) const;
  [[nodiscard]] size_t contar(std::string_view mensaje) const;
  [[nodiscard]] size_t contar(registro::Nivel nivel, std::string_view mensaje) const;
  [[nodiscard]] size_t contar_con_prefijo(std::string_view prefijo) const;
  [[nodiscard]] size_t contar_que_contienen(std::string_view fragmento) const;
  [[nodiscard]] bool esperar(std::string_view mensaje, size_t veces = 1,
                             std::chrono::milliseconds limite = std::chrono::seconds(20)) const;
  [[nodiscard]] bool esperar_prefijo(std::string_view prefijo, size_t veces = 1,
                                     std::chrono::milliseconds limite = std::chrono::seconds(20)) const;
  // The first record that starts with `prefijo`, waiting for it.
  [[nodiscard]] std::optional<std::string> primero_con_prefijo(
      std::string_view prefijo, std::chrono::milliseconds limite = std::chrono::seconds(20)) const;

 private:
  [[nodiscard]] size_t contar_si(const std::function<bool(const Registro&)>& cumple) const;

  std::string objetivo_;
  std::function<void(std::string_view)> al_registrar_;
  mutable std::mutex mutex_;
  std::vector<Registro> registros_;
  int id_ = 0;  // last: the observer may run as soon as it is registered
};

}  // namespace tolvenar::pruebas

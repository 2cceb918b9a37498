#include <atomic>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/shell/shell.h"

namespace tolvenar::shell {

struct Respuesta::Estado {
  Envio enviar;
  std::atomic<bool> respondida{false};
};

std::string sobre_exito(const std::string& json) { return R"({"ok":true,"valor":)" + json + "}"; }

std::string sobre_error(const std::string& texto) {
  nlohmann::ordered_json sobre = {{"ok", false}, {"error", texto}};
  // A key the page sent may hold invalid UTF-8; it is echoed in the text.
  return sobre.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Respuesta::Respuesta(Envio enviar) : estado_(std::make_shared<Estado>()) { estado_->enviar = std::move(enviar); }

bool Respuesta::respondida() const { return estado_->respondida.load(); }

void Respuesta::resolver(std::string json) const {
  if (estado_->respondida.exchange(true)) return;
  estado_->enviar(sobre_exito(json));
}

void Respuesta::rechazar(std::string texto) const {
  if (estado_->respondida.exchange(true)) return;
  estado_->enviar(sobre_error(texto));
}

void responder_asincrono(Invocacion& invocacion, runtime::Tarea<std::expected<std::string, std::string>> tarea) {
  runtime::lanzar([](Respuesta respuesta, runtime::Tarea<std::expected<std::string, std::string>> t)
                      -> runtime::Tarea<void> {
    auto r = co_await std::move(t);
    if (r)
      respuesta.resolver(std::move(*r));
    else
      respuesta.rechazar(std::move(r.error()));
  }(invocacion.respuesta, std::move(tarea)));
}

}  // namespace tolvenar::shell

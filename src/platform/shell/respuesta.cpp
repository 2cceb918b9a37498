#include <atomic>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "platform/shell/shell.h"

namespace tolvenar::shell {

namespace {

// The text names the command and a cause of the shell's own, never what a
// failing task carried: that may hold the page's words.
std::string fallo_de(std::string_view clave, std::string_view causa) {
  if (clave.empty()) return fmt::format("Command failed: {}", causa);
  return fmt::format("Command {} failed: {}", clave, causa);
}

}  // namespace

struct Respuesta::Estado {
  Envio enviar;
  std::string clave;
  std::atomic<bool> respondida{false};

  // The last copy went unanswered: the page still gets its one answer.
  ~Estado() {
    if (!respondida.exchange(true) && enviar) enviar(sobre_error(fallo_de(clave, "it ended without an answer")));
  }
};


std::string sobre_exito(const std::string& json) { return R"({"ok":true,"valor":)" + json + "}"; }

std::string sobre_error(const std::string& texto) {
  nlohmann::ordered_json sobre = {{"ok", false}, {"error", texto}};
  // A key the page sent may hold invalid UTF-8; it is echoed in the text.
  return sobre.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Respuesta::Respuesta(Envio enviar, std::string clave) : estado_(std::make_shared<Estado>()) {
  estado_->enviar = std::move(enviar);
  estado_->clave = std::move(clave);
}

bool Respuesta::respondida() const { return estado_->respondida.load(); }

void Respuesta::resolver(std::string json) const {
  if (estado_->respondida.exchange(true)) return;
  if (json.size() > MAX_RESPUESTA) {
    estado_->enviar(
        sobre_error(fallo_de(estado_->clave, fmt::format("its answer is larger than {} bytes", MAX_RESPUESTA))));
    return;
  }
  estado_->enviar(sobre_exito(json));
}

void Respuesta::rechazar(std::string texto) const {
  if (estado_->respondida.exchange(true)) return;
  estado_->enviar(sobre_error(texto));
}

void responder_asincrono(Invocacion& invocacion, runtime::Tarea<std::expected<std::string, std::string>> tarea) {
  runtime::lanzar([](Respuesta respuesta, std::string clave, runtime::Tarea<std::expected<std::string, std::string>> t)
                      -> runtime::Tarea<void> {
    std::optional<std::expected<std::string, std::string>> r;
    // The one place a task's exception is caught: it ends in the call's
    // answer, and its text, which may carry the page's, goes nowhere.
    try {
      r = co_await std::move(t);
    } catch (...) {
      r.reset();
    }
    if (!r)
      respuesta.rechazar(fallo_de(clave, "an internal error stopped it"));
    else if (*r)
      respuesta.resolver(std::move(**r));
    else
      respuesta.rechazar(std::move(r->error()));
  }(invocacion.respuesta, invocacion.comando, std::move(tarea)));
}

}  // namespace tolvenar::shell

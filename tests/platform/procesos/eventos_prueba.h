#pragma once
// Receiving a child's events from a test thread, with a time limit so that a
// facility fault fails the test instead of hanging it, and a guard that
// ends the child's whole process group when the test is over.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <expected>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "apoyo/apoyo.h"
#include "platform/procesos/procesos.h"

namespace tolvenar::pruebas {

enum class SinEvento { Cerrado, Vencido };

inline std::expected<procesos::Evento, SinEvento> recibir(procesos::CanalEventos& canal,
                                                         std::chrono::milliseconds limite = std::chrono::seconds(30)) {
  using Resultado = std::pair<asio::error_code, procesos::Evento>;
  auto promesa = std::make_shared<std::promise<Resultado>>();
  auto futuro = promesa->get_future();
  canal.async_receive([promesa](asio::error_code error, procesos::Evento evento) {
    promesa->set_value({error, std::move(evento)});
  });
  if (futuro.wait_for(limite) != std::future_status::ready) return std::unexpected(SinEvento::Vencido);
  auto [error, evento] = futuro.get();
  if (error) return std::unexpected(SinEvento::Cerrado);
  return std::move(evento);
}

struct Recoleccion {
  std::vector<std::string> salida;
  std::vector<std::string> error;
  std::vector<std::string> fallos;
  std::optional<procesos::Terminado> fin;
  bool cerrado = false;
  bool vencido = false;
};

// Everything up to the termination, the closing of the channel or the limit.
inline Recoleccion recolectar(procesos::CanalEventos& canal,
                              std::chrono::milliseconds limite = std::chrono::seconds(60)) {
  Recoleccion r;
  auto hasta = std::chrono::steady_clock::now() + limite;
  for (;;) {
    auto queda = std::chrono::duration_cast<std::chrono::milliseconds>(hasta - std::chrono::steady_clock::now());
    auto evento = recibir(canal, std::max(queda, std::chrono::milliseconds(1)));
    if (!evento) {
      (evento.error() == SinEvento::Cerrado ? r.cerrado : r.vencido) = true;
      return r;
    }
    if (auto* l = std::get_if<procesos::LineaSalida>(&*evento)) r.salida.push_back(std::move(l->bytes));
    else if (auto* e = std::get_if<procesos::LineaError>(&*evento)) r.error.push_back(std::move(e->bytes));
    else if (auto* f = std::get_if<procesos::FalloEspera>(&*evento)) r.fallos.push_back(std::move(f->texto));
    else if (auto* t = std::get_if<procesos::Terminado>(&*evento)) {
      r.fin = *t;
      return r;
    }
  }
}

// `node -e <script> <argumentos...>`, node taken from beside the test program.
inline procesos::Comando comando_node(const std::string& script, std::vector<std::string> argumentos = {}) {
  auto comando = procesos::comando_junto_al_programa("node");
  if (!comando) return procesos::Comando{};
  comando->argumento("-e").argumento(script);
  for (auto& a : argumentos) comando->argumento(std::move(a));
  return *comando;
}

// Ends the child's process group on scope exit, whatever the test did, and
// takes its remaining events so the facility's threads can finish.
class Vigilado {
 public:
  explicit Vigilado(procesos::Generado g) : g_(std::move(g)), pid_(g_.hijo.pid()) {}
  Vigilado(const Vigilado&) = delete;
  Vigilado& operator=(const Vigilado&) = delete;
  ~Vigilado() {
    // The group outlives its leader while a descendant is in it. Never
    // group 0: that would be this test program's own group.
    if (pid_ > 0) ::kill(-static_cast<pid_t>(pid_), SIGKILL);
    if (!terminado_) (void)recolectar(*g_.eventos, std::chrono::seconds(10));
  }
  procesos::CanalEventos& eventos() { return *g_.eventos; }
  [[nodiscard]] std::shared_ptr<procesos::CanalEventos> canal() const { return g_.eventos; }
  procesos::Hijo& hijo() { return g_.hijo; }
  [[nodiscard]] uint32_t pid() const { return pid_; }
  // After the test itself saw the termination or the closed channel.
  void marcar_terminado() { terminado_ = true; }
  Recoleccion recolectar_todo(std::chrono::milliseconds limite = std::chrono::seconds(60)) {
    auto r = recolectar(*g_.eventos, limite);
    if (r.fin || r.cerrado) terminado_ = true;
    return r;
  }

 private:
  procesos::Generado g_;
  uint32_t pid_;
  bool terminado_ = false;
};

}  // namespace tolvenar::pruebas

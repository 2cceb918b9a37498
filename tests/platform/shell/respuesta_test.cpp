/*
 * Checks that a Respuesta sends exactly one envelope per call, whether it is answered, answered
 * twice, answered too large or dropped unanswered, and that copies share that one answer. It also
 * drives responder_asincrono with coroutine tasks and reads both the envelope and what reached
 * stderr. A failing task must turn into a generic failure whose text is never logged. Buzon stands
 * in for the sending function and waits until every copy of it is destroyed before reading what it
 * holds.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell/shell.h"

namespace tolvenar::shell {
namespace {

using namespace std::chrono_literals;

// Every envelope a call sent, from whichever thread sent it. The sending
// function holds `vivo`: once the call's every copy is gone, so is it.
struct Buzon {
  std::mutex m;
  std::vector<std::string> sobres;
  // Expires once the last copy of the sending lambda, which owns vivo, is destroyed; al_final
  // polls it.
  std::weak_ptr<int> testigo;

  Respuesta::Envio envio() {
    auto vivo = std::make_shared<int>(0);
    testigo = vivo;
    return [this, vivo](std::string s) {
      std::lock_guard l(m);
      sobres.push_back(std::move(s));
    };
  }
  // What was sent by the time the call's last copy went (the bound only
  // ends a broken run).
  std::vector<std::string> al_final() {
    // At most 6000 waits of 10 ms, about a minute.
    for (int i = 0; i < 6000 && !testigo.expired(); ++i) std::this_thread::sleep_for(10ms);
    std::lock_guard l(m);
    return sobres;
  }
};

const std::string CLAVE = "plugin:updater|download";
const std::string SIN_RESPUESTA =
    R"({"ok":false,"error":"Command plugin:updater|download failed: it ended without an answer"})";

TEST(Respuesta, CadaLlamadaSeContestaUnaVezAunqueNadieLaConteste) {
  struct Caso {
    const char* nombre;
    std::function<void(Respuesta&)> hacer;
    std::vector<std::string> sobres;
  };
  const Caso casos[] = {
      {"soltada sin contestar", [](Respuesta&) {}, {SIN_RESPUESTA}},
      {"resuelta y luego soltada", [](Respuesta& r) { r.resolver("1"); }, {R"({"ok":true,"valor":1})"}},
      {"rechazada dos veces", [](Respuesta& r) { r.rechazar("uno"); r.rechazar("dos"); },
       {R"({"ok":false,"error":"uno"})"}},
      {"una respuesta más grande de lo que cabe", [](Respuesta& r) { r.resolver(std::string(MAX_RESPUESTA + 1, '1')); },
       {R"({"ok":false,"error":"Command plugin:updater|download failed: its answer is larger than 16777216 bytes"})"}},
      {"una copia sigue viva hasta contestar",
       [](Respuesta& r) {
         auto copia = std::make_unique<Respuesta>(r);
         copia.reset();
         // Destroying the copy must not answer the call, because the original still holds it; only
         // the later resolver counts.
         r.resolver("2");
       },
       {R"({"ok":true,"valor":2})"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    std::vector<std::string> vistos;
    {
      // The inner scope destroys r before the check, and that is when an unanswered call sends its
      // failure envelope.
      Respuesta r([&vistos](std::string s) { vistos.push_back(std::move(s)); }, CLAVE);
      c.hacer(r);
    }
    EXPECT_EQ(vistos, c.sobres);
  }
}

runtime::Tarea<std::expected<std::string, std::string>> falla_con(std::string texto) {
  throw std::runtime_error(texto);
  // The co_return makes this a coroutine, so the throw happens inside the task body rather than as
  // a plain function call.
  co_return std::string("nunca");
}

runtime::Tarea<std::expected<std::string, std::string>> contesta(std::expected<std::string, std::string> r) {
  co_return r;
}

TEST(Respuesta, UnaTareaQueFallaSeContestaComoFalloDelComandoYSuTextoNoSeEscribe) {
  // Text holding an escape byte; the last check looks for its tail in stderr to show the exception
  // text is not written.
  const std::string del_atacante = "texto\x1b[31m de la página";
  struct Caso {
    const char* nombre;
    std::function<runtime::Tarea<std::expected<std::string, std::string>>()> tarea;
    std::string sobre;
  };
  const Caso casos[] = {
      {"lanza una excepción", [&] { return falla_con(del_atacante); },
       R"({"ok":false,"error":"Command plugin:updater|download failed: an internal error stopped it"})"},
      {"contesta un valor", [] { return contesta(std::string("\"hecho\"")); }, R"({"ok":true,"valor":"hecho"})"},
      {"contesta un error", [] { return contesta(std::unexpected(std::string("no hay"))); },
       R"({"ok":false,"error":"no hay"})"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    Buzon buzon;
    testing::internal::CaptureStderr();
    {
      // Once this scope ends the test holds no copy of the Respuesta, so the envelope must come
      // from the task itself.
      Invocacion inv{CLAVE, "{}", "main", Respuesta(buzon.envio(), CLAVE)};
      responder_asincrono(inv, c.tarea());
    }
    auto sobres = buzon.al_final();
    auto escrito = testing::internal::GetCapturedStderr();
    EXPECT_EQ(sobres, std::vector<std::string>{c.sobre});
    EXPECT_EQ(escrito.find("de la página"), std::string::npos) << escrito;
  }
}

}  // namespace
}  // namespace tolvenar::shell

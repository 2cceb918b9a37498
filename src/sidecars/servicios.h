#pragma once
// The start of the services: the data folder, the three sidecars, and the
// wait until their local servers accept connections.

#include <chrono>
#include <cstdint>

#include "platform/base/runtime/runtime.h"
#include "platform/shell/app.h"

namespace tolvenar {

inline constexpr uint16_t PUERTO_WIDGETS = 3210;  // waited for first
inline constexpr uint16_t PUERTO_LOGIN = 3211;    // tried only once 3210 answered
inline constexpr int INTENTOS_ARRANQUE = 60;      // per port, counted afresh
inline constexpr std::chrono::milliseconds PAUSA_ARRANQUE{250};

// A connect on loopback is refused or accepted at once; only a listener
// whose accept queue is full leaves the handshake unanswered, and the kernel
// would retry it for minutes.
inline constexpr std::chrono::milliseconds LIMITE_CONEXION{2000};

struct AjustesArranque {
  uint16_t puerto_widgets = PUERTO_WIDGETS;
  uint16_t puerto_login = PUERTO_LOGIN;
  int intentos = INTENTOS_ARRANQUE;
  std::chrono::milliseconds pausa = PAUSA_ARRANQUE;
  std::chrono::milliseconds limite_conexion = LIMITE_CONEXION;
};

// Whether a TCP connection to 127.0.0.1:<puerto> completes within `limite`.
// It is closed at once; nothing is sent or read. Blocks the calling thread.
[[nodiscard]] bool puerto_local_responde(uint16_t puerto, std::chrono::milliseconds limite = LIMITE_CONEXION);

// Has no point of suspension: awaiting it runs it to its end on the awaiting
// worker, whose thread its pauses and connects block. It answers nothing; a
// failure is logged once and the caller goes on the same way.
runtime::Tarea<void> iniciar_servicios(shell::App app, AjustesArranque ajustes = {});

}  // namespace tolvenar

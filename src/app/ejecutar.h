#pragma once
// The start of the process: the shell is assembled, built with the
// application context and handed the main thread.

#include <cstddef>
#include <expected>
#include <string>

#include "manifest/contexto.h"
#include "platform/shell/shell.h"

namespace tolvenar {

// The stack of the thread that builds the application context.
inline constexpr size_t PILA_CONTEXTO = 8 * 1024 * 1024;

void punto_de_entrada();
[[noreturn]] void ejecutar();

// The program's shell before it is built: its facilities in order and its
// handlers. A test program builds it with a context of its own.
[[nodiscard]] shell::Constructor constructor_del_programa();

// Builds the shell with `contexto` and keeps in its state store the updater
// settings the context states, which every updater of the program starts
// from. Fails when the settings cannot be read or the shell cannot be built.
[[nodiscard]] std::expected<shell::ShellConstruido, std::string> construir_shell(shell::Constructor& constructor,
                                                                                ContextoApp contexto);

// Builds the context on a thread of its own with a `PILA_CONTEXTO` stack and
// waits for it. Fails when the thread cannot be created or the build fails.
[[nodiscard]] std::expected<ContextoApp, std::string> construir_contexto_en_hilo(size_t pila = PILA_CONTEXTO);

}  // namespace tolvenar

/*
 * Starts the process. The shell builder is assembled with its facilities and handlers, and the
 * application context is built on a thread with its own large stack. The shell is then built from
 * that context, with the updater settings stored in its state, and the event loop takes over the
 * main thread. A context failure is written straight to stderr and exits with the shell's fatal
 * code. A shell failure goes through shell::error_fatal.
 */
#include "app/ejecutar.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include <fmt/format.h>

#include "app/callbacks.h"
#include "app/configurar.h"
#include "platform/actualizador/actualizador.h"
#include "platform/base/runtime/hilo.h"
#include "platform/shell/shell.h"
#include "update/comandos.h"
#include "update/configuracion.h"

namespace tolvenar {

void punto_de_entrada() { ejecutar(); }

namespace {

// A page's install takes the program's own road, with its default timings.
runtime::Tarea<std::expected<void, std::string>> instalar_desde_pagina_por_defecto(shell::App app,
                                                                                  actualizador::Actualizacion a,
                                                                                  std::vector<unsigned char> bytes) {
  return instalar_desde_pagina(std::move(app), std::move(a), std::move(bytes));
}

}  // namespace

std::expected<ContextoApp, std::string> construir_contexto_en_hilo(size_t pila) {
  // Starts as an error with empty text; the lambda overwrites it on both its success and exception
  // paths, so the empty text remains only if the lambda did not run.
  std::expected<ContextoApp, std::string> resultado = std::unexpected(std::string());
  // resultado is captured by reference, which relies on the thread having finished by the time
  // hilo is checked.
  auto hilo = runtime::ejecutar_en_hilo("contexto-gen", pila, [&] {
    try {
      resultado = construir_contexto(RECURSOS_EMBEBIDOS());
    } catch (const std::exception& e) {
      resultado = std::unexpected(std::string(e.what()));
    }
  });
  if (!hilo) shell::error_fatal(fmt::format("unable to create thread with 8MiB stack: {}", hilo.error()));
  return resultado;
}

shell::Constructor constructor_del_programa() {
  shell::Constructor constructor;
  // The facilities are registered in the listed order, followed by the command, setup and window
  // handlers; configurar_app is the setup step.
  constructor.facilidad(shell::instancia_unica(mostrar_ventana_principal))
      .facilidad(shell::procesos_hijos())
      .facilidad(shell::abridor())
      .facilidad(shell::actualizador(instalar_desde_pagina_por_defecto))
      .facilidad(shell::dialogos())
      .manejador_comandos(despachar_comando)
      .configuracion(configurar_app)
      .manejador_ventanas(manejar_evento_ventana);
  return constructor;
}

std::expected<shell::ShellConstruido, std::string> construir_shell(shell::Constructor& constructor,
                                                                  ContextoApp contexto) {
  // Read before the build, because construir consumes the context; a read failure returns before
  // any shell exists.
  auto configuracion = leer_configuracion_actualizador(contexto);
  if (!configuracion) return std::unexpected(configuracion.error());
  auto construido = constructor.construir(std::move(contexto));
  // A build failure is returned as the same expected, unchanged.
  if (!construido) return construido;
  // A shell just built keeps no settings yet, so this first value is the one kept.
  (void)construido->app().gestionar<actualizador::Configuracion>(std::move(*configuracion));
  return construido;
}

void ejecutar() {
  auto constructor = constructor_del_programa();

  // Uses the default stack of PILA_CONTEXTO, 8 MiB.
  auto contexto = construir_contexto_en_hilo();
  if (!contexto) {
    auto linea = fmt::format("the generated application context failed during creation: {}\n", contexto.error());
    (void)std::fwrite(linea.data(), 1, linea.size(), stderr);
    std::exit(shell::CODIGO_FALLO_FATAL);
  }

  auto construido = construir_shell(constructor, std::move(*contexto));
  if (!construido) shell::error_fatal(fmt::format("error while running the application: {}", construido.error()));
  shell::correr_bucle(std::move(*construido), manejar_ejecucion);
}

}  // namespace tolvenar

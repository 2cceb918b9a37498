#include "app/ventanas.h"

#include <fmt/format.h>

#include "sidecars/servicios.h"

namespace tolvenar {
namespace {

// Each window ends the task with its own text when it cannot be built; the
// windows after it are not built and the program runs on.
bool construir(shell::ConstructorVentana constructor, std::string_view texto_fallo) {
  auto ventana = constructor.construir();
  if (ventana) return true;
  runtime::informar_fallo_tarea(fmt::format("{}: {}", texto_fallo, ventana.error()));
  return false;
}

}  // namespace

void construir_ventanas(const shell::App& app) {
  bool ok = construir(shell::ConstructorVentana(app, "main", std::string(URL_LOGIN))
                          .titulo("Tolvenar")
                          .tamano_interior(TAMANO_VENTANA.ancho, TAMANO_VENTANA.alto)
                          .tamano_interior_minimo(TAMANO_MINIMO_VENTANA.ancho, TAMANO_MINIMO_VENTANA.alto)
                          .decoraciones(false),
                      "no se pudo crear la ventana de Tolvenar");
  ok = ok && construir(shell::ConstructorVentana(app, "tts-motor", std::string(URL_TTS))
                           .titulo("Tolvenar TTS")
                           .en_barra_tareas(false)
                           .visible(false),
                       "no se pudo crear la ventana del motor de TTS");
  ok = ok && construir(shell::ConstructorVentana(app, "sonidos-motor", std::string(URL_SONIDOS))
                           .titulo("Tolvenar Sonidos")
                           .en_barra_tareas(false)
                           .visible(false)
                           .argumentos_navegador(std::string(ARGS_NAVEGADOR_SONIDOS)),
                       "no se pudo crear la ventana del motor de sonidos");
}

runtime::Tarea<void> abrir_ventanas(shell::App app) {
  // Blocks this worker while it waits for the servers; the windows come
  // whether they answered or not.
  co_await iniciar_servicios(app);
  construir_ventanas(app);
  co_return;
}

}  // namespace tolvenar

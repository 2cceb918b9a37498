#pragma once
// The program's answers to the shell: page commands, window and tray events,
// and a second launch.

#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/shell.h"

namespace tolvenar {

[[nodiscard]] bool despachar_comando(const shell::App& app, shell::Invocacion& invocacion);
void manejar_evento_ventana(const shell::Ventana& ventana, shell::EventoVentana& evento);
void manejar_menu_bandeja(const shell::App& app, std::string_view id);
void manejar_ejecucion(const shell::App& app, shell::EventoEjecucion evento);
void mostrar_ventana_principal(const shell::App& app, std::vector<std::string> argumentos, std::string carpeta_trabajo);

}  // namespace tolvenar

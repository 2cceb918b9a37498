#include "manifest/scripts.h"

#include <array>
#include <cstddef>

#include "manifest/contexto.h"

namespace tolvenar::incrustado {
#define TOLVENAR_SCRIPT(nombre)             \
  extern const unsigned char nombre[];      \
  extern const std::size_t nombre##_tamano;
TOLVENAR_SCRIPT(script_api)
TOLVENAR_SCRIPT(script_dialog)
TOLVENAR_SCRIPT(script_log)
TOLVENAR_SCRIPT(script_opener)
TOLVENAR_SCRIPT(script_shell)
TOLVENAR_SCRIPT(script_updater)
#undef TOLVENAR_SCRIPT
}  // namespace tolvenar::incrustado

namespace tolvenar {

const std::array<std::string_view, 6>& SCRIPTS_API_GLOBAL() {
  using namespace tolvenar::incrustado;
  auto vista = [](const unsigned char* b, std::size_t n) { return std::string_view(reinterpret_cast<const char*>(b), n); };
  static const std::array<std::string_view, 6> scripts = {
      vista(script_api, script_api_tamano), vista(script_dialog, script_dialog_tamano),
      vista(script_log, script_log_tamano),       vista(script_opener, script_opener_tamano),
      vista(script_shell, script_shell_tamano),   vista(script_updater, script_updater_tamano)};
  return scripts;
}

std::string_view script_pagina(ScriptPagina cual) { return SCRIPTS_API_GLOBAL()[static_cast<std::size_t>(cual)]; }

}  // namespace tolvenar

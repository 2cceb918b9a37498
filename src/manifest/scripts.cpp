#include "manifest/contexto.h"

#include "platform/shell/scripts/scripts.h"

namespace tolvenar {

const std::array<std::string_view, 6>& SCRIPTS_API_GLOBAL() {
  static const std::array<std::string_view, 6> scripts = shell::scripts_pagina();
  return scripts;
}

}  // namespace tolvenar

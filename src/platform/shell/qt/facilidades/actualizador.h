#pragma once
// The updater facility's page commands: a check, a download and an install
// of the application's own updates, with the configured endpoints and key.
// What a check finds and the bytes a download verified stay with the page
// as resources. A download takes the program's own download road (the stall
// watch and its attempts), an install its own install road.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/shell/qt/modulos/recursos.h"

namespace tolvenar::shell {

// Of the check's request: a server that never answers must not hold a worker.
inline constexpr std::chrono::seconds LIMITE_CHEQUEO_PAGINA{20};

struct ActualizacionPagina {
  actualizador::Actualizacion actualizacion;
};

struct DescargaPagina {
  actualizador::Actualizacion actualizacion;
  std::vector<unsigned char> bytes;
};

struct ActualizadorPagina {
  InstalacionPagina instalar;  // the program's install road, which allows one install at a time
  // One of each at a time, whichever page asks: each holds a worker or a
  // whole installer in memory.
  std::atomic<bool> chequeando{false};
  std::atomic<bool> descargando{false};
};

[[nodiscard]] std::map<std::string, ComandoUnidad, std::less<>> comandos_actualizador(
    std::shared_ptr<ActualizadorPagina> estado);

}  // namespace tolvenar::shell

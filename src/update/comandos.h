#pragma once
// The two page commands answered by a background task: the download of the
// known update's installer, and its installation.

#include <cstdint>
#include <expected>
#include <string>

#include "platform/actualizador/descarga.h"
#include "platform/base/runtime/runtime.h"
#include "platform/shell/app.h"
#include "sidecars/detener.h"
#include "sidecars/servicios.h"

namespace tolvenar {

using TiemposDescarga = actualizador::TiemposDescarga;

// The JSON text "null", or the error text that rejects the call.
using RespuestaComando = std::expected<std::string, std::string>;

// Downloads in at most `intentos` attempts; only stalls are retried. A
// verified download that is already stored answers null at once.
runtime::Tarea<RespuestaComando> descargar_actualizacion(shell::App app, TiemposDescarga tiempos = {});

// The texts of a stall name the values in force, which in the program are
// the constants.
[[nodiscard]] std::string aviso_intento_estancado(const TiemposDescarga& tiempos, uint8_t intento, uint64_t recibidos);
[[nodiscard]] std::string mensaje_descarga_estancada(const TiemposDescarga& tiempos);

struct AjustesAplicar {
  AjustesApagado apagado{};
  AjustesArranque arranque{};
};

// Stops the sidecars and hands the stored installer to the updater, which
// ends the process. When either step fails the services are started again
// and the download is put back, so that the same bytes can be applied later.
// One installation runs at a time, by either road: while another runs, the
// call is answered at once as when nothing is stored, and the stored
// download is left in place.
runtime::Tarea<RespuestaComando> aplicar_actualizacion_descargada(shell::App app, AjustesAplicar ajustes = {});

// The same road for an install that a page asks of the updater facility:
// the sidecars stop first, and when they do not all stop or the installer
// cannot start, the services start again and the call is rejected with the
// same texts. The page keeps its own copy of the bytes for another try.
// While another installation runs it is refused at once with "an update
// install is already running".
runtime::Tarea<std::expected<void, std::string>> instalar_desde_pagina(shell::App app,
                                                                      actualizador::Actualizacion actualizacion,
                                                                      std::vector<unsigned char> instalador,
                                                                      AjustesAplicar ajustes = {});

}  // namespace tolvenar

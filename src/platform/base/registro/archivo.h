#pragma once
// The rotating log file: "<nombre_base>.log" in the log folder, written one
// whole record at a time, rotated by the rules of rotacion.h. Not locked: the
// caller (registro.cpp) holds the facility's one lock around every call.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/registro/registro.h"
#include "platform/base/registro/sistema.h"

namespace tolvenar::registro {

// The waits between rotation attempts after one failed: the first retry
// after ESPERA_INICIAL, then twice the last wait, never more than ESPERA_MAXIMA.
inline constexpr std::chrono::milliseconds ESPERA_INICIAL{1000};
inline constexpr std::chrono::milliseconds ESPERA_MAXIMA{60'000};

// The steps of a rotation, so that each failure is told once per cause.
enum class Paso { Listar, Borrar, Apartar, Rotar, Abrir, Devolver };

struct ArchivoRegistro {
  AjustesArchivo ajustes;
  std::shared_ptr<const Sistema> sistema;
  int fd = -1;
  uint64_t tamano = 0;  // bytes in the live file, kept by our own writes
  // After a rotation that did not happen: no new attempt before `reintento`.
  std::chrono::steady_clock::time_point reintento{};
  std::chrono::milliseconds espera{0};  // zero while rotations succeed
  uint64_t intentos_fallidos = 0;
  // (step, errno) of every failure told since the last rotation that went
  // through without one; a cause is told once, not on every attempt.
  std::vector<std::pair<Paso, int>> avisados;
};

// What went wrong while writing one record; the program goes on regardless.
struct Informe {
  std::vector<std::string> avisos;  // "cannot ..." texts for standard error
  bool registro_perdido = false;    // the record did not reach the file whole
};

[[nodiscard]] std::filesystem::path ruta_viva(const AjustesArchivo& ajustes);

// Creates the folder and opens the live file for appending. The only failures
// that stop the facility from starting.
[[nodiscard]] std::expected<ArchivoRegistro, std::string> abrir_archivo(const AjustesArchivo& ajustes,
                                                                        std::shared_ptr<const Sistema> sistema);

// The start: rotates a file that is already full, then prunes to the newest
// `conservados` rotated files. Answers what failed, if anything.
[[nodiscard]] std::vector<std::string> preparar_archivo(ArchivoRegistro& archivo);

// Rotates first when the record would take a non-empty file past the maximum
// (unless a failed rotation is still waiting for its retry), then writes the
// whole line. A write that fails part-way is cut back off the file, so the
// file ends after its last whole record and the next one starts clean.
[[nodiscard]] Informe escribir_en_archivo(ArchivoRegistro& archivo, std::string_view linea);

void cerrar_archivo(ArchivoRegistro& archivo);

}  // namespace tolvenar::registro

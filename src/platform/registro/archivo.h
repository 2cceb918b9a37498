#pragma once
// The rotating log file: "<nombre_base>.log" in the log folder, written one
// whole record at a time, rotated by the rules of rotacion.h. Not locked: the
// caller (registro.cpp) holds the facility's one lock around every call.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registro/registro.h"
#include "platform/registro/sistema.h"

namespace tolvenar::registro {

struct ArchivoRegistro {
  AjustesArchivo ajustes;
  std::shared_ptr<const Sistema> sistema;
  int fd = -1;
  uint64_t tamano = 0;  // bytes in the live file, kept by our own writes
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

// Rotates first when the record would take a non-empty file past the maximum,
// then writes the whole line.
[[nodiscard]] Informe escribir_en_archivo(ArchivoRegistro& archivo, std::string_view linea);

void cerrar_archivo(ArchivoRegistro& archivo);

}  // namespace tolvenar::registro

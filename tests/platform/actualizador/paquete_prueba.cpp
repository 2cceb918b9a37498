/*
 * Builds package bytes for the updater's tests. zip writes the entries through libzip into a file
 * in a temporary folder, then reads that file back as bytes. primeros_bytes_de_este_programa reads
 * the head of the running executable through /proc/self/exe.
 */
#include "paquete_prueba.h"

#include <zip.h>

#include <fstream>
#include <stdexcept>

#include "apoyo/apoyo.h"

namespace tolvenar::actualizador::pruebas {

Bytes zip(const std::vector<std::pair<std::string, Bytes>>& entradas) {
  // The folder and the archive inside it are removed when this function returns, after the
  // contents have been read.
  tolvenar::pruebas::CarpetaTemporal carpeta;
  auto ruta = (carpeta.ruta() / "paquete.zip").string();
  int error = 0;
  zip_t* archivo = zip_open(ruta.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archivo) throw std::runtime_error("cannot create a zip archive");
  for (const auto& [nombre, bytes] : entradas) {
    // An entry whose name ends in "/" becomes a directory entry and carries no data.
    if (nombre.ends_with("/")) {
      if (zip_dir_add(archivo, nombre.c_str(), ZIP_FL_ENC_UTF_8) < 0) throw std::runtime_error("cannot add a folder");
      continue;
    }
    // libzip reads the buffer at zip_close, while `entradas` still holds it.
    zip_source_t* fuente = zip_source_buffer(archivo, bytes.data(), bytes.size(), 0);
    if (!fuente || zip_file_add(archivo, nombre.c_str(), fuente, ZIP_FL_ENC_UTF_8) < 0) {
      throw std::runtime_error("cannot add a zip entry");
    }
  }
  // With no entries the archive is discarded rather than closed, and fixed bytes are returned as
  // the archive's contents.
  if (entradas.empty()) {
    // libzip writes no file at all for an archive without entries.
    zip_discard(archivo);
    return {'P', 'K', 0x05, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  }
  // zip_close is where libzip reads the buffers, writes the file and frees the handle.
  if (zip_close(archivo) != 0) throw std::runtime_error("cannot write the zip archive");
  auto contenido = tolvenar::pruebas::leer_archivo(ruta);
  return Bytes(contenido.begin(), contenido.end());
}

Bytes primeros_bytes_de_este_programa(size_t cuantos) {
  std::ifstream f("/proc/self/exe", std::ios::binary);
  Bytes b(cuantos);
  f.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(cuantos));
  // If the file is shorter than cuantos, gcount gives what was actually read and the result
  // shrinks to that length.
  b.resize(static_cast<size_t>(f.gcount()));
  return b;
}

}  // namespace tolvenar::actualizador::pruebas

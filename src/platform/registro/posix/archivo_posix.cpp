// The log file's steps on POSIX systems. They rely on POSIX rename: an open
// file can be renamed and keeps its descriptor, and the destination is
// replaced. So the live file stays open until its successor exists, and a
// rename that fails leaves the program appending where it was, with nothing
// truncated or lost.

#if !defined(__unix__) && !defined(__APPLE__)
#error "posix/archivo_posix.cpp is for POSIX systems only"
#endif

#include <cerrno>
#include <ctime>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "platform/registro/archivo.h"
#include "platform/registro/rotacion.h"

namespace tolvenar::registro {
namespace {

namespace fs = std::filesystem;

std::string texto_errno(int codigo) { return std::system_category().message(codigo); }

std::vector<std::string> podar(const ArchivoRegistro& archivo, size_t quedan) {
  const auto& so = *archivo.sistema;
  const auto& carpeta = archivo.ajustes.carpeta;
  auto nombres = so.listar(carpeta);
  if (!nombres) {
    return {fmt::format("cannot list the log folder {}: {}", carpeta.string(), texto_errno(nombres.error()))};
  }
  std::vector<std::string> avisos;
  for (const auto& nombre : rotados_a_borrar(*nombres, archivo.ajustes.nombre_base, quedan)) {
    auto borrado = so.borrar(carpeta / nombre);
    if (!borrado && borrado.error() != ENOENT) {
      avisos.push_back(fmt::format("cannot delete the rotated log file {}: {}", (carpeta / nombre).string(),
                                   texto_errno(borrado.error())));
    }
  }
  return avisos;
}

fs::path ruta_rotada(const ArchivoRegistro& archivo) {
  std::time_t ahora = archivo.sistema->reloj();
  std::tm local{};
  ::localtime_r(&ahora, &local);
  return archivo.ajustes.carpeta / nombre_rotado(archivo.ajustes.nombre_base, local);
}

// Moves the live file aside and opens an empty one. Every failure keeps the
// current descriptor, so the record about to be written still has a home.
std::vector<std::string> rotar(ArchivoRegistro& archivo) {
  const auto& so = *archivo.sistema;
  auto avisos = podar(archivo, archivo.ajustes.conservados - 1);
  auto viva = ruta_viva(archivo.ajustes);
  auto destino = ruta_rotada(archivo);
  auto respaldo = fs::path(destino) += ".bak";
  // A second rotation within the same second: the first one's file moves to
  // ".bak". If that fails the rotation stops, since renaming onto it would
  // destroy it.
  if (auto r = so.renombrar(destino, respaldo); !r && r.error() != ENOENT) {
    avisos.push_back(fmt::format("cannot move the rotated log file {} to {}: {}", destino.string(), respaldo.string(),
                                 texto_errno(r.error())));
    return avisos;
  }
  if (auto r = so.renombrar(viva, destino); !r) {
    avisos.push_back(fmt::format("cannot rotate the log file {} to {}: {}", viva.string(), destino.string(),
                                 texto_errno(r.error())));
    return avisos;
  }
  auto nuevo = so.abrir_para_anadir(viva);
  if (!nuevo) {
    avisos.push_back(fmt::format("cannot open a new log file {}: {}", viva.string(), texto_errno(nuevo.error())));
    // Put the file back under its live name; the descriptor never changed.
    if (auto r = so.renombrar(destino, viva); !r) {
      avisos.push_back(fmt::format("cannot move the log file {} back to {}: {}", destino.string(), viva.string(),
                                   texto_errno(r.error())));
    }
    return avisos;
  }
  so.cerrar(archivo.fd);
  archivo.fd = *nuevo;
  // Empty unless something else created it in between; then its size counts.
  archivo.tamano = so.tamano(archivo.fd).value_or(0);
  return avisos;
}

}  // namespace

fs::path ruta_viva(const AjustesArchivo& ajustes) { return ajustes.carpeta / (ajustes.nombre_base + ".log"); }

std::expected<ArchivoRegistro, std::string> abrir_archivo(const AjustesArchivo& ajustes,
                                                          std::shared_ptr<const Sistema> sistema) {
  if (auto r = sistema->crear_carpeta(ajustes.carpeta); !r) {
    return std::unexpected(
        fmt::format("cannot create the log folder {}: {}", ajustes.carpeta.string(), texto_errno(r.error())));
  }
  auto ruta = ruta_viva(ajustes);
  auto fd = sistema->abrir_para_anadir(ruta);
  if (!fd) {
    return std::unexpected(fmt::format("cannot open the log file {}: {}", ruta.string(), texto_errno(fd.error())));
  }
  auto tamano = sistema->tamano(*fd);
  if (!tamano) {
    sistema->cerrar(*fd);
    return std::unexpected(
        fmt::format("cannot read the size of the log file {}: {}", ruta.string(), texto_errno(tamano.error())));
  }
  return ArchivoRegistro{.ajustes = ajustes, .sistema = std::move(sistema), .fd = *fd, .tamano = *tamano};
}

std::vector<std::string> preparar_archivo(ArchivoRegistro& archivo) {
  std::vector<std::string> avisos;
  if (rotar_al_abrir(archivo.tamano, archivo.ajustes.tamano_maximo)) avisos = rotar(archivo);
  auto de_la_poda = podar(archivo, archivo.ajustes.conservados);
  avisos.insert(avisos.end(), de_la_poda.begin(), de_la_poda.end());
  return avisos;
}

Informe escribir_en_archivo(ArchivoRegistro& archivo, std::string_view linea) {
  Informe informe;
  if (rotar_antes_de_escribir(archivo.tamano, linea.size(), archivo.ajustes.tamano_maximo)) {
    informe.avisos = rotar(archivo);
  }
  const auto& so = *archivo.sistema;
  size_t escritos = 0;
  while (escritos < linea.size()) {
    auto n = so.escribir(archivo.fd, linea.data() + escritos, linea.size() - escritos);
    if (!n && n.error() == EINTR) continue;
    if (!n || *n == 0) {
      auto causa = n ? std::string("no byte was written") : texto_errno(n.error());
      informe.avisos.push_back(
          fmt::format("cannot write the log file {}: {}", ruta_viva(archivo.ajustes).string(), causa));
      informe.registro_perdido = true;
      break;
    }
    escritos += *n;
  }
  archivo.tamano += escritos;
  return informe;
}

void cerrar_archivo(ArchivoRegistro& archivo) {
  if (archivo.fd >= 0) archivo.sistema->cerrar(archivo.fd);
  archivo.fd = -1;
}

}  // namespace tolvenar::registro

// The log file's steps on POSIX systems. They rely on POSIX rename: an open
// file can be renamed and keeps its descriptor. So the live file stays open
// until its successor exists, and a rename that fails leaves the program
// appending where it was, with nothing truncated or lost. Renames never
// replace their destination: a rotated file is never lost to a later one.

#if !defined(__unix__) && !defined(__APPLE__)
#error "posix/archivo_posix.cpp is for POSIX systems only"
#endif

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "platform/base/registro/archivo.h"
#include "platform/base/registro/rotacion.h"
#include "platform/base/sistema/sistema.h"

namespace tolvenar::registro {
namespace {

using sistema::texto_errno;

namespace fs = std::filesystem;

// One attempt at the rotation's steps: what it tells, and whether any step
// failed, told or not.
struct Intento {
  ArchivoRegistro& archivo;
  std::vector<std::string>& avisos;
  bool fallo = false;
};

// A folder that stays read-only fails the same way on every attempt; saying
// so once is enough.
void avisar_una_vez(Intento& intento, Paso paso, int error, std::string texto) {
  intento.fallo = true;
  auto& avisados = intento.archivo.avisados;
  auto causa = std::pair{paso, error};
  if (std::find(avisados.begin(), avisados.end(), causa) != avisados.end()) return;
  avisados.push_back(causa);
  intento.avisos.push_back(std::move(texto));
}

// Deletes the oldest rotated files so that at most `quedan` remain. Answers
// the names left in the folder, or nothing when it cannot be listed.
std::optional<std::vector<std::string>> podar(Intento& intento, size_t quedan) {
  const auto& archivo = intento.archivo;
  const auto& so = *archivo.sistema;
  const auto& carpeta = archivo.ajustes.carpeta;
  auto nombres = so.listar(carpeta);
  if (!nombres) {
    avisar_una_vez(intento, Paso::Listar, nombres.error(),
                   fmt::format("cannot list the log folder {}: {}", carpeta.string(), texto_errno(nombres.error())));
    return std::nullopt;
  }
  for (const auto& nombre : rotados_a_borrar(*nombres, archivo.ajustes.nombre_base, quedan)) {
    auto borrado = so.borrar(carpeta / nombre);
    if (!borrado && borrado.error() != ENOENT) {
      avisar_una_vez(intento, Paso::Borrar, borrado.error(),
                     fmt::format("cannot delete the rotated log file {}: {}", (carpeta / nombre).string(),
                                 texto_errno(borrado.error())));
      continue;
    }
    std::erase(*nombres, nombre);
  }
  return std::move(*nombres);
}

fs::path ruta_rotada(const ArchivoRegistro& archivo) {
  std::time_t ahora = archivo.sistema->reloj();
  std::tm local{};
  ::localtime_r(&ahora, &local);
  return archivo.ajustes.carpeta / nombre_rotado(archivo.ajustes.nombre_base, local);
}

// Moves the live file to `destino`. When a rotation within the same second
// holds that name, its file first moves aside to a name no file holds.
bool mover_vivo(Intento& intento, const fs::path& viva, const fs::path& destino,
                const std::optional<std::vector<std::string>>& nombres) {
  const auto& so = *intento.archivo.sistema;
  auto r = so.renombrar(viva, destino);
  if (!r && r.error() == EEXIST) {
    auto apartado = destino.parent_path() / nombre_apartado(nombres.value_or(std::vector<std::string>{}),
                                                            destino.filename().string());
    if (auto a = so.renombrar(destino, apartado); !a) {
      avisar_una_vez(intento, Paso::Apartar, a.error(),
                     fmt::format("cannot move the rotated log file {} to {}: {}", destino.string(), apartado.string(),
                                 texto_errno(a.error())));
      return false;
    }
    r = so.renombrar(viva, destino);
  }
  if (!r) {
    avisar_una_vez(intento, Paso::Rotar, r.error(),
                   fmt::format("cannot rotate the log file {} to {}: {}", viva.string(), destino.string(),
                               texto_errno(r.error())));
    return false;
  }
  return true;
}

// Moves the live file aside and opens an empty one. Every failure keeps the
// current descriptor, so the record about to be written still has a home.
// Answers whether the live file is a new one.
bool rotar(Intento& intento) {
  auto& archivo = intento.archivo;
  const auto& so = *archivo.sistema;
  auto nombres = podar(intento, archivo.ajustes.conservados - 1);
  auto viva = ruta_viva(archivo.ajustes);
  auto destino = ruta_rotada(archivo);
  if (!mover_vivo(intento, viva, destino, nombres)) return false;
  auto nuevo = so.abrir_para_anadir(viva);
  if (!nuevo) {
    avisar_una_vez(intento, Paso::Abrir, nuevo.error(),
                   fmt::format("cannot open a new log file {}: {}", viva.string(), texto_errno(nuevo.error())));
    // Put the file back under its live name; the descriptor never changed.
    if (auto r = so.renombrar(destino, viva); !r) {
      avisar_una_vez(intento, Paso::Devolver, r.error(),
                     fmt::format("cannot move the log file {} back to {}: {}", destino.string(), viva.string(),
                                 texto_errno(r.error())));
    }
    return false;
  }
  so.cerrar(archivo.fd);
  archivo.fd = *nuevo;
  // Empty unless something else created it in between; then its size counts.
  archivo.tamano = so.tamano(archivo.fd).value_or(0);
  return true;
}

// A rotation, unless the last one failed and its wait is not over: until
// then records go on into the live file, which only grows past the maximum.
void intentar_rotar(ArchivoRegistro& archivo, std::vector<std::string>& avisos) {
  const auto ahora = archivo.sistema->reloj_monotono();
  if (archivo.espera.count() > 0 && ahora < archivo.reintento) return;
  Intento intento{archivo, avisos};
  if (!rotar(intento)) {
    ++archivo.intentos_fallidos;
    archivo.espera = archivo.espera.count() == 0 ? ESPERA_INICIAL : std::min(archivo.espera * 2, ESPERA_MAXIMA);
    archivo.reintento = ahora + archivo.espera;
    return;
  }
  archivo.espera = std::chrono::milliseconds{0};
  if (!intento.fallo && !archivo.avisados.empty()) {
    const auto n = archivo.intentos_fallidos;
    auto tras = n == 0 ? std::string() : fmt::format(" after {} failed attempt{}", n, n == 1 ? "" : "s");
    avisos.push_back(fmt::format("the log file {} rotates again{}", ruta_viva(archivo.ajustes).string(), tras));
    archivo.avisados.clear();
    archivo.intentos_fallidos = 0;
  }
}

struct EscrituraFallida {
  size_t escritos;  // bytes of the record that went in before the failure
  std::string causa;
};

std::expected<void, EscrituraFallida> escribir_entera(const ArchivoRegistro& archivo, std::string_view linea) {
  const auto& so = *archivo.sistema;
  size_t escritos = 0;
  while (escritos < linea.size()) {
    auto n = so.escribir(archivo.fd, linea.data() + escritos, linea.size() - escritos);
    if (!n && n.error() == EINTR) continue;
    if (!n) return std::unexpected(EscrituraFallida{escritos, texto_errno(n.error())});
    if (*n == 0) return std::unexpected(EscrituraFallida{escritos, "no byte was written"});
    escritos += *n;
  }
  return {};
}

// A short write followed by ENOSPC leaves part of a record at the end of
// the file; the next record would be glued to it. The size comes from the
// file, not from our count, so only our own bytes go.
void recortar(ArchivoRegistro& archivo, size_t escritos, std::vector<std::string>& avisos) {
  const auto& so = *archivo.sistema;
  auto fin = so.tamano(archivo.fd);
  if (fin && *fin < escritos) {
    archivo.tamano = *fin;  // cut by someone else: none of those bytes is left
    return;
  }
  auto cortado = fin ? so.truncar(archivo.fd, *fin - escritos) : ResultadoSo<void>(std::unexpected(fin.error()));
  if (cortado) {
    archivo.tamano = *fin - escritos;
    return;
  }
  avisos.push_back(fmt::format("cannot cut the log file {} back to its last whole record: {}",
                               ruta_viva(archivo.ajustes).string(), texto_errno(cortado.error())));
  archivo.tamano += escritos;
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
  ArchivoRegistro archivo;
  archivo.ajustes = ajustes;
  archivo.sistema = std::move(sistema);
  archivo.fd = *fd;
  archivo.tamano = *tamano;
  return archivo;
}

std::vector<std::string> preparar_archivo(ArchivoRegistro& archivo) {
  std::vector<std::string> avisos;
  if (rotar_al_abrir(archivo.tamano, archivo.ajustes.tamano_maximo)) intentar_rotar(archivo, avisos);
  Intento poda{archivo, avisos};
  (void)podar(poda, archivo.ajustes.conservados);  // what is left matters only to a rotation
  return avisos;
}

Informe escribir_en_archivo(ArchivoRegistro& archivo, std::string_view linea) {
  Informe informe;
  if (rotar_antes_de_escribir(archivo.tamano, linea.size(), archivo.ajustes.tamano_maximo)) {
    intentar_rotar(archivo, informe.avisos);
  }
  auto escrita = escribir_entera(archivo, linea);
  if (escrita) {
    archivo.tamano += linea.size();
    return informe;
  }
  informe.avisos.push_back(
      fmt::format("cannot write the log file {}: {}", ruta_viva(archivo.ajustes).string(), escrita.error().causa));
  informe.registro_perdido = true;
  if (escrita.error().escritos > 0) recortar(archivo, escrita.error().escritos, informe.avisos);
  return informe;
}

void cerrar_archivo(ArchivoRegistro& archivo) {
  if (archivo.fd >= 0) archivo.sistema->cerrar(archivo.fd);
  archivo.fd = -1;
}

}  // namespace tolvenar::registro

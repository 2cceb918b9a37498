/*
 * Tells a downloaded package's form from its first bytes and pulls out the installer it carries.
 * `formato_instalador` compares those bytes with fixed magic sequences. A package that starts with
 * the zip magic is opened in memory through libzip, and `buscar_instalador` reads only the first
 * `LARGO_CABECERA` bytes of each entry to classify it. `formato_paquete` calls a zip `Zip` only
 * when some entry is an installer of any form. `instalador_del_paquete` returns the package itself
 * when `admite` takes it, else the first entry it takes, read whole, and turns every failure into
 * `FORMATO_INVALIDO`.
 */
#include "platform/actualizador/paquete.h"

#include <zip.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string_view>

namespace tolvenar::actualizador {
namespace {

using Bytes = std::vector<unsigned char>;

constexpr std::array<unsigned char, 4> MAGIA_ELF = {0x7F, 'E', 'L', 'F'};
constexpr std::array<unsigned char, 2> MAGIA_GUION = {'#', '!'};
constexpr std::array<unsigned char, 2> MAGIA_MZ = {'M', 'Z'};
// MSI packages are OLE compound files.
constexpr std::array<unsigned char, 8> MAGIA_MSI = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr std::array<unsigned char, 4> MAGIA_ZIP = {'P', 'K', 0x03, 0x04};

// The longest magic above: enough of an entry to tell its form.
constexpr size_t LARGO_CABECERA = MAGIA_MSI.size();

template <size_t N>
[[nodiscard]] bool empieza_con(const unsigned char* datos, size_t largo, const std::array<unsigned char, N>& magia) {
  // The length test runs first, so `std::equal` never reads past `largo`, and data shorter than
  // the magic simply does not match.
  return largo >= N && std::equal(magia.begin(), magia.end(), datos);
}

// The form of an installer by its first bytes; a zip is not one.
[[nodiscard]] FormatoPaquete formato_instalador(const unsigned char* datos, size_t largo) {
  if (empieza_con(datos, largo, MAGIA_ELF)) return FormatoPaquete::Ejecutable;
  if (empieza_con(datos, largo, MAGIA_GUION)) return FormatoPaquete::Guion;
  if (empieza_con(datos, largo, MAGIA_MSI)) return FormatoPaquete::Msi;
  if (empieza_con(datos, largo, MAGIA_MZ)) return FormatoPaquete::EjecutableWindows;
  return FormatoPaquete::Desconocido;
}

struct CerrarZip {
  void operator()(zip_t* z) const { zip_discard(z); }  // read-only: nothing to write back
};
using Zip = std::unique_ptr<zip_t, CerrarZip>;

[[nodiscard]] Zip abrir_zip(const Bytes& bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer, which it reads in place, so `bytes` must stay alive
  // as long as the returned Zip.
  zip_source_t* fuente = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archivo = fuente ? zip_open_from_source(fuente, ZIP_RDONLY, &error) : nullptr;
  if (fuente && !archivo) zip_source_free(fuente);  // on success the archive owns it
  zip_error_fini(&error);
  // A null Zip stands for any failure to open; every caller tests it before use.
  return Zip(archivo);
}

// Up to `maximo` bytes of entry `indice`, or nothing for folders and entries
// that cannot be read (encrypted, damaged).
[[nodiscard]] std::optional<Bytes> leer_entrada(zip_t* archivo, zip_uint64_t indice, zip_uint64_t maximo) {
  zip_stat_t datos;
  zip_stat_init(&datos);
  // Without a known size the buffer below cannot be sized, so such entries are skipped.
  if (zip_stat_index(archivo, indice, 0, &datos) != 0 || !(datos.valid & ZIP_STAT_SIZE)) return std::nullopt;
  if (datos.valid & ZIP_STAT_NAME) {
    std::string_view nombre = datos.name;
    // A name ending in '/' is a folder entry.
    if (!nombre.empty() && nombre.back() == '/') return std::nullopt;
  }
  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> f(zip_fopen_index(archivo, indice, 0), &zip_fclose);
  if (!f) return std::nullopt;
  // Caps the read. With `maximo` = 8, a 5 MB entry gives 8 bytes and a 3-byte entry gives 3.
  Bytes bytes(static_cast<size_t>(std::min(datos.size, maximo)));
  zip_uint64_t leidos = 0;
  while (leidos < bytes.size()) {
    zip_int64_t n = zip_fread(f.get(), bytes.data() + leidos, bytes.size() - leidos);
    if (n < 0) return std::nullopt;
    // The entry ended before its stated size; the resize below keeps only what arrived.
    if (n == 0) break;
    leidos += static_cast<zip_uint64_t>(n);
  }
  bytes.resize(static_cast<size_t>(leidos));
  return bytes;
}

// The index of the first entry that is an installer `admite` takes.
[[nodiscard]] std::optional<zip_uint64_t> buscar_instalador(zip_t* archivo,
                                                           const std::function<bool(FormatoPaquete)>& admite) {
  zip_int64_t total = zip_get_num_entries(archivo, 0);
  for (zip_int64_t i = 0; i < total; ++i) {
    // Only the header is decompressed, so the scan stays cheap even when the archive holds large
    // entries.
    auto cabecera = leer_entrada(archivo, static_cast<zip_uint64_t>(i), LARGO_CABECERA);
    if (!cabecera) continue;
    auto formato = formato_instalador(cabecera->data(), cabecera->size());
    // Entries that cannot be read are skipped, not fatal, and the first match in archive order
    // wins.
    if (formato != FormatoPaquete::Desconocido && admite(formato)) return static_cast<zip_uint64_t>(i);
  }
  return std::nullopt;
}

// Lets `formato_paquete` ask only whether the zip holds an installer of any form.
[[nodiscard]] bool cualquier_instalador(FormatoPaquete) { return true; }

}  // namespace

FormatoPaquete formato_paquete(const std::vector<unsigned char>& bytes) {
  if (empieza_con(bytes.data(), bytes.size(), MAGIA_ZIP)) {
    Zip archivo = abrir_zip(bytes);
    // A zip that does not open, or that holds no installer, reports Desconocido rather than Zip.
    return archivo && buscar_instalador(archivo.get(), cualquier_instalador) ? FormatoPaquete::Zip
                                                                             : FormatoPaquete::Desconocido;
  }
  return formato_instalador(bytes.data(), bytes.size());
}

std::expected<Instalador, std::string> instalador_del_paquete(Bytes paquete,
                                                              const std::function<bool(FormatoPaquete)>& admite) {
  auto propio = formato_instalador(paquete.data(), paquete.size());
  if (propio != FormatoPaquete::Desconocido) {
    // An installer that `admite` refuses is final: its bytes are not searched as a zip.
    if (!admite(propio)) return std::unexpected(std::string(FORMATO_INVALIDO));
    return Instalador{propio, std::move(paquete)};
  }
  if (!empieza_con(paquete.data(), paquete.size(), MAGIA_ZIP)) return std::unexpected(std::string(FORMATO_INVALIDO));
  Zip archivo = abrir_zip(paquete);
  auto indice = archivo ? buscar_instalador(archivo.get(), admite) : std::nullopt;
  if (!indice) return std::unexpected(std::string(FORMATO_INVALIDO));
  // UINT64_MAX lifts the cap, so the whole entry is read to its stated size.
  auto bytes = leer_entrada(archivo.get(), *indice, UINT64_MAX);
  if (!bytes) return std::unexpected(std::string(FORMATO_INVALIDO));
  // The form is taken again from the bytes actually read.
  auto formato = formato_instalador(bytes->data(), bytes->size());
  return Instalador{formato, std::move(*bytes)};
}

}  // namespace tolvenar::actualizador

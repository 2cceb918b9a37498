/*
 * Turns raw RGBA bytes, encoded image bytes or an image file into page-owned image resources, and
 * answers their pixels or size back. Every path that makes an image checks the sides, the pixel
 * count and the page's total pixel budget before pixels are allocated. Decoded images are
 * converted to RGBA8888, so the budget's four bytes a pixel and the byte-by-byte JSON of `rgba`
 * both match what is kept. The icon helper lets other modules turn an image id into a QIcon.
 */
#include "platform/shell/qt/modulos/imagen.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>

#include <filesystem>

#include <fmt/format.h>

namespace tolvenar::shell {
namespace {

std::expected<void, std::string> comprobar_medidas(std::int64_t ancho, std::int64_t alto) {
  // The sides are tested before the product, and `||` stops at the first failure, so the product
  // is only formed for sides of at most 4096. A 4096x4096 picture passes both side checks but is
  // refused because its 16777216 pixels exceed 2048*2048.
  if (ancho < 1 || alto < 1 || ancho > MAX_LADO_IMAGEN || alto > MAX_LADO_IMAGEN || ancho * alto > MAX_PIXELES_IMAGEN)
    return std::unexpected(fmt::format("cannot take an image of {}x{} pixels: each side must be 1 to {} and the whole "
                                       "at most {} pixels",
                                       ancho, alto, MAX_LADO_IMAGEN, MAX_PIXELES_IMAGEN));
  return {};
}

// Qt's text for a file of a format it knows that is damaged or cut short is
// "Unknown error"; the page is told which part failed, and in what format.
// `formato` is taken before the reading: a reader that failed forgets it.
std::string fallo_decodificacion(const QImageReader& lector, const QByteArray& formato, std::string_view que,
                                 std::string_view parte) {
  // UnknownError is Qt's code for a known format whose data is damaged, so the part and format are
  // named instead of Qt's text.
  if (lector.error() != QImageReader::UnknownError)
    return fmt::format("cannot decode {}: {}", que, lector.errorString().toStdString());
  if (formato.isEmpty()) return fmt::format("cannot decode {}: its {} is damaged or cut short", que, parte);
  return fmt::format("cannot decode {}: a {} image whose {} is damaged or cut short", que,
                     formato.toUpper().toStdString(), parte);
}

// The page's images are counted at four bytes a pixel, as they are kept.
std::expected<void, std::string> comprobar_presupuesto(Llamada& l, std::int64_t ancho, std::int64_t alto) {
  // Sums what the page's existing images take in bytes. For RGBA8888 that is width*height*4, the
  // same measure as the new image.
  std::size_t usados = 0;
  for (auto* r : l.r.tabla.de_clase(l.dueno, ClaseRecurso::Imagen, true))
    usados += static_cast<std::size_t>(static_cast<const ImagenQt*>(r->objeto.get())->imagen.sizeInBytes());
  auto nuevos = static_cast<std::size_t>(ancho * alto * 4);
  // A 2048x2048 image takes 16777216 bytes, so four of them fill the 64 MiB budget exactly and a
  // fifth of any size is refused.
  if (usados + nuevos > MAX_PIXELES_PAGINA)
    return std::unexpected(fmt::format("cannot take an image of {}x{} pixels: this page's images already hold {} "
                                       "bytes of pixels and may hold at most {}; close some first",
                                       ancho, alto, usados, MAX_PIXELES_PAGINA));
  return {};
}

// The header is read first, so that a small file announcing a huge picture
// is refused before its pixels are allocated.
std::expected<QImage, std::string> decodificar(Llamada& l, QImageReader& lector, std::string_view que) {
  // The format is read before size() and read(), which can fail and clear it, so the error text
  // can still name it.
  const QByteArray formato = lector.format();
  // size() reads only the header, so the budget is checked before read() allocates the pixels.
  QSize medidas = lector.size();
  if (!medidas.isValid()) return std::unexpected(fallo_decodificacion(lector, formato, que, "header"));
  if (auto ok = comprobar_medidas(medidas.width(), medidas.height()); !ok) return std::unexpected(ok.error());
  if (auto ok = comprobar_presupuesto(l, medidas.width(), medidas.height()); !ok) return std::unexpected(ok.error());
  QImage imagen = lector.read();
  if (imagen.isNull()) return std::unexpected(fallo_decodificacion(lector, formato, que, "pixel data"));
  // Converted so that every stored image has four bytes a pixel, in the order `rgba` answers them.
  return imagen.convertToFormat(QImage::Format_RGBA8888);
}

Resultado agregar_imagen(Llamada& l, QImage imagen) {
  // The resource owns the image through a shared pointer; the answer is its number as JSON text.
  auto id = agregar_recurso(l, ClaseRecurso::Imagen, std::make_shared<ImagenQt>(ImagenQt{std::move(imagen)}));
  if (!id) return std::unexpected(id.error());
  return std::to_string(*id);
}

Resultado nueva(Llamada& l) {
  // Each side is read within 1..4096 first; comprobar_medidas then limits their product.
  auto ancho = campo_entero(l.args, "width", 1, MAX_LADO_IMAGEN);
  if (!ancho) return std::unexpected(ancho.error());
  auto alto = campo_entero(l.args, "height", 1, MAX_LADO_IMAGEN);
  if (!alto) return std::unexpected(alto.error());
  if (auto ok = comprobar_medidas(*ancho, *alto); !ok) return std::unexpected(ok.error());
  if (auto ok = comprobar_presupuesto(l, *ancho, *alto); !ok) return std::unexpected(ok.error());
  // The exact byte count the pixels need, for example 3x2 pixels need 24 bytes. It is also passed
  // to campo_bytes as its cap.
  auto largo = static_cast<std::size_t>(*ancho * *alto * 4);
  auto rgba = campo_bytes(l.args, "rgba", largo);
  if (!rgba) return std::unexpected(rgba.error());
  // The size must match exactly: a shorter array would leave rows unfilled, and a longer one would
  // carry bytes that are silently ignored.
  if (rgba->size() != largo)
    return std::unexpected(fmt::format("invalid args `rgba`: {}x{} pixels need {} bytes, not {}", *ancho, *alto,
                                       largo, rgba->size()));
  QImage imagen(static_cast<int>(*ancho), static_cast<int>(*alto), QImage::Format_RGBA8888);
  // A QImage's sides are never negative.
  const auto bytes_fila = static_cast<std::size_t>(imagen.width()) * 4;
  // Each row is copied to its own scanLine, so no assumption about how QImage lays rows out is
  // needed. Each row takes width*4 bytes of the input, in order.
  for (int y = 0; y < imagen.height(); ++y)
    std::memcpy(imagen.scanLine(y), rgba->data() + static_cast<std::size_t>(y) * bytes_fila, bytes_fila);
  return agregar_imagen(l, std::move(imagen));
}

Resultado de_bytes(Llamada& l) {
  auto bytes = campo_bytes(l.args, "bytes", MAX_BYTES_IMAGEN);
  if (!bytes) return std::unexpected(bytes.error());
  // The bytes are copied into a QByteArray that the QBuffer reads. Both must outlive the reader,
  // which they do, since all three live until the end of this function.
  QByteArray datos(reinterpret_cast<const char*>(bytes->data()), static_cast<qsizetype>(bytes->size()));
  QBuffer buffer(&datos);
  buffer.open(QIODevice::ReadOnly);
  QImageReader lector(&buffer);
  auto imagen = decodificar(l, lector, "the image bytes");
  if (!imagen) return std::unexpected(imagen.error());
  return agregar_imagen(l, std::move(*imagen));
}

// What a path that is not a regular file is, in the rejection's words.
std::string clase_de_archivo(std::filesystem::file_type clase, const std::error_code& ec) {
  using enum std::filesystem::file_type;
  switch (clase) {
    // not_found is also what status reports when the path cannot be reached, with ec set. The
    // other kinds get fixed words.
    case not_found: return "no such file";
    case directory: return "it is a folder";
    case fifo: return "it is a FIFO";
    case socket: return "it is a socket";
    case character:
    case block: return "it is a device";
    // For an unknown or inaccessible kind, the system's error text is used when status failed.
    default: return ec ? ec.message() : "it is not a regular file";
  }
}

Resultado de_ruta(Llamada& l) {
  auto ruta = campo_texto(l.args, "path");
  if (!ruta) return std::unexpected(ruta.error());
  // A relative path would depend on the program's working folder, which
  // the page neither knows nor chooses.
  if (!std::filesystem::path(*ruta).is_absolute())
    return std::unexpected(fmt::format("cannot read the image `{}`: the path must be absolute", *ruta));
  // Only a regular file: a FIFO or /dev/zero would never end a read.
  std::error_code ec;
  // The error_code overload does not throw; on failure ec is set and the type falls to a
  // non-regular value, so the next check rejects it.
  const auto clase = std::filesystem::status(*ruta, ec).type();
  if (clase != std::filesystem::file_type::regular)
    return std::unexpected(fmt::format("cannot read the image `{}`: {}", *ruta, clase_de_archivo(clase, ec)));
  QFileInfo info(QString::fromStdString(*ruta));
  // The file's size is checked before decoding, with the same cap as `from_bytes`.
  if (info.size() > static_cast<qint64>(MAX_BYTES_IMAGEN))
    return std::unexpected(fmt::format("cannot read the image `{}`: larger than {} bytes", *ruta, MAX_BYTES_IMAGEN));
  QImageReader lector(info.absoluteFilePath());
  auto imagen = decodificar(l, lector, fmt::format("the image `{}`", *ruta));
  if (!imagen) return std::unexpected(imagen.error());
  return agregar_imagen(l, std::move(*imagen));
}

// The length of texto_rgba's answer, counted before it is written.
std::size_t largo_rgba(const QImage& imagen) {
  // Starts at 2 for the brackets; each byte adds its digit count plus one for a comma. The last
  // comma is taken back at the end. A 1x1 image of bytes 255,0,0,255 gives 2+4+2+2+4−1 = 13, the
  // length of "[255,0,0,255]".
  std::size_t largo = 2;
  for (int y = 0; y < imagen.height(); ++y) {
    const auto* fila = imagen.constScanLine(y);
    for (int x = 0; x < imagen.width() * 4; ++x) largo += fila[x] >= 100 ? 4 : fila[x] >= 10 ? 3 : 2;
  }
  // A null image has no bytes and therefore no trailing comma to remove, so it stays at 2, for
  // "[]".
  return largo - (imagen.isNull() ? 0 : 1);
}

// Written by hand: a JSON library would hold every pixel byte as a node.
std::string texto_rgba(const QImage& imagen) {
  std::string texto;
  // Reserves 16 characters a pixel: four bytes, each at most three digits and a comma.
  texto.reserve(static_cast<std::size_t>(imagen.width()) * static_cast<std::size_t>(imagen.height()) * 16 + 2);
  texto += '[';
  bool primero = true;
  for (int y = 0; y < imagen.height(); ++y) {
    const auto* fila = imagen.constScanLine(y);
    for (int x = 0; x < imagen.width() * 4; ++x) {
      // A comma goes before every byte but the first, across row boundaries, so the pixels form
      // one flat array of width*height*4 numbers.
      if (!primero) texto += ',';
      primero = false;
      texto += std::to_string(fila[x]);
    }
  }
  texto += ']';
  return texto;
}

Resultado rgba(Llamada& l) {
  auto id = campo_id(l.args, "rid");
  if (!id) return std::unexpected(id.error());
  auto imagen = recurso_como<ImagenQt>(l, *id, {ClaseRecurso::Imagen});
  if (!imagen) return std::unexpected(imagen.error());
  // Refused before the text is made: the page learns why at no cost.
  if (auto largo = largo_rgba((*imagen)->imagen); largo > MAX_RESPUESTA)
    return std::unexpected(fmt::format("cannot answer the pixels of image {}: as JSON they take {} bytes, and an "
                                       "answer carries at most {}",
                                       *id, largo, MAX_RESPUESTA));
  // The text is already JSON and is returned as the answer as it is.
  return texto_rgba((*imagen)->imagen);
}

Resultado tamano(Llamada& l) {
  auto id = campo_id(l.args, "rid");
  if (!id) return std::unexpected(id.error());
  auto imagen = recurso_como<ImagenQt>(l, *id, {ClaseRecurso::Imagen});
  if (!imagen) return std::unexpected(imagen.error());
  // The doubled braces are fmt's escapes for literal braces, giving for example
  // {"width":32,"height":16}.
  return fmt::format(R"({{"width":{},"height":{}}})", (*imagen)->imagen.width(), (*imagen)->imagen.height());
}

}  // namespace

// Fails with the lookup's error when `id` is not an image of this page. The QIcon holds its own
// pixmap, converted from the stored image.
std::expected<QIcon, std::string> icono_de_imagen(Llamada& l, std::uint64_t id) {
  auto imagen = recurso_como<ImagenQt>(l, id, {ClaseRecurso::Imagen});
  if (!imagen) return std::unexpected(imagen.error());
  return QIcon(QPixmap::fromImage((*imagen)->imagen));
}

// Each body runs through comando_de_recursos; the map keys are the command names a page calls.
std::map<std::string, ComandoUnidad, std::less<>> comandos_imagen() {
  return {
      {"new", comando_de_recursos(nueva)},   {"from_bytes", comando_de_recursos(de_bytes)},
      {"from_path", comando_de_recursos(de_ruta)}, {"rgba", comando_de_recursos(rgba)},
      {"size", comando_de_recursos(tamano)},
  };
}

Unidad modulo_imagen(ShellQt&) {
  Unidad u;
  u.nombre = "image";
  u.comandos = comandos_imagen();
  return u;
}

}  // namespace tolvenar::shell

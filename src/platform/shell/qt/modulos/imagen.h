#pragma once
// `image`: pictures a page makes from raw RGBA pixels, from the bytes of an
// image file, or from a file, kept as resources of the page and used as the
// icons of menu items and tray icons.

#include <QIcon>
#include <QImage>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <string>

#include "platform/shell/qt/modulos/recursos.h"

namespace tolvenar::shell {

// A picture costs its pixels four times over on the way back to the page
// (`rgba` answers a JSON array), so both the sides and the pixel count are
// bounded; the encoded bytes are bounded before anything is decoded.
inline constexpr int MAX_LADO_IMAGEN = 4096;
inline constexpr std::int64_t MAX_PIXELES_IMAGEN = 2048 * 2048;
inline constexpr std::size_t MAX_BYTES_IMAGEN = 8 * 1024 * 1024;
// What the decoded pixels of all the images of one page may take together:
// four pictures of the largest size. Counted before anything is decoded.
inline constexpr std::size_t MAX_PIXELES_PAGINA = 64 * 1024 * 1024;

struct ImagenQt {
  QImage imagen;  // Format_RGBA8888
};

// The icon of image `id` of the caller's page.
[[nodiscard]] std::expected<QIcon, std::string> icono_de_imagen(Llamada& l, std::uint64_t id);

[[nodiscard]] std::map<std::string, ComandoUnidad, std::less<>> comandos_imagen();

}  // namespace tolvenar::shell

#include "manifest/contexto.h"

namespace tolvenar {
namespace {

// The program's mark, a white "T" on a red rounded square, on a transparent
// background. Computed at compile time so the program carries raw pixels.
constexpr std::array<unsigned char, BYTES_ICONO> pintar_icono() {
  std::array<unsigned char, BYTES_ICONO> px{};
  constexpr int radio = 7;
  for (int y = 0; y < LADO_ICONO; ++y) {
    for (int x = 0; x < LADO_ICONO; ++x) {
      int dx = x < radio ? radio - x : (x > LADO_ICONO - 1 - radio ? x - (LADO_ICONO - 1 - radio) : 0);
      int dy = y < radio ? radio - y : (y > LADO_ICONO - 1 - radio ? y - (LADO_ICONO - 1 - radio) : 0);
      if (dx * dx + dy * dy > radio * radio) continue;
      bool letra = (y >= 8 && y <= 11 && x >= 8 && x <= 23) || (x >= 14 && x <= 17 && y >= 8 && y <= 24);
      auto* p = &px[static_cast<size_t>((y * LADO_ICONO + x) * 4)];
      p[0] = letra ? 0xff : 0xef;
      p[1] = letra ? 0xff : 0x44;
      p[2] = letra ? 0xff : 0x44;
      p[3] = 0xff;
    }
  }
  return px;
}

constexpr auto PIXELES = pintar_icono();

}  // namespace

const Icono& ICONO_VENTANA() {
  static const Icono icono{LADO_ICONO, LADO_ICONO, &PIXELES};
  return icono;
}

}  // namespace tolvenar

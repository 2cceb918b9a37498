/*
 * Checks two helpers for engine messages. recortar_mensaje shortens text to a byte limit and
 * appends MARCA_RECORTE when it cut. admitir_mensaje lets a burst of messages through, then one
 * per period, and counts the ones it held back. The limiter tests feed invented times to one
 * EstadoLimite, so each outcome depends only on the order of the calls.
 */
#include "platform/shell/mensajes_motor.h"

#include <gtest/gtest.h>

#include <string>

namespace tolvenar::shell {
namespace {

using namespace std::chrono_literals;
using Reloj = std::chrono::steady_clock;

TEST(RecortarMensaje, CortaSoloLoQueNoCabeYLoMarca) {
  const std::string enie = "\xC3\xB1";  // ñ: two bytes
  const std::string justo(MAX_MENSAJE_MOTOR, 'a');
  struct Caso {
    const char* nombre;
    std::string texto;
    // Set when the text was already cut earlier; the last case shows the mark is then appended
    // even to text that fits.
    bool ya_cortado;
    bool cortado;
  } casos[] = {
      {"corto", "hola", false, false},
      {"justo en el limite", justo, false, false},
      {"un byte de mas", justo + "b", false, true},
      {"ocho megas", std::string(8 * 1024 * 1024, 'x'), false, true},
      {"multibyte en el corte", std::string(MAX_MENSAJE_MOTOR - MARCA_RECORTE.size() - 1, 'a') + enie + enie + justo,
       false, true},
      {"cortado antes aunque ya quepa", "hola", true, true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto r = recortar_mensaje(c.texto, MAX_MENSAJE_MOTOR, c.ya_cortado);
    EXPECT_LE(r.size(), MAX_MENSAJE_MOTOR);
    EXPECT_EQ(r.ends_with(MARCA_RECORTE), c.cortado);
    if (!c.cortado) {
      EXPECT_EQ(r, c.texto);
      continue;
    }
    auto cuerpo = std::string_view(r).substr(0, r.size() - MARCA_RECORTE.size());
    EXPECT_TRUE(std::string_view(c.texto).starts_with(cuerpo));
    // Never half a UTF-8 sequence before the mark.
    ASSERT_FALSE(cuerpo.empty());
    // In the multibyte case the run of a's ends one byte short of the room left before the mark. A
    // plain byte cut would therefore keep 0xC3, the first byte of the first ñ, and the body must
    // end on an a instead.
    EXPECT_NE(static_cast<unsigned char>(cuerpo.back()), 0xC3u);
  }
}

TEST(AdmitirMensaje, DejaPasarUnaRafagaLuegoUnoPorPeriodoYCuentaLosOmitidos) {
  const LimiteMensajes limite{3, 1s};
  EstadoLimite estado;
  const auto t0 = Reloj::now();
  for (int i = 0; i < 3; ++i) {
    auto a = admitir_mensaje(estado, limite, t0);
    EXPECT_TRUE(a.escribir) << i;
    EXPECT_EQ(a.omitidos_antes, 0u);
  }
  // Every call at 999 ms still falls inside the first period, so all hundred are held back and
  // counted.
  for (int i = 0; i < 100; ++i) EXPECT_FALSE(admitir_mensaje(estado, limite, t0 + 999ms).escribir);
  // A whole period gives one record, which carries the count of the dropped ones.
  auto a = admitir_mensaje(estado, limite, t0 + 1s);
  EXPECT_TRUE(a.escribir);
  EXPECT_EQ(a.omitidos_antes, 100u);
  EXPECT_FALSE(admitir_mensaje(estado, limite, t0 + 1500ms).escribir);
  // The half period already waited counts towards the next record.
  a = admitir_mensaje(estado, limite, t0 + 2s);
  EXPECT_TRUE(a.escribir);
  EXPECT_EQ(a.omitidos_antes, 1u);
}

TEST(AdmitirMensaje, UnSilencioLargoNoJuntaMasQueUnaRafaga) {
  const LimiteMensajes limite{3, 1s};
  EstadoLimite estado;
  const auto t0 = Reloj::now();
  (void)admitir_mensaje(estado, limite, t0);
  const auto despues = t0 + 1h;
  int pasaron = 0;
  // An hour would refill far more than three records, but the allowance stops at the burst size,
  // so only three of the ten calls pass.
  for (int i = 0; i < 10; ++i) pasaron += admitir_mensaje(estado, limite, despues).escribir ? 1 : 0;
  EXPECT_EQ(pasaron, 3);
}

}  // namespace
}  // namespace tolvenar::shell

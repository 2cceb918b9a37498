#pragma once
// The prehashed minisign form ("ED") signs the BLAKE2b-512 of the bytes, so a
// download can hash its body while it arrives instead of reading it all again
// at the end. The legacy form ("Ed") signs the bytes themselves and needs
// them whole. Only the updater's own files include this header.

#include <sodium.h>

#include <expected>
#include <string>
#include <vector>

namespace tolvenar::actualizador {

struct ResumenFirma {
  bool activo = false;  // only for a readable prehashed signature
  crypto_generichash_state estado{};
};

[[nodiscard]] ResumenFirma iniciar_resumen(const std::string& firma);
void sumar_al_resumen(ResumenFirma& resumen, const unsigned char* datos, size_t largo);

// The same check as verificar_firma; the prehashed form uses `resumen` when it
// is active, which must then cover exactly `datos`.
[[nodiscard]] std::expected<void, std::string> verificar_firma_con_resumen(const std::string& clave_publica,
                                                                           const std::string& firma,
                                                                           const std::vector<unsigned char>& datos,
                                                                           const ResumenFirma& resumen);

}  // namespace tolvenar::actualizador

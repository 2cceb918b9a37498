/*
 * Decompresses a Brotli stream held wholly in memory into a string, and reports any failure as an
 * error text instead of throwing.
 */
#include "platform/shell/recursos_locales.h"

#include <brotli/decode.h>

#include <memory>

namespace tolvenar::shell {

std::expected<std::string, std::string> descomprimir_brotli(std::string_view comprimido) {
  // The deleter destroys the decoder on every return path, including the error returns inside the
  // loop.
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> dec(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!dec) return std::unexpected(std::string("cannot create a Brotli decoder"));
  std::string salida;
  auto* entrada = reinterpret_cast<const uint8_t*>(comprimido.data());
  size_t disponible = comprimido.size();
  // The whole input is handed over on the first pass; each pass drains up to 16384 decoded bytes
  // into salida, so output of any size is gathered chunk by chunk.
  for (;;) {
    uint8_t buf[16384];
    uint8_t* siguiente = buf;
    size_t libre = sizeof buf;
    auto r = BrotliDecoderDecompressStream(dec.get(), &disponible, &entrada, &libre, &siguiente, nullptr);
    salida.append(reinterpret_cast<char*>(buf), sizeof buf - libre);
    if (r == BROTLI_DECODER_RESULT_SUCCESS) return salida;
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // No more input exists beyond what was given, so a decoder still asking for input means the
    // stream ended early.
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT)
      return std::unexpected(std::string("cannot decompress the asset: the Brotli stream is truncated"));
    return std::unexpected(std::string("cannot decompress the asset: ") +
                           BrotliDecoderErrorString(BrotliDecoderGetErrorCode(dec.get())));
  }
}

}  // namespace tolvenar::shell

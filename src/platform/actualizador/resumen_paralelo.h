#pragma once
// The prehashed signature's hash, computed on a thread of its own while the
// download thread fills the buffer: hashing 100 MiB costs about as long as
// receiving it on loopback, and the two need not wait for each other.
//
//   download thread:  [ copy chunk ][ copy chunk ][ copy chunk ]...
//   hash thread:                    [ hash ...    ][ hash ...    ]...
//                                   ^ avanzar(hasta): bytes before `hasta`
//                                     are written and never change again
//
// The buffer must not move while the thread runs: the download starts it
// only on a buffer reserved for the whole announced body, and ends it
// before the buffer could grow.

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/actualizador/resumen_firma.h"

namespace tolvenar::actualizador {

class ResumidorParalelo {
 public:
  ResumidorParalelo(ResumenFirma& resumen, const unsigned char* base);
  ~ResumidorParalelo();
  ResumidorParalelo(const ResumidorParalelo&) = delete;
  ResumidorParalelo& operator=(const ResumidorParalelo&) = delete;

  void avanzar(size_t hasta);
  // Returns once every byte published so far is in `resumen`; the thread has
  // ended. Idempotent.
  void terminar();

 private:
  void trabajar();

  ResumenFirma& resumen_;
  const unsigned char* base_;
  std::mutex mutex_;
  std::condition_variable cambio_;
  size_t publicado_ = 0;  // under mutex_
  bool fin_ = false;      // under mutex_
  std::thread hilo_;
};

// A running hasher, or nothing when no thread could be started (the caller
// then hashes on its own thread).
[[nodiscard]] std::unique_ptr<ResumidorParalelo> resumir_en_paralelo(ResumenFirma& resumen,
                                                                    const unsigned char* base);

}  // namespace tolvenar::actualizador

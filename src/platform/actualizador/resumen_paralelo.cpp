/*
 * Hashes a buffer on its own thread while another thread fills it: avanzar publishes how far the
 * bytes are final, trabajar hashes each new range outside the lock, and terminar sets the end
 * flag, wakes the thread and joins it. resumir_en_paralelo answers null when the thread cannot
 * start.
 */
#include "platform/actualizador/resumen_paralelo.h"

#include <system_error>

namespace tolvenar::actualizador {

ResumidorParalelo::ResumidorParalelo(ResumenFirma& resumen, const unsigned char* base)
    : resumen_(resumen), base_(base) {
  hilo_ = std::thread([this] { trabajar(); });
}

ResumidorParalelo::~ResumidorParalelo() { terminar(); }

void ResumidorParalelo::avanzar(size_t hasta) {
  {
    std::lock_guard candado(mutex_);
    publicado_ = hasta;
  }
  cambio_.notify_one();
}

void ResumidorParalelo::terminar() {
  {
    std::lock_guard candado(mutex_);
    fin_ = true;
  }
  cambio_.notify_one();
  if (hilo_.joinable()) hilo_.join();
}

// The hash thread: hashes what was published, outside the lock.
void ResumidorParalelo::trabajar() {
  size_t hecho = 0;
  for (;;) {
    size_t hasta = 0;
    bool fin = false;
    {
      std::unique_lock candado(mutex_);
      cambio_.wait(candado, [&] { return publicado_ > hecho || fin_; });
      hasta = publicado_;
      fin = fin_;
    }
    if (hasta > hecho) sumar_al_resumen(resumen_, base_ + hecho, hasta - hecho);
    hecho = hasta;
    // The end is checked only after hashing the range read with it, so every byte published before
    // terminar is in the hash.
    if (fin) return;
  }
}

std::unique_ptr<ResumidorParalelo> resumir_en_paralelo(ResumenFirma& resumen, const unsigned char* base) {
  try {
    return std::make_unique<ResumidorParalelo>(resumen, base);
  } catch (const std::system_error&) {
    return nullptr;  // no thread to spare: the download hashes as it copies
  }
}

}  // namespace tolvenar::actualizador

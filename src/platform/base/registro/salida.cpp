#include "platform/base/registro/salida.h"

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "platform/base/registro/registro.h"
#include "platform/base/registro/sistema.h"
#include "platform/base/sistema/sistema.h"

namespace tolvenar::registro {
namespace {

enum class Escritor { SinIniciar, Activo, Imposible };

struct Cola {
  std::mutex mutex;
  std::condition_variable hay_lineas;  // the writer sleeps here when nothing waits
  std::condition_variable escritas;    // `vaciar_salida` waits here
  std::string pendiente;
  Escritor escritor = Escritor::SinIniciar;
  bool escritor_duerme = false;  // with nothing queued: the next record wakes it
  bool prisa = false;            // someone waits for the queue: no batching wait
  uint64_t encolados = 0;        // bytes ever queued
  uint64_t hechos = 0;           // of them, bytes written or given up on
  bool perdida_avisada = false;
  // A record was left out after waiting for room: until the writer ends
  // the write it is stuck in, records that do not fit are left out at once.
  bool atascada = false;
};

Cola& cola() {
  static auto* c = new Cola;  // outlives static destruction: tasks may log at exit
  return *c;
}

void avisar(std::string_view texto) { (void)escribir_flujo(Flujo::Error, texto.data(), texto.size()); }

// Takes one batch at a time, so a slow reader costs one write per batch, not
// per record. Runs on its own thread for the life of the process.
void escribir_siempre(Cola& c) {
  bloquear_sigpipe_en_este_hilo();
  bool fallo_avisado = false;
  std::string lote;
  std::unique_lock cerrojo(c.mutex);
  for (;;) {
    while (c.pendiente.empty()) {
      c.escritor_duerme = true;
      c.hay_lineas.wait(cerrojo);
    }
    c.escritor_duerme = false;
    if (c.pendiente.size() < TAMANO_LOTE && !c.prisa) {
      c.hay_lineas.wait_for(cerrojo, ESPERA_LOTE, [&] { return c.pendiente.size() >= TAMANO_LOTE || c.prisa; });
    }
    c.prisa = false;
    lote.swap(c.pendiente);
    cerrojo.unlock();
    auto escrito = escribir_flujo(Flujo::Salida, lote.data(), lote.size());
    if (!escrito && !fallo_avisado) {
      // A closed stream or a reader gone (EPIPE) stays that way; the
      // file target never depended on it.
      fallo_avisado = true;
      avisar(fmt::format("cannot write the log records to standard output: {}\n",
                         sistema::texto_errno(escrito.error())));
    }
    const size_t largo = lote.size();
    lote.clear();
    if (lote.capacity() > 2 * TOPE_COLA_SALIDA) lote = std::string();  // after one huge record
    cerrojo.lock();
    c.hechos += largo;
    c.atascada = false;
    c.escritas.notify_all();
  }
}

// Under the queue's lock. A thread that cannot start leaves standard output
// without its copy, which is better than a log call that may block.
void iniciar_escritor(Cola& c) {
  try {
    std::thread(escribir_siempre, std::ref(c)).detach();
    c.escritor = Escritor::Activo;
    // An exit through std::exit still shows what was queued.
    std::atexit([] { (void)vaciar_salida(); });
  } catch (const std::system_error& e) {
    c.escritor = Escritor::Imposible;
    avisar(fmt::format("cannot start the thread that writes the log to standard output: {}\n", e.what()));
  }
}

}  // namespace

void encolar_salida(std::string_view linea) {
  auto& c = cola();
  bool despertar = false;
  bool perdida = false;
  {
    std::unique_lock cerrojo(c.mutex);
    if (c.escritor == Escritor::SinIniciar) iniciar_escritor(c);
    if (c.escritor != Escritor::Activo) return;
    auto cabe = [&] { return c.pendiente.empty() || c.pendiente.size() + linea.size() <= TOPE_COLA_SALIDA; };
    if (!cabe() && !c.atascada) {
      // The writer takes the whole queue at each write, so a reader that
      // keeps up makes room within one write: large records in a row are
      // no sign of a slow reader.
      c.prisa = true;
      c.hay_lineas.notify_one();
      if (!c.escritas.wait_for(cerrojo, ESPERA_LECTOR, cabe)) c.atascada = true;
    }
    if (!cabe()) {
      perdida = !c.perdida_avisada;
      c.perdida_avisada = true;
    } else {
      const size_t antes = c.pendiente.size();
      c.pendiente.append(linea);
      c.encolados += linea.size();
      // Asleep, or gathering a batch that has just become full.
      despertar = c.escritor_duerme || (antes < TAMANO_LOTE && c.pendiente.size() >= TAMANO_LOTE);
      c.escritor_duerme = false;
    }
  }
  if (despertar) c.hay_lineas.notify_one();
  if (perdida) {
    avisar("standard output is not keeping up with the log: records that do not fit in its queue are left out of "
           "it; the log file keeps every one\n");
  }
}

bool vaciar_salida(std::chrono::milliseconds plazo) {
  auto& c = cola();
  std::unique_lock cerrojo(c.mutex);
  if (c.escritor != Escritor::Activo) return true;
  const uint64_t meta = c.encolados;
  if (c.hechos >= meta) return true;
  c.prisa = true;
  c.hay_lineas.notify_one();
  return c.escritas.wait_for(cerrojo, plazo, [&] { return c.hechos >= meta; });
}

}  // namespace tolvenar::registro

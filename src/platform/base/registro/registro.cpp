#include "platform/base/registro/registro.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/base/registro/archivo.h"
#include "platform/base/registro/salida.h"
#include "platform/base/registro/sistema.h"

namespace tolvenar::registro {
namespace {

// An observer is called after the lock is released; `en_curso` counts the
// calls under way, so that a removal can wait for them to end.
struct EntradaObservador {
  Observador funcion;
  std::atomic<int> en_curso{0};
};

struct Estado {
  std::mutex mutex;  // one record at a time in the file: lines never interleave there
  std::atomic<int> nivel{static_cast<int>(Nivel::Info)};
  std::optional<ArchivoRegistro> archivo;
  std::function<std::time_t()> reloj;      // an installed seam's, when it brings its own
  std::atomic<bool> reloj_propio{false};  // `reloj` is set: read it under the lock
  std::map<int, std::shared_ptr<EntradaObservador>> observadores;
  int siguiente = 1;
};

Estado& estado() {
  static auto* e = new Estado;  // outlives static destruction: tasks may log at exit
  return *e;
}

void escribir_en_error(std::string_view datos) {
  // Nowhere left to report a failing standard stream.
  (void)escribir_flujo(Flujo::Error, datos.data(), datos.size());
}

void avisar(const std::vector<std::string>& avisos) {
  for (const auto& aviso : avisos) escribir_en_error(aviso + "\n");
}

[[nodiscard]] std::expected<void, std::string> validar(const Ajustes& ajustes) {
  if (ajustes.archivo.nombre_base.empty()) return std::unexpected(std::string("invalid log settings: no file name"));
  // Rotation keeps `conservados` - 1 before moving the live file: zero has no meaning.
  if (ajustes.archivo.conservados == 0) {
    return std::unexpected(std::string("invalid log settings: at least one rotated file must be kept"));
  }
  return {};
}

std::time_t ahora(Estado& e) {
  if (!e.reloj_propio.load(std::memory_order_acquire)) return std::time(nullptr);
  std::lock_guard cerrojo(e.mutex);
  return e.reloj ? e.reloj() : std::time(nullptr);
}

// "[YYYY-MM-DD][HH:MM:SS]" of the last second this thread stamped:
// localtime_r takes a process-wide lock and costs more than the rest of a
// record, and most records share their second with the one before.
struct SelloDelSegundo {
  bool valido = false;
  std::time_t segundo = 0;
  size_t largo = 0;
  char texto[64];
};

std::string_view sello(std::time_t cuando) {
  thread_local SelloDelSegundo s;
  if (!s.valido || s.segundo != cuando) {
    const std::tm local = hora_local(cuando);
    auto fin = fmt::format_to_n(s.texto, sizeof s.texto, "[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}]",
                                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                                local.tm_sec);
    s.largo = std::min(fin.size, sizeof s.texto);
    s.segundo = cuando;
    s.valido = true;
  }
  return {s.texto, s.largo};
}

// The pieces copied into a buffer sized once: this runs for every record.
void formatear_en(fmt::memory_buffer& linea, Nivel nivel, std::string_view objetivo, std::string_view mensaje,
                  std::time_t cuando) {
  const std::string_view piezas[] = {sello(cuando), "[", nombre_nivel(nivel), "][", objetivo, "] ", mensaje, "\n"};
  size_t largo = 0;
  for (auto p : piezas) largo += p.size();
  linea.resize(largo);
  char* destino = linea.data();
  for (auto p : piezas) {
    std::memcpy(destino, p.data(), p.size());
    destino += p.size();
  }
}

// The observers this thread is calling now, innermost last.
thread_local std::vector<const EntradaObservador*> llamadas_de_este_hilo;

void llamar(EntradaObservador& obs, Nivel nivel, std::string_view objetivo, std::string_view mensaje) {
  llamadas_de_este_hilo.push_back(&obs);
  obs.funcion(nivel, objetivo, mensaje);
  llamadas_de_este_hilo.pop_back();
  obs.en_curso.fetch_sub(1);
  obs.en_curso.notify_all();
}

std::expected<void, std::string> instalar_con(const Ajustes& ajustes, Sistema sistema, bool reloj_real) {
  if (auto valido = validar(ajustes); !valido) return valido;
  auto so = std::make_shared<const Sistema>(std::move(sistema));
  auto& e = estado();
  std::vector<std::string> avisos;
  {
    std::lock_guard cerrojo(e.mutex);
    auto archivo = abrir_archivo(ajustes.archivo, so);
    if (!archivo) return std::unexpected(std::move(archivo.error()));
    if (e.archivo) cerrar_archivo(*e.archivo);
    e.archivo = std::move(*archivo);
    e.nivel = static_cast<int>(ajustes.nivel);
    e.reloj = reloj_real ? nullptr : so->reloj;
    e.reloj_propio.store(!reloj_real, std::memory_order_release);
    // A start rotation or pruning that fails costs disk space, not records:
    // the facility starts anyway.
    avisos = preparar_archivo(*e.archivo);
  }
  avisar(avisos);
  return {};
}

}  // namespace

std::string_view nombre_nivel(Nivel nivel) {
  switch (nivel) {
    case Nivel::Error:
      return "ERROR";
    case Nivel::Warn:
      return "WARN";
    case Nivel::Info:
      return "INFO";
    case Nivel::Debug:
      return "DEBUG";
    case Nivel::Trace:
      return "TRACE";
  }
  return "INFO";
}

std::string formatear_linea(Nivel nivel, std::string_view objetivo, std::string_view mensaje, std::time_t cuando) {
  fmt::memory_buffer linea;
  formatear_en(linea, nivel, objetivo, mensaje, cuando);
  return fmt::to_string(linea);
}

bool activo(Nivel nivel) {
  return static_cast<int>(nivel) <= estado().nivel.load(std::memory_order_relaxed);
}

// The line is formatted before the lock and copied to standard output after
// it: the lock covers only what keeps the file whole and in order.
void escribir(Nivel nivel, std::string_view objetivo, std::string_view mensaje) {
  if (!activo(nivel)) return;
  auto& e = estado();
  fmt::memory_buffer linea;
  formatear_en(linea, nivel, objetivo, mensaje, ahora(e));
  const std::string_view texto(linea.data(), linea.size());
  Informe informe;
  std::vector<std::shared_ptr<EntradaObservador>> observadores;
  {
    std::lock_guard cerrojo(e.mutex);
    if (e.archivo) informe = escribir_en_archivo(*e.archivo, texto);
    for (const auto& [id, obs] : e.observadores) {
      obs->en_curso.fetch_add(1);
      observadores.push_back(obs);
    }
  }
  // Outside the lock: an observer may log, or take a lock of its own that
  // another thread holds while it logs.
  for (const auto& obs : observadores) llamar(*obs, nivel, objetivo, mensaje);
  encolar_salida(texto);
  avisar(informe.avisos);
  if (informe.registro_perdido) escribir_en_error(texto);
}

int observar(Observador observador) {
  auto& e = estado();
  std::lock_guard cerrojo(e.mutex);
  int id = e.siguiente++;
  auto entrada = std::make_shared<EntradaObservador>();
  entrada->funcion = std::move(observador);
  e.observadores.emplace(id, std::move(entrada));
  return id;
}

void dejar_de_observar(int id) {
  auto& e = estado();
  std::shared_ptr<EntradaObservador> quitada;
  {
    std::lock_guard cerrojo(e.mutex);
    auto it = e.observadores.find(id);
    if (it == e.observadores.end()) return;
    quitada = std::move(it->second);
    e.observadores.erase(it);
  }
  // Once this returns the observer is never called again, so what it
  // captured may go. Its own calls on this thread (a removal from inside it)
  // are not waited for: they end after this does.
  int propias = 0;
  for (const auto* entrada : llamadas_de_este_hilo)
    if (entrada == quitada.get()) ++propias;
  for (int n = quitada->en_curso.load(); n > propias; n = quitada->en_curso.load()) quitada->en_curso.wait(n);
}

std::expected<void, std::string> instalar(const Ajustes& ajustes) { return instalar_con(ajustes, sistema_real(), true); }

std::expected<void, std::string> instalar(const Ajustes& ajustes, Sistema sistema) {
  return instalar_con(ajustes, std::move(sistema), false);
}

void quitar_archivo() {
  auto& e = estado();
  std::lock_guard cerrojo(e.mutex);
  if (e.archivo) cerrar_archivo(*e.archivo);
  e.archivo.reset();
  e.reloj_propio.store(false, std::memory_order_release);
  e.reloj = nullptr;
}

}  // namespace tolvenar::registro

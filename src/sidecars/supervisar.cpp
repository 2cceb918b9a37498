#include "sidecars/supervisar.h"

#include <algorithm>
#include <atomic>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "common/log.h"
#include "platform/base/texto/texto.h"
#include "sidecars/iniciar.h"

namespace tolvenar {
namespace {

constexpr std::string_view REEMPLAZO = "\xEF\xBF\xBD";  // U+FFFD

// Each maximal invalid subpart becomes one U+FFFD, the replacement that
// Unicode recommends: "\xE2\x82" (a cut-off sequence) is one, "\xC0\xAF"
// (never valid) is two.
std::string decodificar_utf8(std::string_view b) {
  std::string salida;
  salida.reserve(b.size());
  size_t i = 0;
  while (i < b.size()) {
    const auto s = texto::leer_utf8(b, i);
    if (s.valida) salida.append(b.substr(i, s.largo));
    else salida.append(REEMPLAZO);
    i += s.largo;
  }
  return salida;
}

bool es_espacio_blanco(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Drops trailing White_Space from valid UTF-8; leading blanks stay.
void recortar_final(std::string& texto) {
  while (!texto.empty()) {
    size_t inicio = texto.size() - 1;
    while (inicio > 0 && (static_cast<unsigned char>(texto[inicio]) & 0xC0) == 0x80) --inicio;
    if (!es_espacio_blanco(texto::leer_utf8(texto, inicio).punto)) return;
    texto.erase(inicio);
  }
}

std::string texto_codigo(std::optional<int32_t> codigo) {
  return codigo ? fmt::format("Some({})", *codigo) : std::string("None");
}

bool cerrando(const shell::App& app) {
  // Without the flag the program counts itself as stopping: nothing restarts.
  auto bandera = app.estado<BanderaCierre>();
  return !bandera || bandera->activa.load();
}

bool permitir_segun_historial(const shell::App& app, std::string_view nombre, const TiemposSupervision& tiempos) {
  auto historial = app.estado<HistorialCaidas>();
  if (!historial) return false;
  return historial->caidas.con([&](auto& caidas) {
    auto& lista = caidas[nombre];
    return permitir_reinicio(lista, std::chrono::steady_clock::now(), tiempos.ventana_caidas, tiempos.max_caidas);
  });
}

// Steps after the child's end. No lock is held across the pause or the new
// start: each state is locked for its own short piece of work.
runtime::Tarea<void> tras_terminar(shell::App app, std::string_view nombre, uint32_t pid,
                                   std::optional<int32_t> codigo, TiemposSupervision tiempos) {
  if (auto lista = app.estado<ListaSidecars>()) lista->lista.con([&](auto& v) { quitar_sidecar_por_pid(v, pid); });
  // Read after the removal, so a stop waiting for an empty list sees every
  // ended child leave it.
  if (cerrando(app)) {
    log::info("Proceso {} (pid {}) terminó: Tolvenar se está cerrando.", nombre, pid);
    co_return;
  }
  log::error("El proceso {} (pid {}) terminó solo (código {}).", nombre, pid, texto_codigo(codigo));
  if (!permitir_segun_historial(app, nombre, tiempos)) {
    log::error("El proceso {} se cayó {} veces en {} s: no se reinicia más. Cerrá y volvé a abrir Tolvenar.", nombre,
               tiempos.max_caidas, tiempos.ventana_caidas.count());
    co_return;
  }
  log::info("Se vuelve a iniciar el proceso {}.", nombre);
  co_await runtime::dormir(tiempos.espera_reinicio);
  // A stop that began during the pause cancels the restart, silently.
  if (cerrando(app)) co_return;
  // A failed start has logged why; it is not tried again.
  (void)iniciar_sidecar(app, nombre, tiempos);
}

}  // namespace

bool permitir_reinicio(std::vector<Instante>& caidas, Instante ahora, std::chrono::seconds ventana, size_t maximo) {
  std::erase_if(caidas, [&](Instante t) { return std::chrono::duration_cast<std::chrono::seconds>(ahora - t) >= ventana; });
  if (caidas.size() >= maximo) return false;
  caidas.push_back(ahora);
  return true;
}

void quitar_sidecar_por_pid(std::vector<ProcesoSidecar>& lista, uint32_t pid) {
  std::erase_if(lista, [&](const ProcesoSidecar& p) { return p.pid == pid; });
}

std::string texto_de_linea(std::string_view bytes) {
  auto texto = decodificar_utf8(bytes);
  recortar_final(texto);
  return texto;
}

runtime::Tarea<void> supervisar_sidecar(shell::App app, std::shared_ptr<procesos::CanalEventos> eventos,
                                        std::string_view nombre, uint32_t pid, TiemposSupervision tiempos) {
  for (;;) {
    auto [error, evento] = co_await eventos->async_receive(runtime::como_tupla);
    // A channel closed without a termination: the record stays listed.
    if (error) co_return;
    if (auto* linea = std::get_if<procesos::LineaSalida>(&evento)) {
      log::info("[{}] {}", nombre, texto_de_linea(linea->bytes));
    } else if (auto* linea_error = std::get_if<procesos::LineaError>(&evento)) {
      log::info("[{}] {}", nombre, texto_de_linea(linea_error->bytes));
    } else if (auto* fin = std::get_if<procesos::Terminado>(&evento)) {
      co_await tras_terminar(std::move(app), nombre, pid, fin->codigo, tiempos);
      co_return;
    }
    // A failed wait is dropped unlogged; the channel closes right after.
  }
}

}  // namespace tolvenar

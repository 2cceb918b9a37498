#include "platform/shell/qt/facilidades/actualizador.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "manifest/scripts.h"
#include "platform/actualizador/actualizador.h"
#include "platform/actualizador/descarga.h"
#include "platform/shell/ajustes_actualizador.h"
#include "platform/shell/qt/canal.h"
#include "platform/shell/qt/ventanas.h"

namespace tolvenar::shell {
namespace {

using Json = nlohmann::ordered_json;
using Bytes = std::vector<unsigned char>;

std::string a_json(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

constexpr char PAGINA_IDA[] = "the page that asked for it has gone";

// Clears its flag on every way out of the task that took it.
class Turno {
 public:
  explicit Turno(std::atomic<bool>& bandera) : bandera_(&bandera), tomado_(!bandera.exchange(true)) {}
  Turno(Turno&& o) noexcept : bandera_(o.bandera_), tomado_(std::exchange(o.tomado_, false)) {}
  Turno(const Turno&) = delete;
  ~Turno() {
    if (tomado_) bandera_->store(false);
  }
  [[nodiscard]] bool tomado() const { return tomado_; }

 private:
  std::atomic<bool>* bandera_;
  bool tomado_;
};

// Runs `trabajo` on the event loop when the page that asked is still there.
template <class F>
Resultado en_la_pagina(const App& app, const DuenoRecurso& d, F trabajo) {
  return en_hilo_principal([&]() -> Resultado {
    auto& n = shell_qt(app);
    auto r = recursos_qt(n);
    if (!r || !(r->tabla.vigente(d)) || !ventana_qt(n, d.ventana))
      return std::unexpected(std::string(PAGINA_IDA));
    return trabajo(n, *r);
  });
}

// ---- check -----------------------------------------------------------------

// `turno` is held, never read: the coroutine frame keeps it until the task
// ends, and its destructor frees the flag on every way out.
runtime::Tarea<Resultado> chequear(App app, DuenoRecurso d, [[maybe_unused]] Turno turno) {
  auto configuracion = configuracion_actualizador(app);
  if (!configuracion) co_return std::unexpected(configuracion.error());
  auto construido =
      actualizador::ConstructorActualizador(**configuracion).tiempo_limite(LIMITE_CHEQUEO_PAGINA).construir();
  if (!construido) co_return std::unexpected(construido.error());
  auto hallada = construido->chequear();  // blocks this worker for at most the limit
  if (!hallada) co_return std::unexpected(hallada.error());
  if (!*hallada) co_return "null";
  auto a = std::move(**hallada);
  co_return en_la_pagina(app, d, [&](ShellQt&, RecursosQt& r) -> Resultado {
    Json respuesta{{"rid", 0}, {"currentVersion", a.version_actual}, {"version", a.version_nueva},
                   {"notes", a.notas ? Json(*a.notas) : Json(nullptr)}};
    auto rid = r.tabla.agregar(d, ClaseRecurso::Actualizacion, std::make_shared<ActualizacionPagina>(ActualizacionPagina{a}));
    if (!rid) return std::unexpected(rid.error());
    respuesta["rid"] = *rid;
    return a_json(respuesta);
  });
}

// ---- download --------------------------------------------------------------

// Progress reaches the page coalesced: the download's thread only adds up,
// and at most one report waits on the event loop at any time.
struct Avance {
  Avance(App a, DuenoRecurso d, std::optional<std::uint64_t> c) : app(std::move(a)), dueno(std::move(d)), callback(c) {}
  App app;
  DuenoRecurso dueno;
  std::optional<std::uint64_t> callback;
  std::atomic<std::uint64_t> recibido{0};   // in the attempt in course: what the stall watch sees
  std::atomic<std::uint64_t> acumulado{0};  // not yet told to the page
  std::atomic<bool> pendiente{false};
  std::atomic<bool> empezada{false};
};

void avisar(const App& app, const DuenoRecurso& d, std::uint64_t callback, std::string json) {
  al_hilo_principal([app, d, callback, json = std::move(json)] {
    auto& n = shell_qt(app);
    auto r = recursos_qt(n);
    auto* v = ventana_qt(n, d.ventana);
    if (r && v && r->tabla.vigente(d)) llamar_callback(*v, callback, json, d.marco);
  });
}

void al_fragmento(const std::shared_ptr<Avance>& a, std::uint64_t largo, std::optional<std::uint64_t> total) {
  if (!a->callback) return;
  if (!a->empezada.exchange(true))
    avisar(a->app, a->dueno, *a->callback,
           a_json(Json{{"event", "Started"}, {"data", {{"contentLength", total ? Json(*total) : Json(nullptr)}}}}));
  a->recibido += largo;
  a->acumulado += largo;
  if (a->pendiente.exchange(true)) return;
  al_hilo_principal([a] {
    a->pendiente.store(false);
    auto n = a->acumulado.exchange(0);
    if (n == 0) return;
    auto json = a_json(Json{{"event", "Progress"}, {"data", {{"chunkLength", n}}}});
    auto& nq = shell_qt(a->app);
    auto r = recursos_qt(nq);
    auto* v = ventana_qt(nq, a->dueno.ventana);
    if (r && v && r->tabla.vigente(a->dueno)) llamar_callback(*v, *a->callback, json, a->dueno.marco);
  });
}

// A new attempt starts from nothing: the page hears "Started" again, and
// the bytes of the dropped attempt that it has not been told of yet are
// never told.
void al_empezar_intento(const std::shared_ptr<Avance>& a) {
  a->recibido.store(0);
  a->acumulado.store(0);
  a->empezada.store(false);
}

bool pagina_sigue(const App& app, const DuenoRecurso& d) {
  return en_la_pagina(app, d, [](ShellQt&, RecursosQt&) -> Resultado { return ""; }).has_value();
}

// The stall watch and its attempts, in force unless a test set shorter ones.
actualizador::TiemposDescarga tiempos_descarga(const App& app) {
  if (auto tiempos = app.estado<actualizador::TiemposDescarga>()) return *tiempos;
  return {};
}

// The verified bytes, by the program's one download road: the stall watch
// and its attempts. The download has no time-out of its own, but it is
// dropped, and its connection with it, once the page that asked is gone.
runtime::Tarea<std::expected<Bytes, std::string>> bajar(App app, DuenoRecurso d, actualizador::Actualizacion a,
                                                       std::optional<std::uint64_t> callback) {
  auto configuracion = configuracion_actualizador(app);
  if (!configuracion) co_return std::unexpected(configuracion.error());
  auto tiempos = tiempos_descarga(app);
  auto avance = std::make_shared<Avance>(app, d, callback);
  actualizador::LlamadasIntento llamadas;
  llamadas.al_empezar = [avance](std::uint8_t) { al_empezar_intento(avance); };
  llamadas.al_recibir_fragmento = [avance](std::uint64_t l, std::optional<std::uint64_t> t) {
    al_fragmento(avance, l, t);
  };
  llamadas.al_terminar_descarga = [avance] {
    if (avance->callback) avisar(avance->app, avance->dueno, *avance->callback, a_json(Json{{"event", "Finished"}}));
  };
  llamadas.recibidos = [avance] { return avance->recibido.load(); };
  llamadas.motivo_para_abandonar = [app, d]() -> std::optional<std::string> {
    if (pagina_sigue(app, d)) return std::nullopt;
    return std::string(PAGINA_IDA);
  };
  auto fin = co_await actualizador::descargar_con_reintentos(**configuracion, a, tiempos, std::move(llamadas));
  if (!fin) co_return std::unexpected(fmt::format(
      "the download received no data for {} s in {} attempts in a row",
      std::chrono::duration_cast<std::chrono::seconds>(tiempos.sin_avance).count(), unsigned{tiempos.intentos}));
  co_return std::move(*fin);
}

runtime::Tarea<Resultado> descargar(App app, DuenoRecurso d, actualizador::Actualizacion a,
                                   std::optional<std::uint64_t> callback, [[maybe_unused]] Turno turno) {
  auto bytes = co_await bajar(app, d, a, callback);
  if (!bytes) co_return std::unexpected(bytes.error());
  auto largo = bytes->size();
  auto guardado = std::make_shared<DescargaPagina>(DescargaPagina{std::move(a), std::move(*bytes)});
  co_return en_la_pagina(app, d, [&](ShellQt&, RecursosQt& r) -> Resultado {
    auto rid = r.tabla.agregar(d, ClaseRecurso::Descarga, guardado);
    if (!rid) return std::unexpected(rid.error());
    return a_json(Json{{"rid", *rid}, {"length", largo}});
  });
}

// The program's one install road: it stops the companions first, holds the
// one installation turn of the process, and starts them again when the
// installer cannot start. A shell without it installs nothing.
runtime::Tarea<Resultado> instalar(App app, InstalacionPagina camino, actualizador::Actualizacion a, Bytes bytes) {
  if (!camino) co_return std::unexpected(std::string("this program installs no update from a page"));
  auto hecho = co_await camino(app, std::move(a), std::move(bytes));
  if (!hecho) co_return std::unexpected(hecho.error());
  co_return "null";
}

runtime::Tarea<Resultado> descargar_e_instalar(App app, DuenoRecurso d, actualizador::Actualizacion a,
                                              std::optional<std::uint64_t> callback, InstalacionPagina camino,
                                              Turno bajando) {
  auto bytes = co_await bajar(app, d, a, callback);
  if (!bytes) co_return std::unexpected(bytes.error());
  { Turno suelto = std::move(bajando); }  // the bytes are in; another download may start
  co_return co_await instalar(app, std::move(camino), std::move(a), std::move(*bytes));
}

// ---- commands --------------------------------------------------------------

// Checks the window and the arguments on the event loop, then hands the
// call to a task.
using Arranque = std::function<std::expected<runtime::Tarea<Resultado>, std::string>(Llamada&)>;

ComandoUnidad asincrono(Arranque arranque) {
  return [arranque = std::move(arranque)](ShellQt& n, Invocacion& inv) {
    auto l = preparar_llamada(n, inv);
    if (!l) return;
    auto tarea = arranque(*l);
    if (!tarea) {
      inv.respuesta.rechazar(nombrar_comando(std::move(tarea.error()), inv.comando));
      return;
    }
    responder_asincrono(inv, std::move(*tarea));
  };
}

std::expected<actualizador::Actualizacion, std::string> actualizacion_de(Llamada& l) {
  auto id = campo_id(l.args, "rid");
  if (!id) return std::unexpected(id.error());
  auto a = recurso_como<ActualizacionPagina>(l, *id, {ClaseRecurso::Actualizacion});
  if (!a) return std::unexpected(a.error());
  return (*a)->actualizacion;
}

std::expected<void, std::string> sin_descarga_guardada(Llamada& l) {
  auto guardadas = l.r.tabla.de_clase(l.dueno, ClaseRecurso::Descarga);
  if (!guardadas.empty())
    return std::unexpected(fmt::format("this page already holds a downloaded update (resource {}); close it first",
                                       guardadas.front()->id));
  return {};
}

}  // namespace

std::map<std::string, ComandoUnidad, std::less<>> comandos_actualizador(std::shared_ptr<ActualizadorPagina> e) {
  std::map<std::string, ComandoUnidad, std::less<>> c;
  c["check"] = asincrono([e](Llamada& l) -> std::expected<runtime::Tarea<Resultado>, std::string> {
    Turno turno(e->chequeando);
    if (!turno.tomado()) return std::unexpected(std::string("an update check is already running"));
    return chequear(l.n.app(), l.dueno, std::move(turno));
  });
  c["download"] = asincrono([e](Llamada& l) -> std::expected<runtime::Tarea<Resultado>, std::string> {
    auto a = actualizacion_de(l);
    if (!a) return std::unexpected(a.error());
    auto callback = campo_id_opcional(l.args, "onEvent");
    if (!callback) return std::unexpected(callback.error());
    if (auto ok = sin_descarga_guardada(l); !ok) return std::unexpected(ok.error());
    Turno turno(e->descargando);
    if (!turno.tomado()) return std::unexpected(std::string("an update download is already running"));
    return descargar(l.n.app(), l.dueno, std::move(*a), *callback, std::move(turno));
  });
  c["install"] = asincrono([e](Llamada& l) -> std::expected<runtime::Tarea<Resultado>, std::string> {
    auto id = campo_id(l.args, "rid");
    if (!id) return std::unexpected(id.error());
    auto d = recurso_como<DescargaPagina>(l, *id, {ClaseRecurso::Descarga});
    if (!d) return std::unexpected(d.error());
    // A copy: the page keeps its bytes for another try when the install fails.
    return instalar(l.n.app(), e->instalar, (*d)->actualizacion, (*d)->bytes);
  });
  c["download_and_install"] = asincrono([e](Llamada& l) -> std::expected<runtime::Tarea<Resultado>, std::string> {
    auto a = actualizacion_de(l);
    if (!a) return std::unexpected(a.error());
    auto callback = campo_id_opcional(l.args, "onEvent");
    if (!callback) return std::unexpected(callback.error());
    Turno bajando(e->descargando);
    if (!bajando.tomado()) return std::unexpected(std::string("an update download is already running"));
    return descargar_e_instalar(l.n.app(), l.dueno, std::move(*a), *callback, e->instalar, std::move(bajando));
  });
  return c;
}

std::expected<Unidad, std::string> facilidad_actualizador(ShellQt&, const Facilidad& f) {
  auto e = std::make_shared<ActualizadorPagina>();
  e->instalar = f.instalar_actualizacion;
  Unidad u;
  u.nombre = f.nombre;
  u.script = script_pagina(ScriptPagina::Updater);
  u.comandos = comandos_actualizador(e);
  u.estado = e;
  return u;
}

}  // namespace tolvenar::shell

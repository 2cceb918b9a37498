// The download of an installer: one GET on a thread of its own, the progress
// callbacks on that thread, the signature check at the end, and the result
// handed to whoever awaits it on the runtime; then the watch over one
// attempt and the retries of the attempts that stalled.

#include "platform/actualizador/descarga.h"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/this_coro.hpp>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "platform/actualizador/http.h"
#include "platform/actualizador/memoria.h"
#include "platform/actualizador/resumen_firma.h"
#include "platform/actualizador/resumen_paralelo.h"
#include "platform/base/texto/texto.h"

namespace tolvenar::actualizador {

using Bytes = std::vector<unsigned char>;
using Resultado = std::expected<Bytes, std::string>;

namespace {
constexpr std::string_view TEXTO_SIN_MEMORIA = "there is not enough memory to hold the update package";
}  // namespace

struct Descarga::Estado {
  explicit Estado(asio::any_io_executor ejecutor) : aviso(std::move(ejecutor)) {}

  AlRecibirFragmento al_recibir_fragmento;
  AlTerminarDescarga al_terminar_descarga;
  // Held around every callback and around the drop of the handle, so that no
  // callback runs once the handle is gone: a chunk of an abandoned attempt
  // must never count towards the next one.
  std::mutex mutex_llamadas;
  std::atomic<bool> abandonada{false};

  std::mutex mutex_resultado;
  std::optional<Resultado> resultado;
  bool entregado = false;
  // Built before the transfer starts: when the memory is gone, the failure
  // still has a text to travel with.
  std::string sin_memoria{TEXTO_SIN_MEMORIA};

  // Closed once `resultado` holds the answer: a close reaches every waiter,
  // present and future, and carries no value that a lost race could drop.
  // Nothing is ever sent; the bool is there because Asio 1.22 cannot build a
  // channel whose signature holds the error code alone.
  runtime::Canal<bool> aviso;
};

namespace {

using Estado = Descarga::Estado;

// What the download thread alone touches during the transfer.
struct Transferencia {
  std::shared_ptr<Estado> estado;
  CURL* curl = nullptr;
  std::optional<uint64_t> total;
  // Why the transfer was cut from our side: curl then only says that a
  // callback refused.
  std::optional<std::string> fallo;
  // What a callback threw: curl is C, so it is kept here and the transfer
  // stops instead of unwinding through curl.
  std::exception_ptr excepcion;
  uint64_t limite = MAX_PAQUETE;
  std::function<void(Bytes&, size_t)> reservar_bufer;
  Bytes bytes;
  ResumenFirma resumen;
  // Declared last: it reads `bytes` and writes `resumen`, so it must end first.
  std::unique_ptr<ResumidorParalelo> paralelo;
};

constexpr std::string_view FALLO_SIN_HTTPS =
    "the update package URL is not an https:// URL, and the package is only downloaded over HTTPS";

[[nodiscard]] std::string fallo_por_estado(long codigo) {
  return fmt::format("Download request failed with status: {}", http::estado_con_frase(codigo));
}

[[nodiscard]] std::string fallo_por_tamano(uint64_t limite) {
  return fmt::format("the update package is larger than the limit of {} bytes", limite);
}

// Throws what the allocation throws; only the callbacks' guard catches it.
void reservar(Transferencia& t, size_t largo) {
  if (largo <= t.bytes.capacity()) return;
  if (t.reservar_bufer) {
    t.reservar_bufer(t.bytes, largo);
  } else {
    t.bytes.reserve(largo);
  }
  anunciar_llenado(t.bytes.data() + t.bytes.size(), t.bytes.capacity() - t.bytes.size());
}

// Runs a callback's body for curl, which is C: no exception may unwind
// through it. What the body throws is kept for the end of the transfer, and
// `al_fallar` tells curl to stop.
template <class F>
[[nodiscard]] auto sin_excepciones(Transferencia& t, decltype(std::declval<F&>()()) al_fallar, F&& cuerpo) noexcept {
  try {
    return cuerpo();
  } catch (...) {
    t.excepcion = std::current_exception();
    return al_fallar;
  }
}

// The failure's text; allocating it may throw in turn.
[[nodiscard]] std::string texto_de_excepcion(const std::exception_ptr& excepcion) {
  try {
    std::rethrow_exception(excepcion);
  } catch (const std::bad_alloc&) {
    return std::string(TEXTO_SIN_MEMORIA);
  } catch (const std::exception& e) {
    return fmt::format("the download failed: {}", e.what());
  } catch (...) {
    return "the download failed for an unknown reason";
  }
}

[[nodiscard]] long estado_actual(CURL* curl) {
  long codigo = 0;
  (void)curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &codigo);  // 0 until a status line arrived
  return codigo;
}

// The end of a successful response's headers: a length past the limit is
// refused before any byte of the body, and a length within it sizes the
// buffer once, so the body never moves while it grows.
[[nodiscard]] bool al_fin_de_encabezados(Transferencia& t) {
  if (!http::es_exito(estado_actual(t.curl)) || !t.total) return true;
  if (*t.total > t.limite) {
    t.fallo = fallo_por_tamano(t.limite);
    return false;
  }
  reservar(t, static_cast<size_t>(*t.total));
  if (t.resumen.activo && *t.total > 0 && t.bytes.empty() && !t.paralelo) {
    t.paralelo = resumir_en_paralelo(t.resumen, t.bytes.data());
  }
  return true;
}

// Runs on the download thread for every header line, redirects included.
size_t al_encabezado(char* datos, size_t, size_t largo, void* usuario) noexcept {
  auto* t = static_cast<Transferencia*>(usuario);
  return sin_excepciones(*t, size_t{0}, [&]() -> size_t {
    std::string_view linea(datos, largo);
    constexpr std::string_view LARGO = "content-length:";
    if (linea.starts_with("HTTP/")) {
      t->total.reset();  // a new response begins; the length of a redirect is not this one's
    } else if (texto::empieza_sin_mayusculas(linea, LARGO)) {
      t->total = http::largo_contenido(linea.substr(LARGO.size()));
    } else if (linea == "\r\n" || linea == "\n") {
      if (!al_fin_de_encabezados(*t)) return 0;
    }
    return largo;
  });
}

// One copy of the chunk, in bulk, into a buffer that grows geometrically
// when no length was announced. The chunk fits within the limit.
void guardar(Transferencia& t, const char* datos, size_t largo) {
  const size_t antes = t.bytes.size();
  if (t.bytes.capacity() < antes + largo) {
    // More than announced: the buffer moves, so the hash goes on here.
    if (t.paralelo) t.paralelo->terminar();
    t.paralelo.reset();
    reservar(t, std::min(std::max(antes + largo, antes * 2), static_cast<size_t>(t.limite)));
  }
  t.bytes.resize(antes + largo);
  std::memcpy(t.bytes.data() + antes, datos, largo);
  if (t.paralelo) {
    t.paralelo->avanzar(t.bytes.size());
  } else {
    sumar_al_resumen(t.resumen, t.bytes.data() + antes, largo);
  }
}

// Runs on the download thread for every chunk of the body. A chunk that
// would take the package past the limit is refused before it is reported,
// so the progress never counts a byte that was not kept.
size_t al_recibir(char* datos, size_t, size_t largo, void* usuario) noexcept {
  auto* t = static_cast<Transferencia*>(usuario);
  return sin_excepciones(*t, size_t{CURL_WRITEFUNC_ERROR}, [&]() -> size_t {
    if (long codigo = estado_actual(t->curl); !http::es_exito(codigo)) {
      t->fallo = fallo_por_estado(codigo);
      return CURL_WRITEFUNC_ERROR;
    }
    if (largo > t->limite - t->bytes.size()) {
      t->fallo = fallo_por_tamano(t->limite);
      return CURL_WRITEFUNC_ERROR;
    }
    {
      std::lock_guard candado(t->estado->mutex_llamadas);
      if (t->estado->abandonada) return CURL_WRITEFUNC_ERROR;
      if (t->estado->al_recibir_fragmento) t->estado->al_recibir_fragmento(largo, t->total);
    }
    guardar(*t, datos, largo);
    return largo;
  });
}

// curl calls it at least once a second, also while no byte arrives, so a
// dropped handle ends even a stalled transfer and closes its connection.
int al_progresar(void* usuario, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
  return static_cast<Transferencia*>(usuario)->estado->abandonada ? 1 : 0;
}

void publicar(Estado& estado, Resultado resultado) {
  {
    std::lock_guard candado(estado.mutex_resultado);
    estado.resultado = std::move(resultado);
  }
  estado.aviso.close();
}

// The download thread's last word when something threw: its text, or, when
// not even that can be built, the one made before the transfer began.
void publicar_fallo(Estado& estado, const std::exception_ptr& excepcion) noexcept {
  try {
    publicar(estado, std::unexpected(texto_de_excepcion(excepcion)));
    return;
  } catch (...) {
    // Out of memory for the text: the prepared one needs none.
  }
  try {
    publicar(estado, std::unexpected(std::move(estado.sin_memoria)));
  } catch (...) {
    // Nothing left to tell; the waiter's watch still ends the attempt.
  }
}

// curl's default of 16 KiB costs a callback, a lock and a hash call per
// 16 KiB; the curl tool reads 100 KiB at a time.
constexpr long BUFER_RECEPCION = 256 * 1024;

[[nodiscard]] bool configurar_llamadas(CURL* curl, Transferencia& t) {
  return curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, al_encabezado) == CURLE_OK &&
         curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t) == CURLE_OK &&
         curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, al_recibir) == CURLE_OK &&
         curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t) == CURLE_OK &&
         curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, al_progresar) == CURLE_OK &&
         curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t) == CURLE_OK &&
         curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
         curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, BUFER_RECEPCION) == CURLE_OK;
}

// The end of the body: the program hears of it before the signature is checked.
[[nodiscard]] Resultado concluir(Transferencia& t, const http::Peticion& peticion, CURLcode codigo,
                                 const std::string& clave, const std::string& firma) {
  if (t.excepcion) return std::unexpected(texto_de_excepcion(t.excepcion));
  if (t.fallo) return std::unexpected(*t.fallo);
  if (codigo != CURLE_OK) return std::unexpected(http::texto_error(peticion, codigo));
  if (long estado = http::codigo_estado(peticion); !http::es_exito(estado)) {
    return std::unexpected(fallo_por_estado(estado));  // a failure with an empty body
  }
  {
    std::lock_guard candado(t.estado->mutex_llamadas);
    if (t.estado->abandonada) return std::unexpected(std::string("the download was abandoned"));
    if (t.estado->al_terminar_descarga) t.estado->al_terminar_descarga();
  }
  if (t.paralelo) t.paralelo->terminar();
  if (auto v = verificar_firma_con_resumen(clave, firma, t.bytes, t.resumen); !v) return std::unexpected(v.error());
  return std::move(t.bytes);
}

std::atomic<size_t> hilos_vivos{0};

// What the download thread needs besides its request.
struct Encargo {
  std::string clave;
  std::string firma;
  uint64_t limite = MAX_PAQUETE;
  std::function<void(Bytes&, size_t)> reservar_bufer;
};

void transferir_y_publicar(const std::shared_ptr<Estado>& estado, http::Peticion& peticion, Encargo& encargo) {
  Transferencia t{.estado = estado,
                  .curl = peticion.curl.get(),
                  .total = std::nullopt,
                  .fallo = std::nullopt,
                  .excepcion = nullptr,
                  .limite = encargo.limite,
                  .reservar_bufer = std::move(encargo.reservar_bufer),
                  .bytes = {},
                  .resumen = iniciar_resumen(encargo.firma),
                  .paralelo = nullptr};
  if (!configurar_llamadas(t.curl, t)) {
    publicar(*estado, std::unexpected(std::string("cannot set up the HTTP request")));
    return;
  }
  CURLcode codigo = curl_easy_perform(t.curl);
  auto resultado = concluir(t, peticion, codigo, encargo.clave, encargo.firma);
  // The connection closes here, before anyone hears the answer.
  peticion.curl.reset();
  publicar(*estado, std::move(resultado));
}

// The download thread. Nothing it throws may end it: a detached thread
// that ends by an exception ends the whole program.
void transferir(std::shared_ptr<Estado> estado, http::Peticion peticion, Encargo encargo) noexcept {
  struct Cuenta {
    ~Cuenta() { hilos_vivos.fetch_sub(1); }
  } cuenta;
  try {
    transferir_y_publicar(estado, peticion, encargo);
  } catch (...) {
    peticion.curl.reset();
    publicar_fallo(*estado, std::current_exception());
  }
}

[[nodiscard]] std::vector<std::string> encabezados_descarga(const Actualizacion& actualizacion) {
  std::vector<std::string> encabezados;
  bool con_accept = false;
  for (const auto& [nombre, valor] : actualizacion.encabezados) {
    con_accept = con_accept || (nombre.size() == 6 && texto::empieza_sin_mayusculas(nombre, "accept"));
    encabezados.push_back(fmt::format("{}: {}", nombre, valor));
  }
  if (!con_accept) encabezados.emplace_back("Accept: application/octet-stream");
  return encabezados;
}

void abandonar(Estado* estado) {
  if (!estado) return;
  std::lock_guard candado(estado->mutex_llamadas);
  estado->abandonada = true;
}

}  // namespace

size_t descargas_en_marcha() { return hilos_vivos.load(); }

Descarga descargar_con_progreso(const Configuracion& configuracion, const Actualizacion& actualizacion,
                                AlRecibirFragmento al_recibir_fragmento, AlTerminarDescarga al_terminar_descarga) {
  auto estado = std::make_shared<Estado>(runtime::ejecutor());
  estado->al_recibir_fragmento = std::move(al_recibir_fragmento);
  estado->al_terminar_descarga = std::move(al_terminar_descarga);
  // The signature proves the bytes, not the way they came: in the clear,
  // anyone on the way reads which version is fetched and can swap the
  // bytes so that every update fails. The program has no permission for
  // insecure transport.
  if (!http::es_https(actualizacion.url_descarga)) {
    publicar(*estado, std::unexpected(std::string(FALLO_SIN_HTTPS)));
    return Descarga(estado);
  }
  http::OpcionesPeticion opciones{actualizacion.url_descarga,
                                  encabezados_descarga(actualizacion),
                                  http::agente_propio(configuracion.version_actual),
                                  std::nullopt,
                                  actualizacion.gancho ? actualizacion.gancho(AjustesCliente{}) : AjustesCliente{},
                                  configuracion.ca_adicional,
                                  true};
  auto peticion = http::preparar(opciones);
  if (!peticion) {
    publicar(*estado, std::unexpected(peticion.error()));
    return Descarga(estado);
  }
  hilos_vivos.fetch_add(1);
  try {
    std::thread(transferir, estado, std::move(*peticion),
                Encargo{configuracion.clave_publica, actualizacion.firma, configuracion.max_paquete,
                        configuracion.reservar_bufer})
        .detach();
  } catch (const std::exception& e) {
    hilos_vivos.fetch_sub(1);
    publicar(*estado, std::unexpected(fmt::format("cannot start the download thread: {}", e.what())));
  }
  return Descarga(estado);
}

Descarga::Descarga(std::shared_ptr<Estado> estado) : estado_(std::move(estado)) {}

Descarga::Descarga(Descarga&& otra) noexcept : estado_(std::move(otra.estado_)) {}

Descarga& Descarga::operator=(Descarga&& otra) noexcept {
  if (this != &otra) {
    abandonar(estado_.get());
    estado_ = std::move(otra.estado_);
  }
  return *this;
}

Descarga::~Descarga() { abandonar(estado_.get()); }

namespace {

[[nodiscard]] std::optional<Resultado> tomar(Estado& estado) {
  std::lock_guard candado(estado.mutex_resultado);
  if (!estado.resultado) return std::nullopt;
  if (estado.entregado) return Resultado(std::unexpected(std::string("the download's result was already taken")));
  estado.entregado = true;
  return std::move(estado.resultado);
}

}  // namespace

runtime::Tarea<std::optional<Resultado>> Descarga::esperar(std::chrono::steady_clock::time_point hasta) {
  using namespace asio::experimental::awaitable_operators;
  std::shared_ptr<Estado> estado = estado_;  // the handle may be dropped while this waits
  if (!estado) co_return Resultado(std::unexpected(std::string("the download handle is empty")));
  if (auto r = tomar(*estado)) co_return r;
  asio::steady_timer reloj(co_await asio::this_coro::executor, hasta);
  (void)co_await (estado->aviso.async_receive(runtime::como_tupla) || reloj.async_wait(runtime::como_tupla));
  // Whichever finished first, the state decides: a download that ended as
  // the deadline fell due is still answered.
  co_return tomar(*estado);
}

namespace {

using Reloj = std::chrono::steady_clock;

// One attempt, bound to the caller's callbacks. The download is dropped with
// this frame: a stalled attempt's request and connection end before the
// next attempt begins.
runtime::Tarea<FinIntento> intentar(const Configuracion& configuracion, const Actualizacion& actualizacion,
                                    const LlamadasIntento& llamadas, const TiemposDescarga& tiempos) {
  auto descarga =
      descargar_con_progreso(configuracion, actualizacion, llamadas.al_recibir_fragmento, llamadas.al_terminar_descarga);
  co_return co_await vigilar(descarga, llamadas.recibidos, tiempos, llamadas.motivo_para_abandonar);
}

}  // namespace

// Counts ticks in a row that saw the same byte count. The download is polled
// before each deadline is looked at, so one that ends on a tick wins.
runtime::Tarea<FinIntento> vigilar(Descarga& descarga, const BytesRecibidos& recibidos,
                                   const TiemposDescarga& tiempos, const MotivoParaAbandonar& motivo_para_abandonar) {
  uint64_t ultimo = recibidos();
  std::chrono::milliseconds sin_avance{0};
  auto limite = Reloj::now() + tiempos.tick;
  for (;;) {
    auto fin = co_await descarga.esperar(limite);
    if (fin) co_return std::move(*fin);
    if (motivo_para_abandonar) {
      if (auto motivo = motivo_para_abandonar()) co_return Resultado(std::unexpected(std::move(*motivo)));
    }
    uint64_t ahora = recibidos();
    if (ahora != ultimo) {
      ultimo = ahora;
      sin_avance = std::chrono::milliseconds(0);
    } else {
      sin_avance += tiempos.tick;
      if (sin_avance >= tiempos.sin_avance) co_return std::nullopt;
    }
    limite = Reloj::now() + tiempos.tick;
  }
}

runtime::Tarea<FinIntento> descargar_con_reintentos(const Configuracion& configuracion,
                                                    const Actualizacion& actualizacion,
                                                    const TiemposDescarga& tiempos, LlamadasIntento llamadas) {
  for (unsigned n = 1; n <= tiempos.intentos; ++n) {
    auto intento = static_cast<uint8_t>(n);
    if (llamadas.al_empezar) llamadas.al_empezar(intento);
    auto fin = co_await intentar(configuracion, actualizacion, llamadas, tiempos);
    if (fin) co_return fin;
    if (llamadas.al_estancarse) llamadas.al_estancarse(intento);
  }
  co_return std::nullopt;
}

}  // namespace tolvenar::actualizador

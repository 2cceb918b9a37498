// The update check: the builder, and one GET of the release manifest per
// configured endpoint until one answers.

#include "platform/actualizador/actualizador.h"

#include <exception>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "platform/actualizador/http.h"
#include "platform/actualizador/publicacion.h"
#include "platform/actualizador/plataforma.h"
#include "platform/base/version/version_semantica.h"
#include "platform/base/registro/registro.h"
#include "platform/base/texto/texto.h"

namespace tolvenar::actualizador {

// Built once by construir and then only read. Every copy of Actualizador shares it through a
// pointer to const, and chequear passes it down to each request.
struct Actualizador::Estado {
  Configuracion configuracion;
  std::vector<std::string> urls;  // the endpoints with their placeholders filled in
  version::VersionSemantica version_actual;
  std::optional<std::chrono::milliseconds> limite;
  GanchoCliente gancho;
};

namespace {

// One request's state, filled by both curl callbacks through the pointer set as WRITEDATA and
// HEADERDATA. It lives on pedir's stack for the length of curl_easy_perform.
struct Respuesta {
  CURL* curl = nullptr;
  long estado = 0;
  std::string cuerpo;
  // Of the response whose headers are arriving: its Content-Length, and
  // whether it names a Location.
  std::optional<uint64_t> anunciado;
  bool con_ubicacion = false;
  bool excedido = false;
  std::exception_ptr excepcion;  // what a callback threw; curl is C and must not see it
};

[[nodiscard]] std::string fallo_por_tamano() {
  return fmt::format("the update manifest is larger than the limit of {} bytes", MAX_PUBLICACION);
}

// A 3xx answer with a Location is followed: curl reads its body and hands
// it to nobody. The limit is the manifest's, so it holds only for the answer
// whose body is kept.
[[nodiscard]] bool se_sigue(const Respuesta& r) {
  long codigo = 0;
  (void)curl_easy_getinfo(r.curl, CURLINFO_RESPONSE_CODE, &codigo);  // the status line has arrived
  return codigo >= 300 && codigo < 400 && r.con_ubicacion;
}

// Refuses the announced length of the manifest before its body arrives.
size_t leer_encabezado(char* datos, size_t, size_t largo, void* destino) noexcept {
  auto* r = static_cast<Respuesta*>(destino);
  std::string_view linea(datos, largo);
  constexpr std::string_view LARGO = "content-length:";
  // A status line starts a new response, for example after a followed redirect, so the length and
  // Location seen for the previous one are forgotten.
  if (linea.starts_with("HTTP/")) {
    r->anunciado.reset();
    r->con_ubicacion = false;
  } else if (texto::empieza_sin_mayusculas(linea, LARGO)) {
    r->anunciado = http::largo_contenido(linea.substr(LARGO.size()));
  } else if (texto::empieza_sin_mayusculas(linea, "location:")) {
    r->con_ubicacion = true;
  } else if ((linea == "\r\n" || linea == "\n") && r->anunciado > MAX_PUBLICACION && !se_sigue(*r)) {
    r->excedido = true;
    return 0;
  }
  return largo;
}

size_t juntar_cuerpo(char* datos, size_t, size_t largo, void* destino) noexcept {
  auto* r = static_cast<Respuesta*>(destino);
  // Written as a subtraction so the sum cannot overflow, and since the body never exceeds
  // MAX_PUBLICACION it cannot underflow. With 1048000 bytes kept, a chunk of 1000 exceeds the 576
  // left and is refused.
  if (largo > MAX_PUBLICACION - r->cuerpo.size()) {
    r->excedido = true;
    return CURL_WRITEFUNC_ERROR;
  }
  try {
    r->cuerpo.append(datos, largo);
  } catch (...) {
    r->excepcion = std::current_exception();
    return CURL_WRITEFUNC_ERROR;
  }
  return largo;
}

[[nodiscard]] AjustesCliente ajustes_de(const GanchoCliente& gancho) {
  // The hook sees default settings on each call, so no change carries over from one request to the
  // next.
  return gancho ? gancho(AjustesCliente{}) : AjustesCliente{};
}

[[nodiscard]] std::expected<Respuesta, std::string> pedir(const Actualizador::Estado& e, const std::string& url) {
  http::OpcionesPeticion opciones{url,
                                  {"Accept: application/json"},
                                  http::agente_propio(e.configuracion.version_actual),
                                  e.limite,
                                  ajustes_de(e.gancho),
                                  e.configuracion.ca_adicional};
  auto peticion = http::preparar(opciones);
  if (!peticion) return std::unexpected(peticion.error());
  CURL* curl = peticion->curl.get();
  Respuesta r{.curl = curl, .estado = 0, .cuerpo = {}, .anunciado = std::nullopt, .con_ubicacion = false,
              .excedido = false, .excepcion = nullptr};
  // The announced length is refused before the body; the bytes themselves
  // are counted too, for a body sent without a length or past it.
  if (curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, juntar_cuerpo) != CURLE_OK ||
      curl_easy_setopt(curl, CURLOPT_WRITEDATA, &r) != CURLE_OK ||
      curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, leer_encabezado) != CURLE_OK ||
      curl_easy_setopt(curl, CURLOPT_HEADERDATA, &r) != CURLE_OK) {
    return std::unexpected(std::string("cannot set up the HTTP request"));
  }
  auto c = curl_easy_perform(curl);
  // Checked in this order because a refusing callback makes curl report only that a callback
  // refused, which would hide the real cause.
  if (r.excepcion) return std::unexpected(std::string("there is not enough memory to read the update manifest"));
  if (r.excedido) return std::unexpected(fallo_por_tamano());
  if (c != CURLE_OK) return std::unexpected(http::texto_error(*peticion, c));
  r.estado = http::codigo_estado(*peticion);
  return r;
}

void registrar_error(std::string_view mensaje) {
  registro::escribir(registro::Nivel::Error, http::OBJETIVO_REGISTRO, mensaje);
}

using Resultado = std::expected<std::optional<Actualizacion>, std::string>;

// One endpoint's answer; a failure sends the check on to the next endpoint.
[[nodiscard]] Resultado chequear_endpoint(const Actualizador::Estado& e,
                                                                      const std::string& url) {
  registro::escribir(registro::Nivel::Debug, http::OBJETIVO_REGISTRO, fmt::format("checking for updates at {}", url));
  auto respuesta = pedir(e, url);
  if (!respuesta) {
    auto texto = fmt::format("failed to check for updates: {}", respuesta.error());
    registrar_error(texto);
    return std::unexpected(texto);
  }
  // 204 means no update. It counts as an answer, so chequear stops at this endpoint without using
  // a body.
  if (respuesta->estado == 204) return Resultado(std::nullopt);
  if (!http::es_exito(respuesta->estado)) {
    registrar_error("update endpoint did not respond with a successful status code");
    return std::unexpected(fmt::format("update endpoint did not respond with a successful status code ({})",
                                       http::estado_con_frase(respuesta->estado)));
  }
  auto publicacion = interpretar_publicacion(respuesta->cuerpo, plataforma_actual());
  if (!publicacion) {
    auto texto = fmt::format("failed to deserialize update response: {}", publicacion.error());
    registrar_error(texto);
    return std::unexpected(texto);
  }
  // Only a strictly greater manifest version is an update. An equal or older one answers with
  // nothing, like a 204.
  if (version::comparar_versiones(publicacion->version_semantica, e.version_actual) <= 0) return Resultado(std::nullopt);
  // The update carries the configured running version text, no extra headers, and the check's
  // hook, so the download uses the same client settings.
  return Resultado(Actualizacion{e.configuracion.version_actual, std::move(publicacion->version),
                                 std::move(publicacion->notas), std::move(publicacion->url),
                                 std::move(publicacion->firma), {}, e.gancho});
}

}  // namespace

ConstructorActualizador::ConstructorActualizador(Configuracion configuracion)
    : configuracion_(std::move(configuracion)) {}

ConstructorActualizador& ConstructorActualizador::tiempo_limite(std::chrono::milliseconds limite) {
  limite_ = limite;
  return *this;
}

ConstructorActualizador& ConstructorActualizador::gancho(GanchoCliente gancho) {
  gancho_ = std::move(gancho);
  return *this;
}

std::expected<Actualizador, std::string> ConstructorActualizador::construir() const {
  // An empty list would leave chequear nothing to try, so it is refused here.
  if (configuracion_.endpoints.empty()) return std::unexpected(std::string("no update endpoint is configured"));
  auto actual = version::analizar_version(configuracion_.version_actual);
  if (!actual) return std::unexpected(fmt::format("the running version: {}", actual.error()));
  auto estado = std::make_shared<Actualizador::Estado>();
  for (const auto& endpoint : configuracion_.endpoints) {
    // Each endpoint is filled in and then parsed by curl only as a check. The filled-in string,
    // not curl's form of it, is what is stored and later requested.
    auto url = sustituir_marcadores(endpoint, configuracion_.version_actual, plataforma_actual());
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> analizada(curl_url(), &curl_url_cleanup);
    if (!analizada || curl_url_set(analizada.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
      return std::unexpected(fmt::format("invalid update endpoint: {}", endpoint));
    }
    estado->urls.push_back(std::move(url));
  }
  // construir is const and copies the builder's fields, so the builder can build again and each
  // Actualizador holds its own state.
  estado->configuracion = configuracion_;
  estado->version_actual = std::move(*actual);
  estado->limite = limite_;
  estado->gancho = gancho_;
  return Actualizador(std::move(estado));
}

Actualizador::Actualizador(std::shared_ptr<const Estado> estado) : estado_(std::move(estado)) {}

// The first endpoint whose check does not fail decides, whether it found an update or not. A
// failure moves on to the next URL.
std::expected<std::optional<Actualizacion>, std::string> Actualizador::chequear() const {
  std::string ultimo_error;
  for (const auto& url : estado_->urls) {
    auto r = chequear_endpoint(*estado_, url);
    if (r) return r;
    ultimo_error = std::move(r.error());
  }
  // construir refuses an empty endpoint list, so at least one check ran and this is the last one's
  // error text.
  return std::unexpected(ultimo_error);
}

}  // namespace tolvenar::actualizador

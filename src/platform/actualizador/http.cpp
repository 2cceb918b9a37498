#include "platform/actualizador/http.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "platform/base/texto/texto.h"

namespace tolvenar::actualizador::http {
namespace {

[[nodiscard]] bool iniciar_curl() {
  // curl_global_init is not safe to race with other threads' first handles.
  static std::once_flag una_vez;
  static CURLcode resultado = CURLE_OK;
  std::call_once(una_vez, [] { resultado = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return resultado == CURLE_OK;
}

[[nodiscard]] std::expected<std::string, std::string> leer_archivo(const std::filesystem::path& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  if (!f) return std::unexpected(fmt::format("cannot open {}", ruta.string()));
  std::string contenido((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (f.bad()) return std::unexpected(fmt::format("cannot read {}", ruta.string()));
  return contenido;
}

// With OpenSSL, CURLOPT_CAINFO replaces the default bundle instead of adding
// to it, so the extra certificates travel in a blob together with the
// system's own bundle: the system store keeps deciding for every other CA.
[[nodiscard]] std::expected<void, std::string> sumar_ca(CURL* curl, const std::filesystem::path& extra) {
  auto propios = leer_archivo(extra);
  if (!propios) return std::unexpected(fmt::format("cannot load the extra CA certificates: {}", propios.error()));
  std::string paquete;
  char* del_sistema = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_CAINFO, &del_sistema) == CURLE_OK && del_sistema) {
    // A system without a bundle file still has the CA folder curl keeps using.
    if (auto sistema = leer_archivo(del_sistema)) paquete = std::move(*sistema);
  }
  paquete += "\n";
  paquete += *propios;
  curl_blob blob{paquete.data(), paquete.size(), CURL_BLOB_COPY};
  if (auto c = curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob); c != CURLE_OK) {
    return std::unexpected(fmt::format("cannot use the extra CA certificates: {}", curl_easy_strerror(c)));
  }
  return {};
}

// The local address decides the family too: a socket bound to an IPv4
// address can only reach IPv4 peers, so names resolve to those alone.
[[nodiscard]] CURLcode fijar_direccion_local(CURL* curl, const std::string& direccion) {
  unsigned char tmp[16];
  long familia = CURL_IPRESOLVE_WHATEVER;
  if (::inet_pton(AF_INET, direccion.c_str(), tmp) == 1) familia = CURL_IPRESOLVE_V4;
  if (::inet_pton(AF_INET6, direccion.c_str(), tmp) == 1) familia = CURL_IPRESOLVE_V6;
  if (auto c = curl_easy_setopt(curl, CURLOPT_IPRESOLVE, familia); c != CURLE_OK) return c;
  // "host!" keeps curl from first looking for a network interface of that name.
  return curl_easy_setopt(curl, CURLOPT_INTERFACE, ("host!" + direccion).c_str());
}

[[nodiscard]] CURLcode fijar_basicas(Peticion& p, const OpcionesPeticion& o) {
  CURL* c = p.curl.get();
  CURLcode r = CURLE_OK;
  auto fijar = [&](CURLoption opcion, auto valor) {
    if (r == CURLE_OK) r = curl_easy_setopt(c, opcion, valor);
  };
  fijar(CURLOPT_ERRORBUFFER, p.detalle_error->data());
  fijar(CURLOPT_URL, o.url.c_str());
  // Worker threads must never see SIGALRM from the resolver's time-out.
  fijar(CURLOPT_NOSIGNAL, 1L);
  fijar(CURLOPT_PROTOCOLS_STR, o.solo_https ? "https" : "http,https");
  fijar(CURLOPT_REDIR_PROTOCOLS_STR, o.solo_https ? "https" : protocolos_de_redireccion(o.url));
  fijar(CURLOPT_FOLLOWLOCATION, 1L);
  fijar(CURLOPT_MAXREDIRS, 10L);
  fijar(CURLOPT_USERAGENT, o.agente.c_str());
  fijar(CURLOPT_HTTPHEADER, p.encabezados.get());
  if (o.limite) fijar(CURLOPT_TIMEOUT_MS, static_cast<long>(o.limite->count()));
  if (r == CURLE_OK && o.ajustes.direccion_local) r = fijar_direccion_local(c, *o.ajustes.direccion_local);
  return r;
}

}  // namespace

bool es_https(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> analizada(curl_url(), &curl_url_cleanup);
  if (!analizada || curl_url_set(analizada.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  char* esquema = nullptr;
  if (curl_url_get(analizada.get(), CURLUPART_SCHEME, &esquema, 0) != CURLUE_OK || !esquema) return false;
  bool seguro = std::string_view(esquema) == "https";  // curl answers the scheme in lower case
  curl_free(esquema);
  return seguro;
}

const char* protocolos_de_redireccion(std::string_view url) {
  constexpr std::string_view SEGURO = "https://";
  bool seguro = texto::empieza_sin_mayusculas(url, SEGURO);
  // A request that began encrypted must not end in the clear: the manifest
  // names the package and its signature, and the notes reach the page.
  return seguro ? "https" : "http,https";
}

std::expected<Peticion, std::string> preparar(const OpcionesPeticion& opciones) {
  if (!iniciar_curl()) return std::unexpected(std::string("cannot initialise the HTTP client"));
  Peticion p{std::unique_ptr<CURL, LiberarCurl>(curl_easy_init()), nullptr,
             std::make_unique<std::array<char, CURL_ERROR_SIZE>>()};
  if (!p.curl) return std::unexpected(std::string("cannot create an HTTP request"));
  (*p.detalle_error)[0] = '\0';
  for (const auto& e : opciones.encabezados) {
    curl_slist* nueva = curl_slist_append(p.encabezados.get(), e.c_str());
    if (!nueva) return std::unexpected(std::string("cannot add a request header: out of memory"));
    (void)p.encabezados.release();  // `nueva` is the same list, grown
    p.encabezados.reset(nueva);
  }
  if (auto c = fijar_basicas(p, opciones); c != CURLE_OK) {
    return std::unexpected(fmt::format("cannot set up the HTTP request: {}", texto_error(p, c)));
  }
  if (opciones.ca_adicional) {
    if (auto r = sumar_ca(p.curl.get(), *opciones.ca_adicional); !r) return std::unexpected(r.error());
  }
  return p;
}

std::string texto_error(const Peticion& peticion, CURLcode codigo) {
  std::string_view detalle = peticion.detalle_error ? peticion.detalle_error->data() : "";
  while (!detalle.empty() && (detalle.back() == '\n' || detalle.back() == ' ')) detalle.remove_suffix(1);
  if (detalle.empty()) return curl_easy_strerror(codigo);
  return fmt::format("{}: {}", curl_easy_strerror(codigo), detalle);
}

long codigo_estado(const Peticion& peticion) {
  long codigo = 0;
  if (curl_easy_getinfo(peticion.curl.get(), CURLINFO_RESPONSE_CODE, &codigo) != CURLE_OK) return 0;
  return codigo;
}

std::optional<uint64_t> largo_contenido(std::string_view valor) {
  auto blanco = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!valor.empty() && blanco(valor.front())) valor.remove_prefix(1);
  while (!valor.empty() && blanco(valor.back())) valor.remove_suffix(1);
  if (valor.empty()) return std::nullopt;
  for (char c : valor) {
    if (c < '0' || c > '9') return std::nullopt;  // from_chars alone would take "12abc" or "+1"
  }
  uint64_t n = 0;
  auto [fin, error] = std::from_chars(valor.data(), valor.data() + valor.size(), n);
  if (error != std::errc() || fin != valor.data() + valor.size()) return std::nullopt;
  return n;
}

std::string agente_propio(std::string_view version) { return fmt::format("tolvenar-updater/{}", version); }

}  // namespace tolvenar::actualizador::http

#pragma once
// The updater's HTTP client on top of libcurl: one easy handle per request,
// set up the same way for the check and the download. Only the updater's own
// files include this header.

#include <curl/curl.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/actualizador/actualizacion.h"

namespace tolvenar::actualizador::http {

inline constexpr std::string_view OBJETIVO_REGISTRO = "actualizador";

struct OpcionesPeticion {
  std::string url;
  std::vector<std::string> encabezados;  // "Name: value"
  std::string agente;                    // User-Agent
  std::optional<std::chrono::milliseconds> limite;  // the whole request; none when empty
  AjustesCliente ajustes;
  std::optional<std::filesystem::path> ca_adicional;
  bool solo_https = false;  // no request, first or redirected, in the clear
};

struct LiberarCurl {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct LiberarLista {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// A configured handle with what it points to: curl keeps pointers to the
// header list and to the error buffer until the handle is cleaned up.
struct Peticion {
  std::unique_ptr<CURL, LiberarCurl> curl;
  std::unique_ptr<curl_slist, LiberarLista> encabezados;
  std::unique_ptr<std::array<char, CURL_ERROR_SIZE>> detalle_error;
};

// Follows up to ten redirects; one that starts on HTTPS may only lead to HTTPS.
[[nodiscard]] std::expected<Peticion, std::string> preparar(const OpcionesPeticion& opciones);

// Whether `url` is a URL whose scheme, in any case, is https.
[[nodiscard]] bool es_https(const std::string& url);

// The schemes a redirect of `url` may lead to, in curl's form.
[[nodiscard]] const char* protocolos_de_redireccion(std::string_view url);

// curl's text for `codigo`, with the handle's detail when it has one.
[[nodiscard]] std::string texto_error(const Peticion& peticion, CURLcode codigo);

[[nodiscard]] long codigo_estado(const Peticion& peticion);

// "404 Not Found": the code and its standard reason phrase. HTTP/2 sends no
// phrase at all and servers may send any, so the phrase comes from our table.
[[nodiscard]] std::string estado_con_frase(long codigo);

[[nodiscard]] constexpr bool es_exito(long codigo) { return codigo >= 200 && codigo < 300; }

// A Content-Length value when it is a valid unsigned decimal number.
[[nodiscard]] std::optional<uint64_t> largo_contenido(std::string_view valor);

// The updater's own User-Agent text.
[[nodiscard]] std::string agente_propio(std::string_view version);

}  // namespace tolvenar::actualizador::http

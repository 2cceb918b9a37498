/*
 * Fills the placeholders of the release endpoint's URL and reads the manifest's JSON into a
 * Publicacion. `interpretar_publicacion` parses the body with nlohmann::json, then reads version,
 * notes, pub_date, and at last url and signature through `leer_paquete`, stopping at the first
 * error. A null field counts as absent for both the required and the optional readers. Dates are
 * checked by a hand-written positional parser that also rejects days the calendar does not have.
 */
#include "platform/actualizador/publicacion.h"

#include <curl/curl.h>

#include <exception>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tolvenar::actualizador {
namespace {

using nlohmann::json;

void reemplazar_todo(std::string& texto, std::string_view buscado, std::string_view puesto) {
  // The search resumes after the inserted text, so a value that contains the placeholder is not
  // replaced again. "a{{x}}b{{x}}" with "1" gives "a1b{{x}}" first, then the search from index 2
  // finds the second one.
  for (size_t pos = texto.find(buscado); pos != std::string::npos; pos = texto.find(buscado, pos + puesto.size())) {
    texto.replace(pos, buscado.size(), puesto);
  }
}

// Reads exactly `cuantos` ASCII digits starting at `desde`, so "2025" gives 2025. It fails when
// they run past the end or a non-digit appears, and `valor` may then hold a partial number.
[[nodiscard]] bool digitos(std::string_view s, size_t desde, size_t cuantos, int& valor) {
  if (desde + cuantos > s.size()) return false;
  valor = 0;
  for (size_t i = desde; i < desde + cuantos; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    valor = valor * 10 + (s[i] - '0');
  }
  return true;
}

[[nodiscard]] int dias_del_mes(int anio, int mes) {
  static constexpr int DIAS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool bisiesto = (anio % 4 == 0 && anio % 100 != 0) || anio % 400 == 0;
  // Precondition: `mes` is 1 to 12, since it indexes DIAS. Gregorian rule: 1900 gives 28 for
  // February, 2000 gives 29.
  return mes == 2 && bisiesto ? 29 : DIAS[mes - 1];
}

// "Z" or "+hh:mm"/"-hh:mm", and nothing after it.
[[nodiscard]] bool es_desfase(std::string_view s) {
  if (s == "Z" || s == "z") return true;
  int h = 0, m = 0;
  // "+05:30" passes, while "+24:00" and "+05:60" fail.
  return s.size() == 6 && (s[0] == '+' || s[0] == '-') && digitos(s, 1, 2, h) && s[3] == ':' &&
         digitos(s, 4, 2, m) && h <= 23 && m <= 59;
}

[[nodiscard]] bool es_url_absoluta(const std::string& texto) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  // With no flags, curl accepts only a URL that carries a scheme, so a relative path is rejected.
  // A failed curl_url() allocation also gives false.
  return url && curl_url_set(url.get(), CURLUPART_URL, texto.c_str(), 0) == CURLUE_OK;
}

[[nodiscard]] std::expected<std::string, std::string> texto_requerido(const json& objeto, const char* clave) {
  auto it = objeto.find(clave);
  // A null value is reported as missing, the same as an absent key.
  if (it == objeto.end() || it->is_null()) return std::unexpected(fmt::format("missing field `{}`", clave));
  if (!it->is_string()) return std::unexpected(fmt::format("`{}` is not a string", clave));
  return it->get<std::string>();
}

[[nodiscard]] std::expected<std::optional<std::string>, std::string> texto_opcional(const json& objeto,
                                                                                  const char* clave) {
  auto it = objeto.find(clave);
  // Absent or null gives an empty optional, but a value of another type is still an error.
  if (it == objeto.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return std::unexpected(fmt::format("`{}` is not a string", clave));
  return std::optional<std::string>(it->get<std::string>());
}

// Takes "url" and "signature" from the platform's entry of "platforms" when
// the manifest has that object, else from the manifest itself.
[[nodiscard]] std::expected<void, std::string> leer_paquete(const json& raiz, const Plataforma& plataforma,
                                                           Publicacion& m) {
  const json* origen = &raiz;
  if (auto plataformas = raiz.find("platforms"); plataformas != raiz.end()) {
    if (!plataformas->is_object()) return std::unexpected(std::string("`platforms` is not an object"));
    origen = nullptr;
    // Keys are tried in preference order. A present key that is not an object ends the search with
    // an error instead of falling through to the next key.
    for (auto clave : plataforma.claves) {
      auto entrada = plataformas->find(std::string(clave));
      if (entrada == plataformas->end()) continue;
      if (!entrada->is_object()) return std::unexpected(fmt::format("the `{}` entry is not an object", clave));
      origen = &*entrada;
      break;
    }
    if (!origen) {
      return std::unexpected(fmt::format("the platform {} (or {}) was not found in the response `platforms` object",
                                         plataforma.claves[0], plataforma.claves[1]));
    }
  }
  auto url = texto_requerido(*origen, "url");
  if (!url) return std::unexpected(url.error());
  // The url is validated before the signature is read, so a bad url is reported even when the
  // signature is also missing.
  if (!es_url_absoluta(*url)) return std::unexpected(fmt::format("`url` is not a valid URL: {}", *url));
  auto firma = texto_requerido(*origen, "signature");
  if (!firma) return std::unexpected(firma.error());
  m.url = std::move(*url);
  m.firma = std::move(*firma);
  return {};
}

[[nodiscard]] std::expected<json, std::string> analizar_json(std::string_view cuerpo) {
  try {
    return json::parse(cuerpo);
  } catch (const std::exception& e) {
    // Parse failures come back as text; no exception leaves this function.
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace

std::string sustituir_marcadores(std::string url, std::string_view version_actual, const Plataforma& plataforma) {
  const std::pair<std::string_view, std::string_view> marcadores[] = {
      {"current_version", version_actual},
      {"target", plataforma.objetivo},
      {"arch", plataforma.arquitectura},
      {"bundle_type", plataforma.tipo_paquete},
  };
  for (auto [nombre, valor] : marcadores) {
    reemplazar_todo(url, fmt::format("{{{{{}}}}}", nombre), valor);
    // Percent-encoding may write the hex digits in either case.
    reemplazar_todo(url, fmt::format("%7B%7B{}%7D%7D", nombre), valor);
    reemplazar_todo(url, fmt::format("%7b%7b{}%7d%7d", nombre), valor);
  }
  return url;
}

std::expected<Publicacion, std::string> interpretar_publicacion(std::string_view cuerpo, const Plataforma& plataforma) {
  auto raiz = analizar_json(cuerpo);
  if (!raiz) return std::unexpected(raiz.error());
  if (!raiz->is_object()) return std::unexpected(std::string("the response is not a JSON object"));
  Publicacion m;
  auto version = texto_requerido(*raiz, "version");
  if (!version) return std::unexpected(version.error());
  // Both forms are kept: the text as written and the parsed semantic version.
  auto semantica = version::analizar_version(*version);
  if (!semantica) return std::unexpected(fmt::format("`version`: {}", semantica.error()));
  m.version = std::move(*version);
  m.version_semantica = std::move(*semantica);
  auto notas = texto_opcional(*raiz, "notes");
  if (!notas) return std::unexpected(notas.error());
  m.notas = std::move(*notas);
  auto fecha = texto_opcional(*raiz, "pub_date");
  if (!fecha) return std::unexpected(fecha.error());
  // The date is checked only when the field is present.
  if (*fecha && !es_fecha_rfc3339(**fecha)) {
    return std::unexpected(fmt::format("`pub_date` is not an RFC 3339 date-time: {}", **fecha));
  }
  if (auto r = leer_paquete(*raiz, plataforma, m); !r) return std::unexpected(r.error());
  return m;
}

bool es_fecha_rfc3339(std::string_view s) {
  // 2025-03-01T18:04:09[.fraction](Z|+hh:mm|-hh:mm)
  // 0123456789012345678
  int anio = 0, mes = 0, dia = 0, hora = 0, minuto = 0, segundo = 0;
  // The size test guarantees indexes 0 to 19 exist: 19 characters of date and time plus at least
  // one for "Z". Index 19 is then read below without another bound check.
  if (!digitos(s, 0, 4, anio) || s.size() < 20 || s[4] != '-' || !digitos(s, 5, 2, mes) || s[7] != '-' ||
      !digitos(s, 8, 2, dia) || (s[10] != 'T' && s[10] != 't') || !digitos(s, 11, 2, hora) || s[13] != ':' ||
      !digitos(s, 14, 2, minuto) || s[16] != ':' || !digitos(s, 17, 2, segundo)) {
    return false;
  }
  // The month range is tested first so that `dias_del_mes` never indexes out of range. 2024-02-29
  // passes, 2023-02-29 fails.
  if (mes < 1 || mes > 12 || dia < 1 || dia > dias_del_mes(anio, mes)) return false;
  // 60 is a leap second.
  if (hora > 23 || minuto > 59 || segundo > 60) return false;
  size_t pos = 19;
  if (s[pos] == '.') {
    size_t inicio = ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    // A '.' with no digits after it is rejected.
    if (pos == inicio) return false;
  }
  // Whatever is left must be exactly an offset. "2025-03-01T18:04:09.5-03:00" leaves "-03:00".
  return es_desfase(s.substr(pos));
}

}  // namespace tolvenar::actualizador

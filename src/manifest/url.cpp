#include "manifest/url.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/base/texto/texto.h"

namespace tolvenar {
namespace {

bool es_alfa(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool es_digito(char c) { return c >= '0' && c <= '9'; }

int valor_hex(char c) {
  if (es_digito(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Leading and trailing controls and spaces are dropped, and tabs and line
// breaks anywhere, as a browser does before it reads an address.
std::string limpiar(std::string_view t) {
  while (!t.empty() && static_cast<unsigned char>(t.front()) <= 0x20) t.remove_prefix(1);
  while (!t.empty() && static_cast<unsigned char>(t.back()) <= 0x20) t.remove_suffix(1);
  std::string s;
  for (char c : t)
    if (c != '\t' && c != '\n' && c != '\r') s += c;
  return s;
}

std::expected<std::string_view, std::string> separar_esquema(std::string_view s, std::string& esquema) {
  size_t i = 0;
  if (s.empty() || !es_alfa(s[0])) return std::unexpected("the URL has no scheme");
  while (i < s.size() && (es_alfa(s[i]) || es_digito(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.')) ++i;
  if (i == s.size() || s[i] != ':') return std::unexpected("the URL has no scheme");
  esquema += texto::minusculas_ascii(s.substr(0, i));
  return s.substr(i + 1);
}

std::string decodificar_porcentaje(std::string_view t) {
  std::string s;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '%' && i + 2 < t.size() && valor_hex(t[i + 1]) >= 0 && valor_hex(t[i + 2]) >= 0) {
      s += static_cast<char>(valor_hex(t[i + 1]) * 16 + valor_hex(t[i + 2]));
      i += 2;
    } else {
      s += t[i];
    }
  }
  return s;
}

// One part of a numeric IPv4 form: decimal, "0x" hexadecimal or "0" octal.
std::optional<uint64_t> numero_ipv4(std::string_view parte) {
  if (parte.empty()) return std::nullopt;
  int base = 10;
  if (parte.size() >= 2 && parte[0] == '0' && (parte[1] == 'x' || parte[1] == 'X')) {
    base = 16;
    parte.remove_prefix(2);
  } else if (parte.size() > 1 && parte[0] == '0') {
    base = 8;
    parte.remove_prefix(1);
  }
  uint64_t valor = 0;
  for (char c : parte) {
    const int d = valor_hex(c);
    if (d < 0 || d >= base) return std::nullopt;
    // Anything past 2^32 fails later; the cap only keeps the sum from wrapping.
    valor = std::min<uint64_t>(valor * static_cast<uint64_t>(base) + static_cast<uint64_t>(d), uint64_t{1} << 40);
  }
  return valor;
}

std::vector<std::string_view> partes_ipv4(std::string_view host) {
  std::vector<std::string_view> partes;
  size_t inicio = 0;
  for (size_t punto; (punto = host.find('.', inicio)) != std::string_view::npos; inicio = punto + 1)
    partes.push_back(host.substr(inicio, punto - inicio));
  partes.push_back(host.substr(inicio));
  if (partes.size() > 1 && partes.back().empty()) partes.pop_back();
  return partes;
}

// A host whose last label is a number is an IPv4 address or nothing.
bool termina_en_numero(std::string_view host) {
  const std::string_view ultima = partes_ipv4(host).back();
  if (ultima.empty()) return false;
  bool digitos = true;
  for (char c : ultima) digitos = digitos && es_digito(c);
  return digitos || numero_ipv4(ultima).has_value();
}

std::expected<std::string, std::string> analizar_ipv4(std::string_view host) {
  const auto partes = partes_ipv4(host);
  if (partes.size() > 4) return std::unexpected("invalid IPv4 address");
  std::vector<uint64_t> numeros;
  for (auto parte : partes) {
    auto n = numero_ipv4(parte);
    if (!n) return std::unexpected("invalid IPv4 address");
    numeros.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numeros.size(); ++i)
    if (numeros[i] > 255) return std::unexpected("invalid IPv4 address");
  const uint64_t limite = uint64_t{1} << (8 * (5 - numeros.size()));
  if (numeros.back() >= limite) return std::unexpected("invalid IPv4 address");
  uint64_t direccion = numeros.back();
  for (size_t i = 0; i + 1 < numeros.size(); ++i) direccion += numeros[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", (direccion >> 24) & 0xFF, (direccion >> 16) & 0xFF, (direccion >> 8) & 0xFF,
                     direccion & 0xFF);
}

// The dotted IPv4 tail of an IPv6 address fills two pieces.
bool leer_ipv4_en_ipv6(std::string_view t, size_t& p, std::array<uint16_t, 8>& dir, size_t& pieza) {
  if (pieza > 6) return false;
  int vistos = 0;
  while (p < t.size()) {
    if (vistos > 0) {
      if (t[p] != '.' || vistos >= 4) return false;
      ++p;
    }
    if (p >= t.size() || !es_digito(t[p])) return false;
    int valor = -1;
    for (; p < t.size() && es_digito(t[p]); ++p) {
      if (valor == 0) return false;  // no leading zeros
      valor = (valor < 0 ? 0 : valor * 10) + (t[p] - '0');
      if (valor > 255) return false;
    }
    dir[pieza] = static_cast<uint16_t>(dir[pieza] * 0x100 + valor);
    if (++vistos % 2 == 0) ++pieza;
  }
  return vistos == 4;
}

std::optional<std::array<uint16_t, 8>> leer_ipv6(std::string_view t) {
  std::array<uint16_t, 8> dir{};
  size_t pieza = 0, p = 0;
  int comprimido = -1;
  if (t.starts_with(':')) {
    if (!t.starts_with("::")) return std::nullopt;
    p = 2;
    comprimido = static_cast<int>(++pieza);
  }
  while (p < t.size()) {
    if (pieza == 8) return std::nullopt;
    if (t[p] == ':') {
      if (comprimido != -1) return std::nullopt;
      ++p;
      comprimido = static_cast<int>(++pieza);
      continue;
    }
    unsigned valor = 0, largo = 0;
    for (; largo < 4 && p < t.size() && valor_hex(t[p]) >= 0; ++p, ++largo) {
      valor = valor * 16 + static_cast<unsigned>(valor_hex(t[p]));  // a digit: 0..15, checked above
    }
    if (p < t.size() && t[p] == '.') {
      p -= largo;
      if (largo == 0 || !leer_ipv4_en_ipv6(t, p, dir, pieza)) return std::nullopt;
      break;
    }
    if (p < t.size() && t[p] == ':') {
      if (++p == t.size()) return std::nullopt;
    } else if (p < t.size()) {
      return std::nullopt;
    }
    dir[pieza++] = static_cast<uint16_t>(valor);
  }
  if (comprimido != -1) {
    for (size_t cambios = pieza - static_cast<size_t>(comprimido), i = 7; i != 0 && cambios > 0; --i, --cambios)
      std::swap(dir[i], dir[static_cast<size_t>(comprimido) + cambios - 1]);
  } else if (pieza != 8) {
    return std::nullopt;
  }
  return dir;
}

// Lower-case hexadecimal pieces with the first longest run of two or more
// zero pieces written "::".
std::string escribir_ipv6(const std::array<uint16_t, 8>& dir) {
  size_t mejor = 8, mejor_largo = 1;
  for (size_t i = 0; i < 8;) {
    size_t j = i;
    while (j < 8 && dir[j] == 0) ++j;
    if (j - i > mejor_largo) {
      mejor = i;
      mejor_largo = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string s = "[";
  for (size_t i = 0; i < 8; ++i) {
    if (i == mejor) {
      s += i == 0 ? "::" : ":";
      i += mejor_largo - 1;
      continue;
    }
    s += fmt::format("{:x}", dir[i]);
    if (i != 7) s += ':';
  }
  return s + "]";
}

// Punycode (RFC 3492), the form an "xn--" label writes a name outside
// ASCII in. The decoded name is only checked, never used: such hosts stay in
// their ASCII form.
constexpr uint32_t PUNY_BASE = 36, PUNY_TMIN = 1, PUNY_TMAX = 26, PUNY_SKEW = 38, PUNY_DAMP = 700;
constexpr uint32_t PUNY_BIAS = 72, PUNY_N = 128, MAX_PUNTO = 0x10FFFF;
constexpr size_t MAX_ETIQUETA_DNS = 63;

uint32_t adaptar_sesgo(uint32_t delta, uint32_t puntos, bool primero) {
  delta = primero ? delta / PUNY_DAMP : delta / 2;
  delta += delta / puntos;
  uint32_t k = 0;
  for (; delta > ((PUNY_BASE - PUNY_TMIN) * PUNY_TMAX) / 2; k += PUNY_BASE) delta /= PUNY_BASE - PUNY_TMIN;
  return k + (PUNY_BASE - PUNY_TMIN + 1) * delta / (delta + PUNY_SKEW);
}

int digito_puny(char c) {
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= '0' && c <= '9') return c - '0' + 26;
  return -1;
}

char letra_puny(uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

uint32_t umbral_puny(uint32_t k, uint32_t sesgo) {
  return k <= sesgo ? PUNY_TMIN : (k >= sesgo + PUNY_TMAX ? PUNY_TMAX : k - sesgo);
}

// `t` is lower case already, as the host is.
std::optional<std::u32string> decodificar_punycode(std::string_view t) {
  std::u32string salida;
  const size_t guion = t.rfind('-');
  if (guion != std::string_view::npos) {
    for (char c : t.substr(0, guion)) salida += static_cast<char32_t>(static_cast<unsigned char>(c));
    t.remove_prefix(guion + 1);
  }
  uint32_t n = PUNY_N, i = 0, sesgo = PUNY_BIAS;
  for (size_t p = 0; p < t.size();) {
    const uint32_t anterior = i;
    for (uint32_t w = 1, k = PUNY_BASE;; k += PUNY_BASE) {
      if (p == t.size()) return std::nullopt;
      const int d = digito_puny(t[p++]);
      if (d < 0 || static_cast<uint64_t>(d) * w > MAX_PUNTO * 64ull - i) return std::nullopt;
      i += static_cast<uint32_t>(d) * w;
      const uint32_t umbral = umbral_puny(k, sesgo);
      if (static_cast<uint32_t>(d) < umbral) break;
      if (static_cast<uint64_t>(w) * (PUNY_BASE - umbral) > MAX_PUNTO * 64ull) return std::nullopt;
      w *= PUNY_BASE - umbral;
    }
    const auto puntos = static_cast<uint32_t>(salida.size() + 1);
    sesgo = adaptar_sesgo(i - anterior, puntos, anterior == 0);
    n += i / puntos;
    i %= puntos;
    if (n > MAX_PUNTO) return std::nullopt;
    salida.insert(salida.begin() + i, static_cast<char32_t>(n));
    ++i;
  }
  return salida;
}

std::string codificar_punycode(const std::u32string& entrada) {
  std::string salida;
  for (char32_t c : entrada)
    if (c < 0x80) salida += static_cast<char>(c);
  const size_t basicos = salida.size();
  if (basicos > 0) salida += '-';
  uint32_t n = PUNY_N, delta = 0, sesgo = PUNY_BIAS;
  for (size_t hechos = basicos; hechos < entrada.size(); ++delta, ++n) {
    uint32_t m = MAX_PUNTO + 1;
    for (char32_t c : entrada)
      if (c >= n && c < m) m = c;
    delta += (m - n) * static_cast<uint32_t>(hechos + 1);
    n = m;
    for (char32_t c : entrada) {
      if (c < n) ++delta;
      if (c != n) continue;
      uint32_t q = delta;
      for (uint32_t k = PUNY_BASE;; k += PUNY_BASE) {
        const uint32_t umbral = umbral_puny(k, sesgo);
        if (q < umbral) break;
        salida += letra_puny(umbral + (q - umbral) % (PUNY_BASE - umbral));
        q = (q - umbral) / (PUNY_BASE - umbral);
      }
      salida += letra_puny(q);
      sesgo = adaptar_sesgo(delta, static_cast<uint32_t>(hechos + 1), hechos == basicos);
      delta = 0;
      ++hechos;
    }
  }
  return salida;
}

// What a decoded name may not hold: controls, surrogates, noncharacters, the
// invisible joiners, and ASCII other than a host's own lower-case letters,
// digits and hyphen.
bool punto_admitido(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  if (c < 0xA0 || (c >= 0xD800 && c <= 0xDFFF) || (c >= 0xFDD0 && c <= 0xFDEF)) return false;
  if (c == 0x200C || c == 0x200D) return false;
  return (c & 0xFFFE) != 0xFFFE;
}

// An "xn--" label must be the one Punycode writes for a name that is not
// plain ASCII: "xn--", "xn--abc-" (plain "abc"), "xn--ls8h=" and a second
// spelling of one name ("xn---nxa" for "xn--nxa") are no names at all.
bool etiqueta_ace_valida(std::string_view etiqueta) {
  // No DNS label is longer, and decoding costs the square of the length.
  if (etiqueta.size() > MAX_ETIQUETA_DNS) return false;
  auto nombre = decodificar_punycode(etiqueta.substr(4));
  if (!nombre || nombre->empty()) return false;
  if (std::all_of(nombre->begin(), nombre->end(), [](char32_t c) { return c < 0x80; })) return false;
  if (!std::all_of(nombre->begin(), nombre->end(), punto_admitido)) return false;
  return codificar_punycode(*nombre) == etiqueta.substr(4);
}

bool etiquetas_ace_validas(std::string_view dominio) {
  for (auto etiqueta : partes_ipv4(dominio))
    if (etiqueta.starts_with("xn--") && !etiqueta_ace_valida(etiqueta)) return false;
  return true;
}

bool prohibido_en_host(unsigned char c) {
  using namespace std::string_view_literals;
  static constexpr std::string_view PROHIBIDOS = "\0\t\n\r #/:<>?@[\\]^|"sv;
  return PROHIBIDOS.find(static_cast<char>(c)) != std::string_view::npos;
}

bool prohibido_en_dominio(unsigned char c) { return prohibido_en_host(c) || c < 0x20 || c == '%' || c == 0x7F; }

bool en_conjunto(unsigned char c, ConjuntoCodificacion conjunto) {
  using enum ConjuntoCodificacion;
  if (c < 0x20 || c > 0x7E) return true;
  const std::string_view fragmento = " \"<>`";
  const std::string_view consulta = " \"#<>";
  const std::string_view ruta = " \"#<>?^`{}";
  const std::string_view usuario = " \"#<>?^`{}/:;=@[\\]|";
  switch (conjunto) {
    case CONTROL: return false;
    case USUARIO: return usuario.find(static_cast<char>(c)) != std::string_view::npos;
    case FRAGMENTO: return fragmento.find(static_cast<char>(c)) != std::string_view::npos;
    case CONSULTA: return consulta.find(static_cast<char>(c)) != std::string_view::npos;
    case CONSULTA_ESPECIAL: return c == '\'' || consulta.find(static_cast<char>(c)) != std::string_view::npos;
    case RUTA: return ruta.find(static_cast<char>(c)) != std::string_view::npos;
  }
  return true;
}

bool es_punto(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }

bool es_punto_punto(std::string_view s) {
  const std::string m = texto::minusculas_ascii(s);
  return m == ".." || m == ".%2e" || m == "%2e." || m == "%2e%2e";
}

// Splits at every separator ("\" too in special URLs) and resolves "." and
// "..", which can never climb above the root.
std::string normalizar_ruta(std::string_view ruta, bool especial) {
  const std::string_view separadores = especial ? "/\\" : "/";
  if (ruta.empty()) return especial ? "/" : "";
  if (separadores.find(ruta.front()) != std::string_view::npos) ruta.remove_prefix(1);
  std::vector<std::string> segmentos;
  for (;;) {
    const size_t fin = ruta.find_first_of(separadores);
    const std::string_view segmento = ruta.substr(0, fin);
    const bool ultimo = fin == std::string_view::npos;
    if (es_punto_punto(segmento)) {
      if (!segmentos.empty()) segmentos.pop_back();
      if (ultimo) segmentos.emplace_back();
    } else if (es_punto(segmento)) {
      if (ultimo) segmentos.emplace_back();
    } else {
      segmentos.push_back(codificar_porcentaje(segmento, ConjuntoCodificacion::RUTA));
    }
    if (ultimo) break;
    ruta.remove_prefix(fin + 1);
  }
  std::string salida;
  for (const auto& s : segmentos) salida += "/" + s;
  return salida.empty() ? "/" : salida;
}

std::expected<void, std::string> analizar_autoridad(std::string_view autoridad, bool especial, UrlAnalizada& url) {
  // The last "@" ends the userinfo: "http://localhost:3211@evil.test/" is evil.test.
  const size_t arroba = autoridad.rfind('@');
  if (arroba != std::string_view::npos) {
    const std::string_view info = autoridad.substr(0, arroba);
    const size_t dos_puntos = info.find(':');
    url.usuario = codificar_porcentaje(info.substr(0, dos_puntos), ConjuntoCodificacion::USUARIO);
    if (dos_puntos != std::string_view::npos)
      url.clave = codificar_porcentaje(info.substr(dos_puntos + 1), ConjuntoCodificacion::USUARIO);
    autoridad.remove_prefix(arroba + 1);
  }
  size_t separador = std::string_view::npos;
  for (size_t i = 0, corchete = 0; i < autoridad.size() && separador == std::string_view::npos; ++i) {
    if (autoridad[i] == '[') corchete = 1;
    if (autoridad[i] == ']') corchete = 0;
    if (autoridad[i] == ':' && corchete == 0) separador = i;
  }
  const std::string_view host = autoridad.substr(0, separador);
  if (especial && host.empty()) return std::unexpected("the URL has an empty host");
  // "sc://@/" and "sc://:12/": credentials or a port belong to a host.
  if (host.empty() && (arroba != std::string_view::npos || separador != std::string_view::npos))
    return std::unexpected("the URL has userinfo or a port but no host");
  auto h = analizar_host(host, especial);
  if (!h) return std::unexpected(h.error());
  url.host = std::move(*h);
  auto p = analizar_puerto(separador == std::string_view::npos ? "" : autoridad.substr(separador + 1), url.esquema);
  if (!p) return std::unexpected(p.error());
  url.puerto = std::move(*p);
  return {};
}

std::expected<void, std::string> analizar_jerarquia(std::string_view r, UrlAnalizada& url) {
  const bool especial = es_esquema_especial(url.esquema);
  const bool archivo = url.esquema == "file";
  const std::string_view separadores = especial ? "/\\" : "/";
  const bool con_barras = r.size() >= 2 && separadores.find(r[0]) != std::string_view::npos &&
                          separadores.find(r[1]) != std::string_view::npos;
  if (especial && !archivo) {
    // Any number of slashes, even none, introduces the authority here.
    r.remove_prefix(std::min(r.size(), r.find_first_not_of("/\\")));
  } else if (con_barras) {
    r.remove_prefix(2);
  } else {
    if (archivo) url.host = "";
    // Only a path that does not start with "/" is opaque ("mailto:a@b");
    // "foo:/a/../b" is a path of segments like any other, and is "/b".
    const bool opaca = !especial && !r.starts_with('/');
    url.ruta = opaca ? codificar_porcentaje(r, ConjuntoCodificacion::CONTROL) : normalizar_ruta(r, especial);
    return {};
  }
  const size_t fin = std::min(r.size(), r.find_first_of(separadores));
  if (archivo) {
    auto h = analizar_host(r.substr(0, fin), true);
    if (!h) return std::unexpected(h.error());
    url.host = *h == "localhost" ? "" : std::move(*h);
  } else {
    auto a = analizar_autoridad(r.substr(0, fin), especial, url);
    if (!a) return a;
  }
  url.ruta = normalizar_ruta(r.substr(fin), especial);
  return {};
}

}  // namespace

bool es_esquema_especial(std::string_view esquema) {
  return esquema == "http" || esquema == "https" || esquema == "ws" || esquema == "wss" || esquema == "ftp" ||
         esquema == "file";
}

std::string_view puerto_por_defecto(std::string_view esquema) {
  if (esquema == "http" || esquema == "ws") return "80";
  if (esquema == "https" || esquema == "wss") return "443";
  if (esquema == "ftp") return "21";
  return "";
}

std::string codificar_porcentaje(std::string_view texto, ConjuntoCodificacion conjunto) {
  std::string s;
  for (char c : texto) {
    const auto b = static_cast<unsigned char>(c);
    if (en_conjunto(b, conjunto))
      s += fmt::format("%{:02X}", b);
    else
      s += c;
  }
  return s;
}

std::expected<std::string, std::string> analizar_puerto(std::string_view puerto, std::string_view esquema) {
  if (puerto.empty()) return std::string();
  uint32_t valor = 0;
  for (char c : puerto) {
    if (!es_digito(c)) return std::unexpected(fmt::format("invalid port \"{}\"", puerto));
    valor = valor * 10 + static_cast<uint32_t>(c - '0');
    if (valor > 65535) return std::unexpected(fmt::format("port \"{}\" is out of range", puerto));
  }
  std::string texto = std::to_string(valor);
  if (texto == puerto_por_defecto(esquema)) texto.clear();
  return texto;
}

std::expected<std::string, std::string> analizar_host(std::string_view host, bool especial) {
  if (host.starts_with('[')) {
    if (!host.ends_with(']') || host.size() < 2) return std::unexpected("unclosed IPv6 address");
    auto dir = leer_ipv6(host.substr(1, host.size() - 2));
    if (!dir) return std::unexpected("invalid IPv6 address");
    return escribir_ipv6(*dir);
  }
  if (!especial) {
    for (char c : host)
      if (prohibido_en_host(static_cast<unsigned char>(c))) return std::unexpected("forbidden character in host");
    return codificar_porcentaje(host, ConjuntoCodificacion::CONTROL);
  }
  std::string dominio = decodificar_porcentaje(host);
  for (char& c : dominio) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80) return std::unexpected("hosts outside ASCII are not accepted");
    if (prohibido_en_dominio(b)) return std::unexpected("forbidden character in host");
    c = texto::minuscula_ascii(c);
  }
  if (!etiquetas_ace_validas(dominio)) return std::unexpected("invalid Punycode label in host");
  if (!dominio.empty() && termina_en_numero(dominio)) return analizar_ipv4(dominio);
  return dominio;
}

std::string escribir_url(const UrlAnalizada& url) {
  std::string s = url.esquema + ":";
  if (url.host) {
    s += "//";
    if (!url.usuario.empty() || !url.clave.empty()) {
      s += url.usuario;
      if (!url.clave.empty()) s += ":" + url.clave;
      s += "@";
    }
    s += *url.host;
    if (!url.puerto.empty()) s += ":" + url.puerto;
  } else if (url.ruta.starts_with("//")) {
    // Without "/." the path's empty first segment would read as an authority.
    s += "/.";
  }
  s += url.ruta;
  if (url.consulta) s += "?" + *url.consulta;
  if (url.fragmento) s += "#" + *url.fragmento;
  return s;
}

std::expected<UrlAnalizada, std::string> analizar_url(std::string_view texto) {
  const std::string limpio = limpiar(texto);
  UrlAnalizada url;
  auto resto = separar_esquema(limpio, url.esquema);
  if (!resto) return std::unexpected(resto.error());
  std::string_view r = *resto;
  const bool especial = es_esquema_especial(url.esquema);
  // The first "#" ends everything before it, the first "?" before that ends
  // the authority and the path; neither can occur inside them.
  if (const size_t almohadilla = r.find('#'); almohadilla != std::string_view::npos) {
    url.fragmento = codificar_porcentaje(r.substr(almohadilla + 1), ConjuntoCodificacion::FRAGMENTO);
    r = r.substr(0, almohadilla);
  }
  if (const size_t interrogacion = r.find('?'); interrogacion != std::string_view::npos) {
    url.consulta = codificar_porcentaje(r.substr(interrogacion + 1), especial ? ConjuntoCodificacion::CONSULTA_ESPECIAL
                                                                              : ConjuntoCodificacion::CONSULTA);
    r = r.substr(0, interrogacion);
  }
  auto j = analizar_jerarquia(r, url);
  if (!j) return std::unexpected(j.error());
  return url;
}

}  // namespace tolvenar

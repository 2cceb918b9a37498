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
  if (const size_t arroba = autoridad.rfind('@'); arroba != std::string_view::npos) {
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
    url.ruta = especial ? normalizar_ruta(r, true) : codificar_porcentaje(r, ConjuntoCodificacion::CONTROL);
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
  if (!dominio.empty() && termina_en_numero(dominio)) return analizar_ipv4(dominio);
  return dominio;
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

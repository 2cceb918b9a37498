/*
 * Compiles URL patterns into one ComponenteUrl per URL part and matches URLs against them. The
 * pattern is read into symbols that keep an escape flag. It is cut at unescaped delimiters into
 * scheme, optional authority (user, password, host, port) and path, query and fragment. Each piece
 * is split at unescaped '*' into literal parts, and a part-specific callback canonicalizes those
 * parts. Matching parses the URL with analizar_url and needs every component to match. A compile
 * error carries the pattern text in its message.
 */
#include "manifest/patron_url.h"

#include <algorithm>
#include <functional>
#include <optional>

#include <fmt/format.h>

#include "platform/base/texto/texto.h"

namespace tolvenar {
namespace {

// Besides meaning "not found", this value is passed as an end index meaning "to the end", because
// tramo clamps it to the size.
constexpr size_t NINGUNO = std::string::npos;

// A pattern character and whether a "\" made it literal.
struct Simbolo {
  char c;
  bool escapado;
};
using Simbolos = std::vector<Simbolo>;

// A "\" keeps the next character but marks it as escaped, so "\*" is a literal star and "\:" does
// not end the scheme.
std::expected<Simbolos, std::string> leer_simbolos(std::string_view patron) {
  Simbolos s;
  for (size_t i = 0; i < patron.size(); ++i) {
    if (patron[i] != '\\') {
      s.push_back({patron[i], false});
      continue;
    }
    if (++i == patron.size()) return std::unexpected("the pattern ends in an escape");
    s.push_back({patron[i], true});
  }
  return s;
}

// The first unescaped character of `conjunto` at or after `desde`, NINGUNO when
// there is none (so a piece from `desde` to it runs to the end).
size_t buscar(const Simbolos& s, size_t desde, std::string_view conjunto) {
  for (size_t i = desde; i < s.size(); ++i)
    if (!s[i].escapado && conjunto.find(s[i].c) != std::string_view::npos) return i;
  return NINGUNO;
}

// Clamping both ends lets NINGUNO mean "to the end" and turns a reversed range into an empty one.
Simbolos tramo(const Simbolos& s, size_t desde, size_t hasta) {
  hasta = std::min(hasta, s.size());
  desde = std::min(desde, hasta);
  return Simbolos(s.begin() + static_cast<std::ptrdiff_t>(desde), s.begin() + static_cast<std::ptrdiff_t>(hasta));
}

using Canonizar = std::function<std::expected<std::string, std::string>(const std::string&, bool con_comodin)>;

// Characters that start the pattern syntax this compiler does not take.
constexpr std::string_view NO_ADMITIDOS = "(){}:+?";

std::expected<ComponenteUrl, std::string> compilar_componente(const Simbolos& s, const Canonizar& canonizar,
                                                              std::string_view no_admitidos = NO_ADMITIDOS) {
  // Parts start with one empty string, and each unescaped '*' opens a new one, so n stars give n+1
  // parts: "a*b" gives {"a","b"} and "*" gives {"",""}.
  ComponenteUrl c{.cualquiera = false, .partes = {""}};
  for (const Simbolo& sim : s) {
    if (!sim.escapado && sim.c == '*') {
      c.partes.emplace_back();
    } else if (!sim.escapado && no_admitidos.find(sim.c) != std::string_view::npos) {
      return std::unexpected(fmt::format("unsupported pattern syntax '{}'", sim.c));
    } else {
      c.partes.back() += sim.c;
    }
  }
  // This tells each canonicalizer whether it sees a whole value or a fragment between wildcards,
  // so literal values can be parsed fully.
  const bool con_comodin = c.partes.size() > 1;
  for (auto& parte : c.partes) {
    auto canonica = canonizar(parte, con_comodin);
    if (!canonica) return std::unexpected(canonica.error());
    parte = std::move(*canonica);
  }
  // Only a lone "*" gives two empty parts; "**" gives three empty parts, which still matches any
  // text through coincide_componente.
  c.cualquiera = c.partes.size() == 2 && c.partes[0].empty() && c.partes[1].empty();
  return c;
}

ComponenteUrl literal(std::string texto) { return ComponenteUrl{.cualquiera = false, .partes = {std::move(texto)}}; }

bool es_caracter_esquema(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The scheme is lowercased and checked character by character. Without a wildcard it must be
// non-empty and begin with a letter, while pieces beside a '*' may be empty, as in "*".
std::expected<std::string, std::string> canonizar_protocolo(const std::string& t, bool con_comodin) {
  const std::string s = texto::minusculas_ascii(t);
  for (char c : s)
    if (!es_caracter_esquema(c)) return std::unexpected(fmt::format("invalid scheme character '{}'", c));
  if (!con_comodin && (s.empty() || !(s[0] >= 'a' && s[0] <= 'z'))) return std::unexpected("invalid scheme");
  return s;
}

Canonizar canonizar_host(bool especial) {
  // A literal host is parsed fully, and an empty one is refused for special schemes.
  return [especial](const std::string& t, bool con_comodin) -> std::expected<std::string, std::string> {
    if (!con_comodin) {
      if (especial && t.empty()) return std::unexpected("empty host");
      return analizar_host(t, especial);
    }
    // Pieces around a wildcard are parts of a name: lower case, nothing a
    // host may not hold.
    std::string s;
    for (char c : t) {
      const auto b = static_cast<unsigned char>(c);
      if (b >= 0x80 || b <= 0x20 || std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos)
        return std::unexpected("invalid host character");
      s += texto::minuscula_ascii(c);
    }
    return s;
  };
}

// A literal port goes through analizar_puerto with the pattern's literal scheme; wildcard pieces
// only need to be digits.
Canonizar canonizar_puerto(std::string esquema) {
  return [esquema](const std::string& t, bool con_comodin) -> std::expected<std::string, std::string> {
    if (!con_comodin) return analizar_puerto(t, esquema);
    for (char c : t)
      if (c < '0' || c > '9') return std::unexpected(fmt::format("invalid port \"{}\"", t));
    return t;
  };
}

Canonizar codificar_con(ConjuntoCodificacion conjunto) {
  // Percent-encoding ignores the wildcard flag, so every piece is encoded the same way.
  return [conjunto](const std::string& t, bool) -> std::expected<std::string, std::string> {
    return codificar_porcentaje(t, conjunto);
  };
}

// The scheme's literal text, when the pattern's scheme has no wildcard.
std::string esquema_literal(const PatronUrl& p) { return p.protocolo.partes.size() == 1 ? p.protocolo.partes[0] : ""; }

// A scheme with a wildcard may stand for http, so its host is read as a
// domain name.
bool esquema_especial(const PatronUrl& p) {
  // A scheme with a wildcard counts as special whatever text the wildcard may stand for.
  return p.protocolo.partes.size() > 1 || es_esquema_especial(esquema_literal(p));
}

std::expected<void, std::string> compilar_autoridad(const Simbolos& a, PatronUrl& p) {
  const bool especial = esquema_especial(p);
  Simbolos resto = a;
  size_t arroba = NINGUNO;
  // The last unescaped '@' wins, so in "a@b@host" the user info is "a@b".
  for (size_t i = 0; i < a.size(); ++i)
    if (!a[i].escapado && a[i].c == '@') arroba = i;
  if (arroba != NINGUNO) {
    const Simbolos info = tramo(a, 0, arroba);
    const size_t dos_puntos = buscar(info, 0, ":");
    auto u = compilar_componente(tramo(info, 0, dos_puntos), codificar_con(ConjuntoCodificacion::USUARIO));
    if (!u) return std::unexpected(u.error());
    p.usuario = std::move(*u);
    // Without ':' the password compiles from no symbols, leaving a single empty literal part that
    // matches only an empty password.
    auto c = compilar_componente(dos_puntos == NINGUNO ? Simbolos{} : tramo(info, dos_puntos + 1, NINGUNO),
                                 codificar_con(ConjuntoCodificacion::USUARIO));
    if (!c) return std::unexpected(c.error());
    p.clave = std::move(*c);
    resto = tramo(a, arroba + 1, NINGUNO);
  }
  // An IPv6 address keeps its colons inside the brackets.
  const size_t fin_corchete = !resto.empty() && resto[0].c == '[' ? buscar(resto, 0, "]") : 0;
  if (fin_corchete == NINGUNO) return std::unexpected("unclosed IPv6 address");
  const size_t dos_puntos = buscar(resto, fin_corchete, ":");
  // Inside brackets ':' is allowed in the host, since it is left out of the unsupported set.
  auto h = compilar_componente(tramo(resto, 0, dos_puntos), canonizar_host(especial),
                               fin_corchete > 0 ? "(){}+?" : NO_ADMITIDOS);
  if (!h) return std::unexpected(h.error());
  p.host = std::move(*h);
  auto pu = compilar_componente(dos_puntos == NINGUNO ? Simbolos{} : tramo(resto, dos_puntos + 1, NINGUNO),
                                canonizar_puerto(esquema_literal(p)));
  if (!pu) return std::unexpected(pu.error());
  p.puerto = std::move(*pu);
  return {};
}

// Path, query and fragment; an empty one (or the path "/") accepts anything.
std::expected<void, std::string> compilar_cola(const Simbolos& s, size_t i, PatronUrl& p) {
  const bool especial = esquema_especial(p);
  // The first unescaped '?' or '#' ends the path; if '#' comes first, there is no query.
  const size_t interrogacion = buscar(s, i, "?#");
  const bool hay_consulta = interrogacion != NINGUNO && s[interrogacion].c == '?';
  // The '#' is looked for after the '?', so it ends the query too.
  const size_t almohadilla = buscar(s, hay_consulta ? interrogacion + 1 : i, "#");
  // "*?" would make the wildcard optional, not start a query.
  if (hay_consulta && interrogacion > 0 && !s[interrogacion - 1].escapado && s[interrogacion - 1].c == '*')
    return std::unexpected("unsupported pattern syntax '?' after a wildcard");
  struct Cola {
    ComponenteUrl* destino;
    Simbolos fuente;
    ConjuntoCodificacion conjunto;
  };
  const Cola colas[] = {
      {&p.ruta, tramo(s, i, interrogacion), ConjuntoCodificacion::RUTA},
      {&p.consulta, hay_consulta ? tramo(s, interrogacion + 1, almohadilla) : Simbolos{},
       especial ? ConjuntoCodificacion::CONSULTA_ESPECIAL : ConjuntoCodificacion::CONSULTA},
      {&p.fragmento, almohadilla == NINGUNO ? Simbolos{} : tramo(s, almohadilla + 1, NINGUNO),
       ConjuntoCodificacion::FRAGMENTO},
  };
  for (const Cola& cola : colas) {
    auto c = compilar_componente(cola.fuente, codificar_con(cola.conjunto));
    if (!c) return std::unexpected(c.error());
    // An empty component, or a path of exactly "/", is replaced by a default-constructed
    // component.
    const bool vacio =
        c->partes.size() == 1 && (c->partes[0].empty() || (cola.destino == &p.ruta && c->partes[0] == "/"));
    *cola.destino = vacio ? ComponenteUrl{} : std::move(*c);
  }
  return {};
}

std::expected<void, std::string> compilar_en(const Simbolos& s, PatronUrl& p) {
  // The scheme ends at the first unescaped ':', '/', '?' or '#'. If that character is not ':', the
  // pattern fails, so "/a:b" is refused.
  const size_t fin_esquema = buscar(s, 0, ":/?#");
  if (fin_esquema == NINGUNO || s[fin_esquema].c != ':') return std::unexpected("the pattern has no scheme");
  auto protocolo = compilar_componente(tramo(s, 0, fin_esquema), canonizar_protocolo);
  if (!protocolo) return std::unexpected(protocolo.error());
  p.protocolo = std::move(*protocolo);
  size_t i = fin_esquema + 1;
  const bool con_autoridad = i + 1 < s.size() && s[i].c == '/' && s[i + 1].c == '/' && !s[i].escapado &&
                             !s[i + 1].escapado;
  // Without "//", host and port must be empty, so "mailto:*" puts the '*' in the path.
  if (!con_autoridad) {
    p.host = literal("");
    p.puerto = literal("");
    return compilar_cola(s, i, p);
  }
  // The authority runs to the next '/', '?' or '#'; the min keeps the start index in range when
  // there is none.
  const size_t fin_autoridad = buscar(s, i + 2, "/?#");
  auto a = compilar_autoridad(tramo(s, i + 2, fin_autoridad), p);
  if (!a) return a;
  return compilar_cola(s, std::min(fin_autoridad, s.size()), p);
}

bool coincide_componente(const ComponenteUrl& c, std::string_view texto) {
  if (c.cualquiera) return true;
  if (c.partes.size() == 1) return texto == c.partes[0];
  const std::string& primera = c.partes.front();
  const std::string& ultima = c.partes.back();
  // This stops the prefix and suffix from overlapping: "a*a" needs at least two characters, so "a"
  // fails.
  if (texto.size() < primera.size() + ultima.size()) return false;
  if (!texto.starts_with(primera) || !texto.ends_with(ultima)) return false;
  // With wildcards only, the leftmost place of each middle piece is always
  // as good as any later one.
  size_t desde = primera.size();
  const size_t hasta = texto.size() - ultima.size();
  for (size_t k = 1; k + 1 < c.partes.size(); ++k) {
    // For parts {"a","b","c"} against "axbyc", the range is 1 to 4, "b" is found at 2 and ends at
    // 3 within 4, so it matches.
    const size_t en = texto.find(c.partes[k], desde);
    if (en == std::string_view::npos || en + c.partes[k].size() > hasta) return false;
    desde = en + c.partes[k].size();
  }
  return true;
}

}  // namespace

std::expected<PatronUrl, std::string> compilar_patron_url(std::string_view patron) {
  auto s = leer_simbolos(patron);
  PatronUrl p;
  p.fuente = std::string(patron);
  // A bad escape and a compile error take the same path, so both get the pattern prefix.
  std::expected<void, std::string> r = s ? compilar_en(*s, p) : std::unexpected(s.error());
  if (!r) return std::unexpected(fmt::format("cannot compile URL pattern \"{}\": {}", patron, r.error()));
  return p;
}

bool coincide_url(const PatronUrl& patron, const UrlAnalizada& url) {
  // An absent host, query or fragment compares as empty text.
  return coincide_componente(patron.protocolo, url.esquema) && coincide_componente(patron.usuario, url.usuario) &&
         coincide_componente(patron.clave, url.clave) && coincide_componente(patron.host, url.host.value_or("")) &&
         coincide_componente(patron.puerto, url.puerto) && coincide_componente(patron.ruta, url.ruta) &&
         coincide_componente(patron.consulta, url.consulta.value_or("")) &&
         coincide_componente(patron.fragmento, url.fragmento.value_or(""));
}

// A URL that does not parse never matches.
bool coincide_url(const PatronUrl& patron, std::string_view url) {
  auto analizada = analizar_url(url);
  return analizada && coincide_url(patron, *analizada);
}

}  // namespace tolvenar

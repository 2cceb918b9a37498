/*
 * Implements the POSIX path helpers on plain strings. plegar splits on "/" and folds "." and "..".
 * normalizar, unir and resolver build on plegar and add the leading "/" and trailing-slash rules
 * themselves. carpeta and nombre_base scan the string directly, and extension builds on
 * nombre_base.
 */
#include "platform/shell/rutas_posix.h"

namespace tolvenar::shell::rutas {

namespace {

// The parts of `ruta` with "." dropped and ".." folded into the part before
// it; a relative path keeps the ".." that climb above its start.
std::string plegar(std::string_view ruta, bool relativa) {
  // A stack of parts: "a/../../b" taken as relative becomes [.., b], giving "../b"; taken as
  // absolute, the extra ".." is dropped, giving "b".
  std::vector<std::string_view> pila;
  size_t i = 0;
  // The <= lets the last part after the final "/" be read, or the whole string when there is no
  // "/"; i passes the size only once fin has reached it.
  while (i <= ruta.size()) {
    size_t fin = ruta.find('/', i);
    if (fin == std::string_view::npos) fin = ruta.size();
    auto parte = ruta.substr(i, fin - i);
    if (parte == "..") {
      if (!pila.empty() && pila.back() != "..")
        pila.pop_back();
      else if (relativa)
        pila.push_back(parte);
    } else if (!parte.empty() && parte != ".") {
      pila.push_back(parte);
    }
    i = fin + 1;
  }
  std::string salida;
  for (size_t k = 0; k < pila.size(); ++k) {
    if (k) salida += '/';
    salida += pila[k];
  }
  return salida;
}

}  // namespace

bool es_absoluta(std::string_view ruta) { return !ruta.empty() && ruta.front() == '/'; }

std::string normalizar(std::string_view ruta) {
  if (ruta.empty()) return ".";
  bool absoluta = es_absoluta(ruta);
  bool barra_final = ruta.back() == '/';
  // plegar returns no leading "/", so it is put back below; for example, "a//b/./c/" becomes
  // "a/b/c/".
  std::string r = plegar(ruta, !absoluta);
  // Everything folded away: "/.." gives "/", "./" gives "./", and "a/.." gives ".".
  if (r.empty()) {
    if (absoluta) return "/";
    return barra_final ? "./" : ".";
  }
  if (barra_final) r += '/';
  return absoluta ? "/" + r : r;
}

std::string unir(const std::vector<std::string>& partes) {
  std::string unidas;
  for (const auto& p : partes) {
    if (p.empty()) continue;
    if (!unidas.empty()) unidas += '/';
    unidas += p;
  }
  return unidas.empty() ? "." : normalizar(unidas);
}

std::string resolver(const std::vector<std::string>& partes, std::string_view cwd) {
  std::string resuelta;
  bool absoluta = false;
  // Parts are prepended from the last one backwards, stopping after the first absolute one:
  // {"/x","y","/z","w"} gives "/z/w".
  for (size_t k = partes.size(); k-- > 0 && !absoluta;) {
    if (partes[k].empty()) continue;
    resuelta = partes[k] + (resuelta.empty() ? "" : "/" + resuelta);
    absoluta = es_absoluta(partes[k]);
  }
  if (!absoluta) {
    // With a relative cwd the result stays relative and may keep leading "..".
    resuelta = std::string(cwd) + (resuelta.empty() ? "" : "/" + resuelta);
    absoluta = es_absoluta(cwd);
  }
  std::string r = plegar(resuelta, !absoluta);
  if (absoluta) return "/" + r;
  return r.empty() ? "." : r;
}

std::string carpeta(std::string_view ruta) {
  if (ruta.empty()) return ".";
  bool raiz = ruta.front() == '/';
  size_t fin = std::string_view::npos;
  bool solo_barras = true;
  // Scans from the end, skipping trailing "/", for the first "/" before the last part. Index 0 is
  // never examined, so a leading "/" only sets raiz. For example, "a/b/" gives fin 1 and so "a".
  for (size_t i = ruta.size() - 1; i >= 1; --i) {
    if (ruta[i] == '/') {
      if (!solo_barras) {
        fin = i;
        break;
      }
    } else {
      solo_barras = false;
    }
  }
  if (fin == std::string_view::npos) return raiz ? "/" : ".";
  // A path such as "//a", whose last part follows exactly two leading slashes, keeps both slashes.
  if (raiz && fin == 1) return "//";
  return std::string(ruta.substr(0, fin));
}

std::string nombre_base(std::string_view ruta, std::string_view sufijo) {
  // The last part, trailing "/" left out.
  size_t fin = ruta.find_last_not_of('/');
  if (fin == std::string_view::npos) return "";
  size_t inicio = ruta.rfind('/', fin);
  inicio = inicio == std::string_view::npos ? 0 : inicio + 1;
  std::string_view base = ruta.substr(inicio, fin + 1 - inicio);
  if (!sufijo.empty() && base.ends_with(sufijo)) base.remove_suffix(sufijo.size());
  return std::string(base);
}

std::string extension(std::string_view ruta) {
  std::string base = nombre_base(ruta);
  size_t punto = base.rfind('.');
  // No dot, a dot file (".bashrc"), or the parent folder "..".
  if (punto == std::string::npos || punto == 0 || base == "..") return "";
  // Taken from the last dot: "a.b.c" gives ".c", and "a." gives ".".
  return base.substr(punto);
}

}  // namespace tolvenar::shell::rutas

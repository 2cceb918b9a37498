// The path module: the base folders of the application and of the user,
// by the XDG rules, and the pure POSIX path functions. Nothing here reads
// or creates a file; a folder is answered whether it exists or not.

#include <QDir>
#include <QStandardPaths>

#include <filesystem>
#include <functional>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "platform/shell/qt/argumentos.h"
#include "platform/shell/qt/shell_qt.h"
#include "platform/shell/rutas_posix.h"

namespace tolvenar::shell {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// PATH_MAX on Linux, for what names a folder of the file system; the pure
// functions only fold text, and take a path of any length the bridge
// carries. And a bound on the parts of one join.
constexpr std::size_t MAX_RUTA = 4096;
// Passed as the length bound wherever a text only feeds the pure path functions, so
// argumento_texto puts no cap on it.
constexpr std::size_t SIN_LIMITE = std::numeric_limits<std::size_t>::max();
constexpr std::size_t MAX_PARTES = 256;

using Base = std::function<std::expected<fs::path, std::string>(const App&)>;

// An empty answer from writableLocation becomes an error that names the folder, such as "cannot
// resolve the pictures folder". A non-empty answer is returned without checking that the folder
// exists.
std::expected<fs::path, std::string> estandar(QStandardPaths::StandardLocation lugar, const char* nombre) {
  QString r = QStandardPaths::writableLocation(lugar);
  if (r.isEmpty()) return std::unexpected(fmt::format("cannot resolve the {} folder", nombre));
  return fs::path(r.toStdString());
}

// The user's folder as it is, such as the home or downloads folder.
Base del_usuario(QStandardPaths::StandardLocation lugar, const char* nombre) {
  return [lugar, nombre](const App&) { return estandar(lugar, nombre); };
}

// The generic folder with the application's identifier appended. For example, a config folder of
// /home/u/.config becomes /home/u/.config/<identificador>, and an error from estandar passes
// through unchanged.
Base de_la_app(QStandardPaths::StandardLocation lugar, const char* nombre) {
  return [lugar, nombre](const App& app) -> std::expected<fs::path, std::string> {
    auto base = estandar(lugar, nombre);
    if (!base) return base;
    return *base / app.identidad().identificador;
  };
}

// The table is built once, on the first call. Its keys are the only `directory` values
// resolver_carpeta accepts, and std::less<> lets find take the text without copying it into a
// std::string.
const std::map<std::string, Base, std::less<>>& bases() {
  using S = QStandardPaths;
  static const std::map<std::string, Base, std::less<>> tabla = {
      {"appConfig", de_la_app(S::GenericConfigLocation, "config")},
      {"appData", [](const App& a) { return a.carpeta_datos_app(); }},
      // Linux has no roaming/local split: the local data folder is the data folder.
      {"appLocalData", [](const App& a) { return a.carpeta_datos_app(); }},
      {"appCache", de_la_app(S::GenericCacheLocation, "cache")},
      {"appLog", [](const App& a) { return a.carpeta_logs_app(); }},
      {"resource", [](const App& a) { return a.carpeta_recursos(); }},
      {"home", del_usuario(S::HomeLocation, "home")},
      {"desktop", del_usuario(S::DesktopLocation, "desktop")},
      {"document", del_usuario(S::DocumentsLocation, "documents")},
      {"download", del_usuario(S::DownloadLocation, "downloads")},
      {"picture", del_usuario(S::PicturesLocation, "pictures")},
      {"audio", del_usuario(S::MusicLocation, "music")},
      {"video", del_usuario(S::MoviesLocation, "videos")},
      {"public", del_usuario(S::PublicShareLocation, "public share")},
      {"template", del_usuario(S::TemplatesLocation, "templates")},
      {"temp", del_usuario(S::TempLocation, "temp")},
      {"config", del_usuario(S::GenericConfigLocation, "config")},
      {"data", del_usuario(S::GenericDataLocation, "data")},
      {"localData", del_usuario(S::GenericDataLocation, "data")},
      {"cache", del_usuario(S::GenericCacheLocation, "cache")},
      {"runtime",
       [](const App&) -> std::expected<fs::path, std::string> {
         // Only a valid one: the variable is removed at start when relative.
         const char* rt = std::getenv("XDG_RUNTIME_DIR");
         // An unset variable and a relative value get the same rejection.
         if (!rt || *rt != '/') return std::unexpected(std::string("cannot resolve the runtime folder: XDG_RUNTIME_DIR is not set"));
         return fs::path(rt);
       }},
  };
  return tabla;
}

// The checks run in a fixed order: argument shape, a `directory` of at most 64 characters that
// names a table entry, then the optional `path`. The base folder is only computed after every
// argument checks out.
void resolver_carpeta(ShellQt& n, Invocacion& inv) {
  auto args = argumentos_objeto(inv);
  if (!args) return inv.respuesta.rechazar(args.error());
  auto nombre = argumento_texto(inv, *args, "directory", 64);
  if (!nombre) return inv.respuesta.rechazar(nombre.error());
  auto it = bases().find(*nombre);
  if (it == bases().end()) return inv.respuesta.rechazar(argumento_invalido(inv, "directory", "not a base folder of this platform"));
  auto resto = argumento_texto_opcional(inv, *args, "path", MAX_RUTA);
  if (!resto) return inv.respuesta.rechazar(resto.error());
  // An absolute `path` is refused, so the answer always starts from the chosen base folder. With
  // no `path`, the answer is the base alone, still passed through rutas::unir.
  if (*resto && rutas::es_absoluta(**resto))
    return inv.respuesta.rechazar(argumento_invalido(inv, "path", "must be relative to the base folder"));
  // The folder is resolved at each call, so changes to the environment between calls show up in
  // the answer.
  auto base = it->second(n.app());
  if (!base) return inv.respuesta.rechazar(base.error());
  // For example, directory "appConfig" with path "a/b.json" gives the parts
  // [<config>/<identificador>, "a/b.json"], which are then joined.
  std::vector<std::string> partes{base->string()};
  if (*resto) partes.push_back(**resto);
  inv.respuesta.resolver(a_json(rutas::unir(partes)));
}

// `paths` must be an array of at most 256 strings. One part that is not a string rejects the whole
// call. An empty array passes and yields no parts.
std::expected<std::vector<std::string>, std::string> partes_de(const Invocacion& inv, const Json& args) {
  auto it = args.find("paths");
  if (it == args.end() || !it->is_array()) return std::unexpected(argumento_invalido(inv, "paths", "expected an array of strings"));
  if (it->size() > MAX_PARTES)
    return std::unexpected(argumento_invalido(inv, "paths", fmt::format("more than {} parts", MAX_PARTES)));
  std::vector<std::string> partes;
  for (const auto& p : *it) {
    if (!p.is_string()) return std::unexpected(argumento_invalido(inv, "paths", "expected an array of strings"));
    const auto& t = p.get_ref<const std::string&>();
    // A part holding a NUL character is refused here instead of being handed to the text
    // functions.
    if (t.find('\0') != std::string::npos)
      return std::unexpected(argumento_invalido(inv, "paths", "a part holds a NUL character"));
    partes.push_back(t);
  }
  return partes;
}

// A command of one `path` text.
ComandoUnidad de_una_ruta(std::function<Json(const std::string&, const Json&)> f) {
  // The whole argument object is passed along with `path`, so a function can read further fields.
  // The functions registered below ignore it.
  return [f](ShellQt&, Invocacion& inv) {
    auto args = argumentos_objeto(inv);
    if (!args) return inv.respuesta.rechazar(args.error());
    auto ruta = argumento_texto(inv, *args, "path", SIN_LIMITE);
    if (!ruta) return inv.respuesta.rechazar(ruta.error());
    inv.respuesta.resolver(a_json(f(*ruta, *args)));
  };
}

ComandoUnidad de_partes(std::function<std::string(const std::vector<std::string>&)> f) {
  return [f](ShellQt&, Invocacion& inv) {
    auto args = argumentos_objeto(inv);
    if (!args) return inv.respuesta.rechazar(args.error());
    auto partes = partes_de(inv, *args);
    if (!partes) return inv.respuesta.rechazar(partes.error());
    inv.respuesta.resolver(a_json(f(*partes)));
  };
}

// If the working directory cannot be read, "/" is used instead of failing the call.
std::string carpeta_trabajo() {
  std::error_code ec;
  auto cwd = fs::current_path(ec);
  return ec ? std::string("/") : cwd.string();
}

}  // namespace

Unidad modulo_ruta(ShellQt&) {
  Unidad u;
  u.nombre = "path";
  auto& c = u.comandos;
  c["resolve_directory"] = resolver_carpeta;
  c["join"] = de_partes([](const auto& p) { return rutas::unir(p); });
  // Relative parts are anchored at the process's working directory, which is read again on each
  // call.
  c["resolve"] = de_partes([](const auto& p) { return rutas::resolver(p, carpeta_trabajo()); });
  c["normalize"] = de_una_ruta([](const std::string& r, const Json&) { return Json(rutas::normalizar(r)); });
  c["dirname"] = de_una_ruta([](const std::string& r, const Json&) { return Json(rutas::carpeta(r)); });
  c["extname"] = de_una_ruta([](const std::string& r, const Json&) { return Json(rutas::extension(r)); });
  c["is_absolute"] = de_una_ruta([](const std::string& r, const Json&) { return Json(rutas::es_absoluta(r)); });
  // Written out in full because it takes a second, optional `ext` text. When `ext` is absent, an
  // empty suffix is passed to rutas::nombre_base.
  c["basename"] = [](ShellQt&, Invocacion& inv) {
    auto args = argumentos_objeto(inv);
    if (!args) return inv.respuesta.rechazar(args.error());
    auto ruta = argumento_texto(inv, *args, "path", SIN_LIMITE);
    if (!ruta) return inv.respuesta.rechazar(ruta.error());
    auto sufijo = argumento_texto_opcional(inv, *args, "ext", SIN_LIMITE);
    if (!sufijo) return inv.respuesta.rechazar(sufijo.error());
    inv.respuesta.resolver(a_json(rutas::nombre_base(*ruta, sufijo->value_or(""))));
  };
  return u;
}

}  // namespace tolvenar::shell

// The opener facility: URLs and paths handed to the desktop, and a path
// shown in the file manager. It opens only what its global scope allows:
// the page is remote content, and without the scope it could make the
// desktop open any file or URL handler on its behalf.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QUrl>

#include <filesystem>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "manifest/autoridad.h"
#include "manifest/concesiones.h"
#include "manifest/glob.h"
#include "manifest/scripts.h"
#include "manifest/url.h"
#include "platform/shell/qt/argumentos.h"
#include "platform/shell/qt/shell_qt.h"
#include "platform/shell/rutas_posix.h"

namespace tolvenar::shell {
namespace {

// PATH_MAX on Linux: no longer path names a file.
constexpr std::size_t MAX_RUTA = 4096;

// Whether some allowed scope value holds a `clave` pattern matching `valor`,
// and no denied one does.
bool permitido_por_ambito(const ShellQt& n, const char* clave, const std::string& valor) {
  const AmbitoResuelto* ambito = ambito_global(*n.contexto.autoridad, "opener");
  if (!ambito) return false;
  auto coincide = [&](const std::vector<ValorAmbito>& valores) {
    for (const auto& v : valores) {
      if (!v.is_object() || !v.contains(clave) || !v[clave].is_string()) continue;
      auto patron = compilar_glob(v[clave].get<std::string>());
      if (patron && coincide_glob(*patron, valor)) return true;
    }
    return false;
  };
  return coincide(ambito->permitidos) && !coincide(ambito->denegados);
}

// The address is parsed before the scope sees it, and the scope judges its
// canonical form, the one the desktop is handed: "HTTPS://EXAMPLE.COM/" is
// https, "https://" is no address, and what is opened is what was judged.
void abrir_url(ShellQt& n, Invocacion& inv) {
  auto args = argumentos_objeto(inv);
  if (!args) return inv.respuesta.rechazar(args.error());
  auto texto = argumento_texto(inv, *args, "url", std::numeric_limits<std::size_t>::max());
  if (!texto) return inv.respuesta.rechazar(texto.error());
  auto url = analizar_url(*texto);
  if (!url) return inv.respuesta.rechazar(argumento_invalido(inv, "url", fmt::format("not a URL: {}", url.error())));
  const std::string canonica = escribir_url(*url);
  if (!permitido_por_ambito(n, "url", canonica))
    return inv.respuesta.rechazar(fmt::format("Not allowed to open url {}", *texto));
  QUrl qurl(QString::fromStdString(canonica), QUrl::StrictMode);
  if (!qurl.isValid() || !QDesktopServices::openUrl(qurl))
    return inv.respuesta.rechazar(fmt::format("cannot open {}", canonica));
  inv.respuesta.resolver("null");
}

void abrir_ruta(ShellQt& n, Invocacion& inv) {
  auto args = argumentos_objeto(inv);
  if (!args) return inv.respuesta.rechazar(args.error());
  auto ruta = argumento_texto(inv, *args, "path", MAX_RUTA);
  if (!ruta) return inv.respuesta.rechazar(ruta.error());
  if (!permitido_por_ambito(n, "path", *ruta))
    return inv.respuesta.rechazar(fmt::format("Not allowed to open path {}", *ruta));
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(*ruta))))
    return inv.respuesta.rechazar(fmt::format("cannot open {}", *ruta));
  inv.respuesta.resolver("null");
}

// realpath(3)'s failure in the rejection's words; a missing part, a link to
// nothing and a loop of links all leave nothing to show.
std::string por_que_no_existe(const std::error_code& ec) {
  if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory ||
      ec == std::errc::too_many_symbolic_link_levels)
    return "it does not exist";
  return ec.message();
}

// How long the file manager may take to answer before the folder is
// opened instead; the call is asynchronous, so the loop never waits.
constexpr int PLAZO_GESTOR_ARCHIVOS_MS = 5000;

// The folder that holds `ruta` ("/" holds itself), handed to the desktop as
// a folder: it is shown, never run.
bool abrir_carpeta_contenedora(const std::string& ruta) {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(rutas::carpeta(ruta))));
}

// Shows the item selected in the file manager through the freedesktop
// FileManager1 interface; without a session bus or such a service, opens
// the folder that holds it. The path is resolved by the kernel once, and
// that resolution is both the check and what is shown: "a/link/../b" is
// the "b" beside the link's target, and a dangling link is nothing.
void revelar(ShellQt&, Invocacion& inv) {
  auto args = argumentos_objeto(inv);
  if (!args) return inv.respuesta.rechazar(args.error());
  auto ruta = argumento_texto(inv, *args, "path", MAX_RUTA);
  if (!ruta) return inv.respuesta.rechazar(ruta.error());
  if (!rutas::es_absoluta(*ruta)) return inv.respuesta.rechazar(argumento_invalido(inv, "path", "must be an absolute path"));
  std::error_code ec;
  const auto resuelta = std::filesystem::canonical(*ruta, ec);
  if (ec) return inv.respuesta.rechazar(fmt::format("cannot reveal {}: {}", *ruta, por_que_no_existe(ec)));
  const std::string normal = resuelta.string();
  auto bus = QDBusConnection::sessionBus();
  auto respuesta = inv.respuesta;
  auto en_carpeta = [respuesta, normal] {
    if (abrir_carpeta_contenedora(normal))
      respuesta.resolver("null");
    else
      respuesta.rechazar(fmt::format("cannot reveal {}", normal));
  };
  if (!bus.isConnected()) return en_carpeta();
  auto mensaje = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                QStringLiteral("/org/freedesktop/FileManager1"),
                                                QStringLiteral("org.freedesktop.FileManager1"),
                                                QStringLiteral("ShowItems"));
  mensaje << QStringList{QUrl::fromLocalFile(QString::fromStdString(normal)).toString(QUrl::FullyEncoded)} << QString();
  auto* espera = new QDBusPendingCallWatcher(bus.asyncCall(mensaje, PLAZO_GESTOR_ARCHIVOS_MS));
  QObject::connect(espera, &QDBusPendingCallWatcher::finished, espera, [espera, respuesta, en_carpeta] {
    espera->deleteLater();
    if (espera->isError()) return en_carpeta();
    respuesta.resolver("null");
  });
}
}  // namespace

std::expected<Unidad, std::string> facilidad_abridor(ShellQt&, const Facilidad& f) {
  Unidad u;
  u.nombre = f.nombre;
  u.comandos["open_url"] = abrir_url;
  u.comandos["open_path"] = abrir_ruta;
  u.comandos["reveal_item_in_dir"] = revelar;
  u.script = script_pagina(ScriptPagina::Opener);
  return u;
}

}  // namespace tolvenar::shell

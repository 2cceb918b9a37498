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

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "manifest/autoridad.h"
#include "manifest/concesiones.h"
#include "manifest/glob.h"
#include "manifest/scripts.h"
#include "platform/shell/qt/argumentos.h"
#include "platform/shell/qt/shell_qt.h"
#include "platform/shell/rutas_posix.h"

namespace tolvenar::shell {
namespace {

using Json = nlohmann::json;

std::optional<std::string> texto_de(const std::string& argumentos, const char* clave) {
  auto j = Json::parse(argumentos, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto it = j.find(clave);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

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

void abrir_url(ShellQt& n, Invocacion& inv) {
  auto url = texto_de(inv.argumentos, "url");
  if (!url) {
    inv.respuesta.rechazar("invalid args for command open_url: missing `url`");
    return;
  }
  QUrl qurl(QString::fromStdString(*url), QUrl::StrictMode);
  if (!qurl.isValid() || !permitido_por_ambito(n, "url", *url)) {
    inv.respuesta.rechazar(fmt::format("Not allowed to open url {}", *url));
    return;
  }
  if (!QDesktopServices::openUrl(qurl)) {
    inv.respuesta.rechazar(fmt::format("cannot open {}", *url));
    return;
  }
  inv.respuesta.resolver("null");
}

void abrir_ruta(ShellQt& n, Invocacion& inv) {
  auto ruta = texto_de(inv.argumentos, "path");
  if (!ruta) {
    inv.respuesta.rechazar("invalid args for command open_path: missing `path`");
    return;
  }
  if (!permitido_por_ambito(n, "path", *ruta)) {
    inv.respuesta.rechazar(fmt::format("Not allowed to open path {}", *ruta));
    return;
  }
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(*ruta)))) {
    inv.respuesta.rechazar(fmt::format("cannot open {}", *ruta));
    return;
  }
  inv.respuesta.resolver("null");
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
// the folder that holds it.
void revelar(ShellQt&, Invocacion& inv) {
  auto args = argumentos_objeto(inv);
  if (!args) return inv.respuesta.rechazar(args.error());
  auto ruta = argumento_texto(inv, *args, "path", 4096);
  if (!ruta) return inv.respuesta.rechazar(ruta.error());
  if (!rutas::es_absoluta(*ruta)) return inv.respuesta.rechazar(argumento_invalido(inv, "path", "must be an absolute path"));
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(*ruta, ec)) || ec)
    return inv.respuesta.rechazar(fmt::format("cannot reveal {}: it does not exist", *ruta));
  auto normal = rutas::normalizar(*ruta);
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

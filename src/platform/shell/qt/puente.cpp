#include "platform/shell/qt/puente.h"
#include "platform/shell/qt/unidad.h"

#include <QCoreApplication>
#include <QThread>
#include <QUrl>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlScheme>

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <optional>

#include "platform/shell/argumentos_pagina.h"
#include "platform/shell/recursos_locales.h"

namespace tolvenar::shell {

namespace {

// The envelope is copied once, into the buffer the engine reads from; the
// buffer is the job's child and goes with it.
void contestar(QWebEngineUrlRequestJob* trabajo, std::string_view cuerpo) {
  auto* buffer = new QBuffer(trabajo);
  // Through QByteArray: QBuffer's (pointer, length) overload takes an int and
  // would cut an envelope past 2 GiB.
  buffer->setData(QByteArray(cuerpo.data(), static_cast<qsizetype>(cuerpo.size())));
  trabajo->reply("application/json", buffer);
}

// Runs on whichever thread answers. A command that answers at once does so
// on the main thread, inside requestStarted: the job is answered there and
// then, without a trip through the event queue.
void enviar_sobre(const QPointer<QWebEngineUrlRequestJob>& destino, std::string sobre) {
  // An answer dropped while the program ends has no page left to reach.
  auto* aplicacion = QCoreApplication::instance();
  if (!aplicacion) return;
  if (QThread::currentThread() == aplicacion->thread()) {
    if (destino) contestar(destino, sobre);
    return;
  }
  al_hilo_principal([destino, sobre = std::move(sobre)] {
    if (destino) contestar(destino, sobre);
  });
}

// "scheme://host[:port]" of a URL, in the form the engine gives initiators.
QString origen_de(const QUrl& url) {
  if (!url.isValid() || url.host().isEmpty()) return {};
  QString o = url.scheme() + "://" + url.host();
  if (url.port() != -1) o += ":" + QString::number(url.port());
  return o;
}

std::expected<OrigenLlamada, std::string> origen_llamada(const QUrl& iniciador, const QByteArray& href_cifrado) {
  if (iniciador.scheme() == ESQUEMA_LOCAL) return OrigenLocal{};
  QString origen = origen_de(iniciador);
  if (origen.isEmpty()) return std::unexpected(std::string("no origin"));
  // The page's own address only refines its origin; it never replaces it.
  QUrl href(QUrl::fromPercentEncoding(href_cifrado), QUrl::StrictMode);
  if (!href_cifrado.isEmpty() && href.isValid() && origen_de(href) == origen)
    return OrigenRemoto{href.toString(QUrl::FullyEncoded).toStdString()};
  return OrigenRemoto{(origen + "/").toStdString()};
}

// A document's name is 32 lower-case hex digits, as api.js makes it.
std::optional<std::string> documento_de(const QByteArray& cabecera, const std::string& ficha) {
  const auto prefijo = QByteArray::fromStdString(ficha + ".");
  if (!cabecera.startsWith(prefijo)) return std::nullopt;
  auto nombre = cabecera.mid(prefijo.size());
  if (nombre.size() != 32 ||
      !std::all_of(nombre.begin(), nombre.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
    return std::nullopt;
  return nombre.toStdString();
}

}  // namespace

std::string ficha_documentos(const ShellQt& qt) {
  unsigned char hash[16];
  constexpr std::string_view USO = "ficha de los documentos de las ventanas";
  crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(USO.data()), USO.size(),
                     reinterpret_cast<const unsigned char*>(qt.sello_puente.data()), qt.sello_puente.size());
  std::string texto;
  for (unsigned char b : hash) texto += fmt::format("{:02x}", b);
  return texto;
}

InterceptorVentana::InterceptorVentana(std::string etiqueta, std::string sello, QObject* padre)
    : QWebEngineUrlRequestInterceptor(padre),
      etiqueta_(QByteArray::fromStdString(etiqueta)),
      sello_(QByteArray::fromStdString(sello)) {}

// The page API calls the bridge only with an XMLHttpRequest POST. Markup
// reaches the scheme too (an <img>, a stylesheet, CSS url(), a prefetch, a
// form, a navigation, a redirect from another server) and ignores the page's
// CSP there: none of it may reach the bridge, and none of it carries the seal.
// A CORS preflight is let through unsealed; the handler answers it empty.
void InterceptorVentana::interceptRequest(QWebEngineUrlRequestInfo& info) {
  if (info.requestUrl().scheme() != ESQUEMA_PUENTE) return;
  const QByteArray metodo = info.requestMethod();
  if (metodo == "OPTIONS") return;
  if (info.resourceType() != QWebEngineUrlRequestInfo::ResourceTypeXhr || metodo != "POST") {
    info.block(true);
    return;
  }
  info.setHttpHeader(CABECERA_VENTANA, etiqueta_);
  info.setHttpHeader(CABECERA_SELLO, sello_);
}

ManejadorPuente::ManejadorPuente(ShellQt& qt, QObject* padre) : QWebEngineUrlSchemeHandler(padre), qt_(qt) {}

void ManejadorPuente::requestStarted(QWebEngineUrlRequestJob* trabajo) {
  if (trabajo->requestMethod() == "OPTIONS") {
    contestar(trabajo, "");
    return;
  }
  auto cabeceras = trabajo->requestHeaders();
  // Decoded to bytes, not to text: a QString would drop a leading byte-order
  // mark and replace invalid UTF-8, so "\uFEFFplugin:app|version" would be
  // checked as a granted key. The check compares the key as the page sent it.
  std::string clave =
      QByteArray::fromPercentEncoding(trabajo->requestUrl().path(QUrl::FullyEncoded).mid(1).toUtf8()).toStdString();
  auto rechazo_acl = fmt::format("Command {} not allowed by ACL", clave);

  // Without the seal the request did not pass a window's interceptor, so
  // its label is the page's word, not the shell's. A sealed request that is
  // not the page API's own (no POST, no arguments header) runs nothing either.
  if (cabeceras.value(CABECERA_SELLO) != QByteArray::fromStdString(qt_.sello_puente) ||
      trabajo->requestMethod() != "POST" || !cabeceras.contains(CABECERA_ARGUMENTOS)) {
    contestar(trabajo, sobre_error(rechazo_acl));
    return;
  }
  // The page API of a document of this window sent it, not a worker of
  // any kind (those run no page script): before anything is judged.
  auto documento = documento_de(cabeceras.value(CABECERA_DOCUMENTO), ficha_documentos(qt_));
  if (!documento) {
    contestar(trabajo, sobre_error(rechazo_acl));
    return;
  }
  std::string ventana = cabeceras.value(CABECERA_VENTANA).toStdString();
  auto origen = origen_llamada(trabajo->initiator(), cabeceras.value(CABECERA_HREF));
  if (!origen) {
    contestar(trabajo, sobre_error(rechazo_acl));
    return;
  }
  auto acceso = comprobar_llamada(*qt_.contexto.autoridad, clave, ventana, ventana, *origen);
  if (!acceso) {
    contestar(trabajo, sobre_error(acceso.error()));
    return;
  }

  anotar_documento(qt_, ventana, *documento);

  // The job dies with its page; the pointer tells a late answer there is
  // no one left to answer.
  QPointer<QWebEngineUrlRequestJob> destino(trabajo);
  Respuesta respuesta([destino](std::string sobre) { enviar_sobre(destino, std::move(sobre)); }, clave);
  Invocacion inv{clave, QUrl::fromPercentEncoding(cabeceras.value(CABECERA_ARGUMENTOS)).toStdString(), ventana,
                 std::move(respuesta), std::move(*documento)};
  if (inv.argumentos.empty()) inv.argumentos = "{}";
  // Once here, for every command: no unit then copies, dumps or walks a
  // page value deep enough to exhaust the stack.
  if (auto llano = comprobar_anidamiento(inv.argumentos, clave); !llano) {
    inv.respuesta.rechazar(llano.error());
    return;
  }
  auto no_encontrado = fmt::format("Command {} not found", clave);
  if (clave.starts_with("plugin:")) {
    // Only an installed unit serves its keys: a facility left out of the
    // builder leaves them unknown, granted or not.
    const ComandoUnidad* comando = buscar_comando(qt_, clave);
    if (!comando) {
      inv.respuesta.rechazar(no_encontrado);
      return;
    }
    (*comando)(qt_, inv);
    return;
  }
  const auto& programa = qt_.programa.comandos;
  if (!programa || !programa(qt_.app(), inv)) inv.respuesta.rechazar(no_encontrado);
}

ManejadorLocal::ManejadorLocal(ShellQt& qt, QObject* padre) : QWebEngineUrlSchemeHandler(padre), qt_(qt) {}

void ManejadorLocal::requestStarted(QWebEngineUrlRequestJob* trabajo) {
  std::string ruta = trabajo->requestUrl().path().toStdString();
  if (ruta.empty() || ruta == "/") ruta = "/index.html";
  const auto& recursos = qt_.contexto.recursos.recursos;
  auto it = recursos.find(ruta);
  if (it == recursos.end()) {
    trabajo->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  auto pagina = descomprimir_brotli(it->second);
  if (!pagina) {
    trabajo->fail(QWebEngineUrlRequestJob::RequestFailed);
    return;
  }
  auto* buffer = new QBuffer(trabajo);
  buffer->setData(QByteArray::fromStdString(*pagina));
  trabajo->reply(ruta.ends_with(".html") ? "text/html;charset=utf-8" : "application/octet-stream", buffer);
}

void registrar_esquemas() {
  QWebEngineUrlScheme puente(ESQUEMA_PUENTE);
  puente.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  puente.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled |
                  QWebEngineUrlScheme::ContentSecurityPolicyIgnored);
  QWebEngineUrlScheme::registerScheme(puente);

  QWebEngineUrlScheme local(ESQUEMA_LOCAL);
  local.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  local.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(local);
}

std::expected<void, std::string> instalar_puente(ShellQt& n) {
  auto datos = n.app().carpeta_datos_app();
  n.perfil = new QWebEngineProfile(QStringLiteral("tolvenar"), n.qapp.get());
  if (datos) n.perfil->setPersistentStoragePath(QString::fromStdString((*datos / "webview").string()));
  n.puente = new ManejadorPuente(n, n.qapp.get());
  n.perfil->installUrlSchemeHandler(ESQUEMA_PUENTE, n.puente);
  n.perfil->installUrlSchemeHandler(ESQUEMA_LOCAL, new ManejadorLocal(n, n.qapp.get()));
  return {};
}

std::expected<void, std::string> asegurar_motor(ShellQt& n) {
  if (n.perfil) return {};
  if (auto r = instalar_puente(n); !r) return r;
  inyectar_scripts(n);
  return {};
}

}  // namespace tolvenar::shell

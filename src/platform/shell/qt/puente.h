#pragma once
// The command bridge: pages call commands with an XMLHttpRequest to a scheme
// of ours; the caller is known by what a page cannot forge.
//
//   page ──XHR tolvenar-ipc://localhost/<key>──► interceptor of that page
//        (stamps the window label and the shell's seal, overwriting the page's)
//   ──► ManejadorPuente: origin = the engine's initiator of the request
//        (the page's own href only when its origin is that initiator)
//   ──► authority ──► shell command or the program's handler ──► JSON envelope

#include <QBuffer>
#include <QPointer>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlSchemeHandler>

#include <string>

#include "platform/shell/qt/shell_qt.h"

namespace tolvenar::shell {

inline constexpr char ESQUEMA_PUENTE[] = "tolvenar-ipc";
inline constexpr char ESQUEMA_LOCAL[] = "tolvenar";
inline constexpr char CABECERA_VENTANA[] = "Tolvenar-Ventana";
inline constexpr char CABECERA_SELLO[] = "Tolvenar-Sello";
inline constexpr char CABECERA_ARGUMENTOS[] = "Tolvenar-Args";
inline constexpr char CABECERA_HREF[] = "Tolvenar-Href";
// "<ficha>.<document>": the first half proves the page API of a document
// sent it, the second names that document.
inline constexpr char CABECERA_DOCUMENTO[] = "Tolvenar-Documento";
// Where api.js holds the ficha until the shell injects it.
inline constexpr char MARCA_FICHA[] = "@ficha-documento@";

// The text the page API of every document carries, and nothing else: made
// from the seal, from which it cannot be turned back.
[[nodiscard]] std::string ficha_documentos(const ShellQt& qt);

class InterceptorVentana : public QWebEngineUrlRequestInterceptor {
  Q_OBJECT
 public:
  InterceptorVentana(std::string etiqueta, std::string sello, QObject* padre);
  void interceptRequest(QWebEngineUrlRequestInfo& info) override;

 private:
  QByteArray etiqueta_;
  QByteArray sello_;
};

class ManejadorPuente : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  ManejadorPuente(ShellQt& qt, QObject* padre);
  void requestStarted(QWebEngineUrlRequestJob* trabajo) override;

 private:
  ShellQt& qt_;
};

class ManejadorLocal : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  ManejadorLocal(ShellQt& qt, QObject* padre);
  void requestStarted(QWebEngineUrlRequestJob* trabajo) override;

 private:
  ShellQt& qt_;
};

}  // namespace tolvenar::shell

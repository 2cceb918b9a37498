#include <QtGlobal>

#include <string>

#include "platform/registro/registro.h"
#include "platform/shell/qt/nucleo_qt.h"

namespace tolvenar::shell {
namespace {

registro::Nivel nivel_de(QtMsgType tipo) {
  switch (tipo) {
    case QtDebugMsg: return registro::Nivel::Debug;
    case QtInfoMsg: return registro::Nivel::Info;
    case QtWarningMsg: return registro::Nivel::Warn;
    case QtCriticalMsg:
    case QtFatalMsg: return registro::Nivel::Error;
  }
  return registro::Nivel::Info;
}

void al_mensaje(QtMsgType tipo, const QMessageLogContext& contexto, const QString& mensaje) {
  // The engine's page console arrives under the "js" category.
  std::string objetivo = contexto.category && std::string_view(contexto.category) != "default"
                             ? std::string("qt::") + contexto.category
                             : std::string("qt");
  // One record, one line: some of the engine's reports span many lines.
  registro::escribir(nivel_de(tipo), objetivo, mensaje.simplified().toStdString());
}

}  // namespace

void instalar_mensajes_qt() { qInstallMessageHandler(al_mensaje); }

}  // namespace tolvenar::shell

#include <QtGlobal>

#include <mutex>
#include <string>

#include <fmt/format.h>

#include "platform/base/registro/registro.h"
#include "platform/shell/mensajes_motor.h"
#include "platform/shell/qt/shell_qt.h"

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

// Qt calls the handler from whichever thread speaks, the engine's among them.
std::mutex mutex_limite;
EstadoLimite estado_limite;

[[nodiscard]] Admision admitir(QtMsgType tipo) {
  // A fatal message ends the process right after: it is the one worth keeping.
  if (tipo == QtFatalMsg) return {true, 0};
  std::lock_guard candado(mutex_limite);
  return admitir_mensaje(estado_limite, LimiteMensajes{}, std::chrono::steady_clock::now());
}

void al_mensaje(QtMsgType tipo, const QMessageLogContext& contexto, const QString& mensaje) {
  std::string_view categoria = contexto.category ? contexto.category : "default";
  // The engine reports every page's console under "js". Page output is the
  // page's, not the program's: any page, a refused one too, could write
  // into the log and rotate the program's records away.
  if (categoria == "js") return;
  auto admision = admitir(tipo);
  if (!admision.escribir) return;
  std::string objetivo = categoria != "default" ? "qt::" + std::string(categoria) : std::string("qt");
  if (admision.omitidos_antes > 0) {
    registro::escribir(registro::Nivel::Warn, "qt",
                       fmt::format("Se omitieron {} mensajes de Qt y del motor web: llegaban demasiado seguido.",
                                   admision.omitidos_antes));
  }
  // Cut before anything else touches it: a message can be megabytes long.
  // One record, one line: some of the engine's reports span many lines.
  const auto maximo = static_cast<qsizetype>(MAX_MENSAJE_MOTOR);
  const bool largo = mensaje.size() > maximo;
  std::string texto = (largo ? mensaje.left(maximo) : mensaje).simplified().toStdString();
  registro::escribir(nivel_de(tipo), objetivo, recortar_mensaje(texto, MAX_MENSAJE_MOTOR, largo));
}

}  // namespace

void instalar_mensajes_qt() { qInstallMessageHandler(al_mensaje); }

}  // namespace tolvenar::shell

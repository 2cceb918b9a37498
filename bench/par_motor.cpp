// The bare-engine peer of the whole-process benchmarks: the least a Qt
// WebEngine program must do to run what Tolvenar runs. It starts the same
// three companions from its own folder, waits for 3210 and then 3211 the
// way the program does (a connect, a 250 ms pause after each refusal), and
// shows the same three pages on one shared profile. Nothing else: no log,
// no tray, no bridge, no single-instance guard, no update check.

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpSocket>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <memory>
#include <vector>

namespace {

constexpr int PAUSA_MS = 250;
constexpr int INTENTOS = 60;

struct Pagina {
  const char* url;
  bool visible;
  bool autoplay_sin_gesto;
};

constexpr Pagina PAGINAS[] = {
    {"http://localhost:3211/login.html", true, false},
    {"http://localhost:3211/tts-motor.html", false, false},
    {"http://localhost:3210/widgets/sonidos.html", false, true},
};

// The companions end when their standard input closes, so the processes
// stay owned here until the peer itself ends.
std::vector<std::unique_ptr<QProcess>> iniciar_companeros(const QString& carpeta) {
  auto entorno = QProcessEnvironment::systemEnvironment();
  auto datos = QDir(QDir::tempPath()).filePath("tolvenar-par-datos");
  QDir().mkpath(datos);
  entorno.insert("TOLVENAR_DATOS", datos);
  entorno.insert("TOLVENAR_LOGS", "");
  std::vector<std::unique_ptr<QProcess>> hijos;
  for (const char* script : {"main.js", "servidorCuentas.js", "sincronizadorNube.js"}) {
    auto hijo = std::make_unique<QProcess>();
    hijo->setProcessEnvironment(entorno);
    hijo->setWorkingDirectory(carpeta);
    hijo->setStandardOutputFile(QProcess::nullDevice());
    hijo->setStandardErrorFile(QProcess::nullDevice());
    hijo->start(QDir(carpeta).filePath("node"), {QDir(carpeta).filePath(script)});
    hijos.push_back(std::move(hijo));
  }
  return hijos;
}

// Calls `listo` once 127.0.0.1:<puerto> accepts, or after the last attempt.
void esperar_puerto(quint16 puerto, int intento, std::function<void()> listo) {
  auto* sonda = new QTcpSocket();
  QObject::connect(sonda, &QTcpSocket::connected, [sonda, listo] {
    sonda->deleteLater();
    listo();
  });
  QObject::connect(sonda, &QTcpSocket::errorOccurred, [sonda, puerto, intento, listo] {
    sonda->deleteLater();
    if (intento + 1 >= INTENTOS) {
      listo();
      return;
    }
    QTimer::singleShot(PAUSA_MS, [puerto, intento, listo] { esperar_puerto(puerto, intento + 1, listo); });
  });
  sonda->connectToHost(QStringLiteral("127.0.0.1"), puerto);
}

void mostrar_paginas(QWebEngineProfile* perfil) {
  for (const auto& p : PAGINAS) {
    auto* vista = new QWebEngineView(perfil);
    vista->page()->settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, !p.autoplay_sin_gesto);
    if (p.visible) {
      vista->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
      vista->resize(1200, 800);
    } else {
      vista->setWindowFlags(Qt::Tool);
    }
    vista->setUrl(QUrl(QString::fromLatin1(p.url)));
    if (p.visible) vista->show();
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication qapp(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  auto hijos = iniciar_companeros(QCoreApplication::applicationDirPath());
  auto* perfil = new QWebEngineProfile(QStringLiteral("par"), &qapp);
  esperar_puerto(3210, 0, [perfil] { esperar_puerto(3211, 0, [perfil] { mostrar_paginas(perfil); }); });
  return qapp.exec();
}

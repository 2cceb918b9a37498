// A file manager for the tests: it owns org.freedesktop.FileManager1 on the
// session bus and prints, one line each, the items it is asked to show
// ("ShowItems <uri>"), so a test sees exactly what the program sent. It
// shows nothing and opens nothing. Prints "listo" once it owns the name.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>

#include <cstdio>

namespace {

class GestorArchivos : public QDBusVirtualObject {
 public:
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& mensaje, const QDBusConnection& conexion) override {
    if (mensaje.interface() != QLatin1String("org.freedesktop.FileManager1")) return false;
    if (mensaje.member() == QLatin1String("ShowItems") && !mensaje.arguments().isEmpty()) {
      for (const auto& uri : mensaje.arguments().at(0).toStringList())
        std::printf("ShowItems %s\n", uri.toUtf8().constData());
      std::fflush(stdout);
    }
    conexion.send(mensaje.createReply());
    return true;
  }
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  auto bus = QDBusConnection::sessionBus();
  GestorArchivos gestor;
  if (!bus.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), &gestor) ||
      !bus.registerService(QStringLiteral("org.freedesktop.FileManager1"))) {
    std::fprintf(stderr, "no se pudo tomar org.freedesktop.FileManager1: %s\n",
                 bus.lastError().message().toUtf8().constData());
    return 1;
  }
  std::printf("listo\n");
  std::fflush(stdout);
  return app.exec();
}

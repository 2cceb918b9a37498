// The stop signals on the event loop: the first one caught asks for the
// program's orderly stop, the one its own exit entry runs. The handler and
// its pipe belong to the program's process set-up; this unit only watches
// the pipe.

#include <QSocketNotifier>

#include "platform/procesos/propio.h"
#include "platform/shell/qt/shell_qt.h"

namespace tolvenar::shell {

// Event loop only. Without the pipe (a test program that never set up the
// process) there is nothing to watch.
void vigilar_senales_de_cierre(ShellQt& n) {
  int fd = procesos::descriptor_senales_cierre();
  if (fd < 0) return;
  auto* notificador = new QSocketNotifier(fd, QSocketNotifier::Read, n.qapp.get());
  QObject::connect(notificador, &QSocketNotifier::activated, notificador, [&n] {
    if (procesos::leer_senales_cierre().empty()) return;
    solicitar_salida(n.app());
  });
}

}  // namespace tolvenar::shell

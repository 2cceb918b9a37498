// The POSIX form of the program's own process set-up: signal dispositions,
// the child-reaper role and the stop signals' self-pipe. Only OS calls for
// the program's own process live here.

#if !defined(__unix__) && !defined(__APPLE__)
#error "propio_posix.cpp builds only on POSIX systems"
#endif

#include "platform/procesos/propio.h"
#include "platform/procesos/posix/hijos_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace tolvenar::procesos {
namespace {

std::optional<std::vector<std::string>> entorno_capturado;
int tubo_senales[2] = {-1, -1};
// Lock-free, so the handler may touch it.
std::atomic<int> senales_recibidas{0};
static_assert(std::atomic<int>::is_always_lock_free);

constexpr int SENALES_CIERRE[] = {SIGTERM, SIGINT, SIGHUP};

// Async-signal-safe only: one write and, the second time, _exit. errno is
// saved because the interrupted code may be reading it.
void al_recibir(int senal) {
  int guardado = errno;
  if (senales_recibidas.fetch_add(1) > 0) ::_exit(128 + senal);
  unsigned char byte = static_cast<unsigned char>(senal);
  // A full pipe means a signal already waits there; the stop runs once anyway.
  (void)!::write(tubo_senales[1], &byte, 1);
  errno = guardado;
}

void capturar_senales() {
  if (::pipe2(tubo_senales, O_CLOEXEC | O_NONBLOCK) != 0) {
    // Without the pipe the signals keep their default: they end the program
    // at once, as they did before, which is still a way out.
    tubo_senales[0] = tubo_senales[1] = -1;
    return;
  }
  struct sigaction accion{};
  accion.sa_handler = al_recibir;
  sigemptyset(&accion.sa_mask);
  // SA_RESTART: the threads that the signal interrupts (readers, waits) go
  // on as if nothing happened.
  accion.sa_flags = SA_RESTART;
  for (int senal : SENALES_CIERRE) ::sigaction(senal, &accion, nullptr);
}

// A standard stream the program was started without would otherwise be
// the number the next open or pipe takes: the stop-signal pipe would land on
// 0 and 1, and the log's copy for standard output would be written into it
// and read back as stop signals. open takes the lowest free number, so in
// this order each one lands where it belongs.
void abrir_estandar_cerrados() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    int nuevo = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    // Without /dev/null there is nothing better to put there.
    if (nuevo >= 0 && nuevo != fd) ::close(nuevo);
  }
}

}  // namespace

void preparar_proceso() {
  abrir_estandar_cerrados();
  // A caught handler is reset by exec, an ignored one is not: children get
  // SIGPIPE back at its default through their spawn attributes.
  ::signal(SIGPIPE, SIG_IGN);
#if defined(__linux__)
  // Orphans of the companions' helpers come back here instead of to init,
  // so the program can still end and reap them. A failure leaves the
  // platform's default, which only weakens that clean-up.
  (void)::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
#endif
  iniciar_recolector();
  std::vector<std::string> entorno;
  for (char** e = environ; e && *e; ++e) entorno.emplace_back(*e);
  entorno_capturado = std::move(entorno);
  capturar_senales();
}

const std::optional<std::vector<std::string>>& entorno_inicial() { return entorno_capturado; }

int descriptor_senales_cierre() { return tubo_senales[0]; }

std::vector<int> leer_senales_cierre() {
  std::vector<int> senales;
  if (tubo_senales[0] < 0) return senales;
  unsigned char bytes[16];
  for (;;) {
    ssize_t n = ::read(tubo_senales[0], bytes, sizeof bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return senales;  // EAGAIN: nothing more waits
    for (ssize_t i = 0; i < n; ++i) senales.push_back(bytes[i]);
  }
}

}  // namespace tolvenar::procesos

// The POSIX form of the child-process facility. Only what starts, feeds,
// reads, waits for and kills a child on a POSIX system lives here: pipes,
// posix_spawn, the reader and waiter threads, signals.
//
//   waiter:  waitid(WNOWAIT) ── child ended ──> kill its group ─> stop pipe ─┐
//   readers: poll(stream, stop) ─ lines ... ─ stop seen: read what the     <─┘
//            stream holds now, hand it out, end
//   waiter:  join both readers ─> reap ─> reap adopted group members ─> Terminado
//
// The end is seen when it happens, not when the last holder of the pipes
// (a helper that inherited them) closes them; what the child wrote before
// it ended is still delivered first. Everything that does
// not touch the OS belongs in ../procesos.cpp.

#if !defined(__unix__) && !defined(__APPLE__)
#error "procesos_posix.cpp builds only on POSIX systems"
#endif

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include <asio/use_future.hpp>
#include <fmt/format.h>

#include "platform/base/sistema/posix/lanzamiento_posix.h"
#include "platform/base/sistema/sistema.h"
#include "platform/procesos/arbol.h"
#include "platform/procesos/detalle.h"
#include "platform/procesos/posix/hijos_posix.h"
#include "platform/procesos/procesos.h"
#include "platform/procesos/propio.h"

extern char** environ;

namespace tolvenar::procesos {

struct EstadoHijo {
  EstadoHijo(pid_t p, int fd) : pid(p), entrada(fd) {}
  ~EstadoHijo() {
    if (entrada >= 0) ::close(entrada);
  }

  const pid_t pid;
  // Guards `recogido`: once the waiter has reaped the child its pid may name
  // another process, so a kill must never race the reap.
  std::mutex mutex_proceso;
  bool recogido = false;
  // Guards `entrada`, so that closing never races a write on the same fd.
  std::mutex mutex_entrada;
  int entrada;  // write end of the child's standard input, -1 once closed
};

namespace {

using sistema::texto_errno;

// Owns one descriptor; closes it unless it was handed over.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& o) noexcept : fd_(o.soltar()) {}
  Descriptor& operator=(Descriptor&& o) noexcept {
    if (this != &o) {
      cerrar();
      fd_ = o.soltar();
    }
    return *this;
  }
  ~Descriptor() { cerrar(); }
  [[nodiscard]] int fd() const { return fd_; }
  int soltar() { return std::exchange(fd_, -1); }

 private:
  void cerrar() {
    // Not retried on EINTR: on Linux the descriptor is gone either way.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
};

struct Tubo {
  Descriptor lectura;
  Descriptor escritura;
};

// Keeps a pipe end off 0, 1 and 2: when the program runs with a standard
// stream closed, pipe2 may hand out that number, and the child's dup2 onto
// 0..2 would then overwrite one end with another.
[[nodiscard]] std::expected<Descriptor, std::string> fuera_de_los_estandar(int fd) {
  if (fd > STDERR_FILENO) return Descriptor(fd);
  int nuevo = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  int error = errno;
  ::close(fd);
  if (nuevo < 0) return std::unexpected("cannot move a pipe descriptor: " + texto_errno(error));
  return Descriptor(nuevo);
}

// Both ends close on exec: a child started later must never hold another
// child's pipe, or that child would not see its standard input end.
[[nodiscard]] std::expected<Tubo, std::string> crear_tubo() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected("cannot create a pipe: " + texto_errno(errno));
  auto lectura = fuera_de_los_estandar(fds[0]);
  auto escritura = fuera_de_los_estandar(fds[1]);
  if (!lectura) return std::unexpected(lectura.error());
  if (!escritura) return std::unexpected(escritura.error());
  return Tubo{std::move(*lectura), std::move(*escritura)};
}

// The program's own environment with the command's variables added; a
// variable the program already has takes the command's value.
// The base is the environment the program started with when it was
// captured, so that what Qt and the web engine set for themselves later
// never reaches a child.
std::vector<std::string> entorno_del_hijo(const Comando& comando) {
  std::vector<std::string_view> base;
  if (const auto& inicial = entorno_inicial()) base.assign(inicial->begin(), inicial->end());
  else for (char** e = environ; e && *e; ++e) base.emplace_back(*e);
  std::vector<std::string> entorno;
  for (std::string_view entrada : base) {
    bool reemplazada = false;
    for (const auto& [nombre, valor] : comando.entorno)
      if (entrada.size() > nombre.size() && entrada.starts_with(nombre) && entrada[nombre.size()] == '=')
        reemplazada = true;
    if (!reemplazada) entorno.emplace_back(entrada);
  }
  for (const auto& [nombre, valor] : comando.entorno) entorno.push_back(nombre + "=" + valor);
  return entorno;
}

std::vector<char*> punteros(std::vector<std::string>& textos) {
  std::vector<char*> p;
  p.reserve(textos.size() + 1);
  for (auto& t : textos) p.push_back(t.data());
  p.push_back(nullptr);
  return p;
}

// The child gets the three pipe ends as 0, 1 and 2 and nothing else, leads a new process
// group (so a forced stop can end its whole tree), starts with no blocked
// signals and with SIGPIPE at its default, whatever the calling thread had.
[[nodiscard]] int preparar(sistema::Lanzamiento& l, const Comando& c, int entrada, int salida, int error) {
  int r = l.error();
  if (!r) r = posix_spawn_file_actions_adddup2(&l.acciones, entrada, STDIN_FILENO);
  if (!r) r = posix_spawn_file_actions_adddup2(&l.acciones, salida, STDOUT_FILENO);
  if (!r) r = posix_spawn_file_actions_adddup2(&l.acciones, error, STDERR_FILENO);
  // Descriptors this program inherited without close-on-exec (a lock that
  // its launcher holds, a terminal's) are not the child's to keep open.
  if (!r) r = posix_spawn_file_actions_addclosefrom_np(&l.acciones, STDERR_FILENO + 1);
  if (!r && c.carpeta_trabajo) r = posix_spawn_file_actions_addchdir_np(&l.acciones, c.carpeta_trabajo->c_str());
  if (!r) r = sistema::senales_por_defecto(l.atributos, POSIX_SPAWN_SETPGROUP);
  if (!r) r = posix_spawnattr_setpgroup(&l.atributos, 0);
  return r;
}

[[nodiscard]] std::expected<pid_t, std::string> lanzar(const Comando& c, int entrada, int salida, int error) {
  sistema::Lanzamiento l;
  if (int r = preparar(l, c, entrada, salida, error); r != 0)
    return std::unexpected(fmt::format("cannot prepare the start of {}: {}", c.programa.string(), texto_errno(r)));
  std::vector<std::string> argumentos{c.programa.string()};
  argumentos.insert(argumentos.end(), c.argumentos.begin(), c.argumentos.end());
  auto entorno = entorno_del_hijo(c);
  auto argv = punteros(argumentos);
  auto envp = punteros(entorno);
  pid_t pid = 0;
  // glibc reports a failed exec (a missing program, a missing working
  // folder) as this call's result, not as a child that exits at once.
  int r = ::posix_spawn(&pid, c.programa.c_str(), &l.acciones, &l.atributos, argv.data(), envp.data());
  if (r == 0) return pid;
  // The result does not say which step failed; a missing working folder
  // would otherwise read like a missing program.
  std::error_code ec;
  if (c.carpeta_trabajo && !std::filesystem::is_directory(*c.carpeta_trabajo, ec))
    return std::unexpected(
        fmt::format("cannot enter the working folder {}: {}", c.carpeta_trabajo->string(), texto_errno(r)));
  return std::unexpected(fmt::format("cannot start {}: {}", c.programa.string(), texto_errno(r)));
}

// Blocks until the channel has room. False when nobody will take the event
// any more (the channel was closed or destroyed).
bool enviar(CanalEventos& canal, Evento evento) {
  // With room in the channel the event goes in at once, without the round
  // trip through a worker that a completion handler costs. A refused
  // try_send leaves the event untouched, so it can still be sent below.
  if (canal.try_send(asio::error_code{}, std::move(evento))) return true;
  if (!canal.is_open()) return false;
  try {
    auto futuro = canal.async_send(asio::error_code{}, std::move(evento), asio::use_future);
    futuro.get();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Asio 1.22's close() drops an event still in the buffer, so the last event
// must have been taken before the channel closes. Only a failed wait takes
// this path, which is why a short poll is good enough here.
void cerrar_cuando_se_tome(CanalEventos& canal) {
  while (canal.ready()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  canal.close();
}

// Set once by the waiter when the child has ended; both readers watch it.
struct Parada {
  Tubo tubo;
  void avisar() {
    char byte = 1;
    // A pipe that cannot take one byte already holds one: the readers see it.
    while (::write(tubo.escritura.fd(), &byte, 1) < 0 && errno == EINTR) {
    }
  }
};

template <class Linea>
bool entregar(CanalEventos& canal, detalle::SeparadorLineas& separador, std::string_view bytes) {
  detalle::agregar_bytes(separador, bytes);
  while (auto linea = detalle::siguiente_linea(separador))
    if (!enviar(canal, Linea{std::move(*linea)})) return false;
  return true;
}

// What the stream holds at this moment and no more: a helper that keeps
// writing after the child's end must not keep the termination waiting.
template <class Linea>
void vaciar_lo_que_queda(int fd, CanalEventos& canal, detalle::SeparadorLineas& separador) {
  int disponibles = 0;
  if (::ioctl(fd, FIONREAD, &disponibles) != 0) return;
  char bloque[64 * 1024];
  size_t quedan = static_cast<size_t>(disponibles);
  while (quedan > 0) {
    ssize_t n = ::read(fd, bloque, std::min(quedan, sizeof bloque));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    quedan -= static_cast<size_t>(n);
    if (!entregar<Linea>(canal, separador, std::string_view(bloque, static_cast<size_t>(n)))) return;
  }
}

// Until the stream ends or the child has ended; the last unterminated bytes
// leave as one line.
template <class Linea>
void leer_flujo(Descriptor fd, std::shared_ptr<Parada> parada, std::shared_ptr<CanalEventos> canal) {
  detalle::SeparadorLineas separador;
  char bloque[64 * 1024];
  for (;;) {
    pollfd vigilados[2] = {{fd.fd(), POLLIN, 0}, {parada->tubo.lectura.fd(), POLLIN, 0}};
    int r = ::poll(vigilados, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) break;
    if (vigilados[1].revents != 0) {
      vaciar_lo_que_queda<Linea>(fd.fd(), *canal, separador);
      break;
    }
    ssize_t n = ::read(fd.fd(), bloque, sizeof bloque);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of stream; a read error ends it too
    if (!entregar<Linea>(*canal, separador, std::string_view(bloque, static_cast<size_t>(n)))) return;
  }
  if (auto ultima = detalle::resto_final(separador)) (void)enviar(*canal, Linea{std::move(*ultima)});
}

// Sees the end without reaping, so the pid (and with it the process group)
// cannot be taken by another process while the group is being ended.
[[nodiscard]] std::expected<siginfo_t, std::string> esperar_salida(EstadoHijo& estado) {
  siginfo_t info{};
  int r;
  do {
    r = ::waitid(P_PID, static_cast<id_t>(estado.pid), &info, WEXITED | WNOWAIT);
  } while (r != 0 && errno == EINTR);
  if (r != 0) return std::unexpected(fmt::format("cannot wait for pid {}: {}", estado.pid, texto_errno(errno)));
  return info;
}

// The reap and the `recogido` flag change together under the lock that a
// kill takes.
[[nodiscard]] std::expected<Terminado, std::string> recoger_hijo(EstadoHijo& estado,
                                                                 const std::expected<siginfo_t, std::string>& visto) {
  std::lock_guard cerrojo(estado.mutex_proceso);
  estado.recogido = true;  // after a failed wait the pid can no longer be trusted either
  if (!visto) return std::unexpected(visto.error());
  int estado_salida = 0;
  while (::waitpid(estado.pid, &estado_salida, 0) < 0 && errno == EINTR) {
  }
  if (visto->si_code == CLD_EXITED) return Terminado{visto->si_status, std::nullopt};
  return Terminado{std::nullopt, visto->si_status};
}

void esperar_hijo(std::shared_ptr<EstadoHijo> estado, std::shared_ptr<CanalEventos> canal,
                  std::shared_ptr<Parada> parada, std::thread lector_salida, std::thread lector_error) {
  auto visto = esperar_salida(*estado);
  // The child led its own group: whatever it started there ends with it.
  // Its unreaped pid still holds the group's number, so no stranger's
  // group can be hit.
  if (visto) (void)::kill(-estado->pid, SIGKILL);
  parada->avisar();
  lector_salida.join();
  lector_error.join();
  // Members that came to this program as orphans are reaped while the
  // unreaped leader still keeps the group's number from reuse.
  if (visto) recoger_adoptados(static_cast<uint32_t>(estado->pid));
  auto fin = recoger_hijo(*estado, visto);
  hijos::olvidar(estado->pid);
  if (fin) {
    (void)enviar(*canal, *fin);  // a receiver that went away needs nothing more
    return;
  }
  if (enviar(*canal, FalloEspera{fin.error()})) cerrar_cuando_se_tome(*canal);
}

// A child whose watching threads could not all start. The channel closes
// first, so that a reader blocked on a full channel gives up, and the stop
// pipe ends the readers' waits; the child (whose group is still its own)
// is ended with its group and reaped.
void abandonar_hijo(EstadoHijo& estado, Parada& parada, CanalEventos& canal, std::thread& lector_salida,
                    std::thread& lector_error) {
  (void)::kill(-estado.pid, SIGKILL);
  canal.close();
  parada.avisar();
  if (lector_salida.joinable()) lector_salida.join();
  if (lector_error.joinable()) lector_error.join();
  {
    std::lock_guard cerrojo(estado.mutex_proceso);
    while (::waitpid(estado.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    estado.recogido = true;
  }
  hijos::olvidar(estado.pid);
}

// Blocks SIGPIPE on the calling thread for one write and swallows the one
// that the write raised, so a child that closed its end turns into EPIPE
// instead of ending the program, without changing the process-wide handler.
class SinSigpipe {
 public:
  SinSigpipe() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &previa_);
    sigset_t pendientes;
    sigpending(&pendientes);
    ya_pendiente_ = sigismember(&pendientes, SIGPIPE) == 1;
  }
  ~SinSigpipe() {
    if (levantada_ && !ya_pendiente_) {
      timespec cero{};
      while (sigtimedwait(&pipe_, nullptr, &cero) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previa_, nullptr);
  }
  void marcar_levantada() { levantada_ = true; }

 private:
  sigset_t pipe_{}, previa_{};
  bool ya_pendiente_ = false;
  bool levantada_ = false;
};

}  // namespace

std::expected<Generado, std::string> generar(const Comando& comando) {
  auto entrada = crear_tubo();
  if (!entrada) return std::unexpected(entrada.error());
  auto salida = crear_tubo();
  if (!salida) return std::unexpected(salida.error());
  auto error = crear_tubo();
  if (!error) return std::unexpected(error.error());
  auto tubo_parada = crear_tubo();
  if (!tubo_parada) return std::unexpected(tubo_parada.error());
  std::vector<std::string> marca;
  for (const auto& [nombre, valor] : comando.entorno) marca.push_back(nombre + "=" + valor);
  auto pid = hijos::lanzar_registrado(
      [&] { return lanzar(comando, entrada->lectura.fd(), salida->escritura.fd(), error->escritura.fd()); },
      std::move(marca));
  if (!pid) return std::unexpected(pid.error());
  // The child's ends close here, so each stream ends when the child (and
  // whatever inherited them) has closed them.
  entrada->lectura = Descriptor();
  salida->escritura = Descriptor();
  error->escritura = Descriptor();

  auto estado = std::make_shared<EstadoHijo>(*pid, entrada->escritura.soltar());
  auto canal = std::make_shared<CanalEventos>(runtime::ejecutor(), 1);
  auto parada = std::make_shared<Parada>(Parada{std::move(*tubo_parada)});
  std::thread lector_salida, lector_error;
  try {
    lector_salida = std::thread(leer_flujo<LineaSalida>, std::move(salida->lectura), parada, canal);
    lector_error = std::thread(leer_flujo<LineaError>, std::move(error->lectura), parada, canal);
    std::thread(esperar_hijo, estado, canal, parada, std::move(lector_salida), std::move(lector_error)).detach();
  } catch (const std::system_error& e) {
    // Nobody would ever read, wait for or end this child: it goes now.
    abandonar_hijo(*estado, *parada, *canal, lector_salida, lector_error);
    return std::unexpected(fmt::format("cannot start a thread to watch pid {}: {}", *pid, e.what()));
  }
  return Generado{std::move(canal), Hijo(std::move(estado))};
}

namespace detalle {

std::expected<std::filesystem::path, std::string> carpeta_del_programa() {
  auto carpeta = sistema::carpeta_del_ejecutable();
  if (!carpeta)
    return std::unexpected("cannot determine the location of the running program: " + texto_errno(carpeta.error()));
  return *carpeta;
}

std::string nombre_ejecutable(std::string_view nombre) { return std::string(nombre); }

uint32_t pid_de(const EstadoHijo& estado) { return static_cast<uint32_t>(estado.pid); }

std::expected<void, std::string> escribir_entrada(EstadoHijo& estado, std::string_view bytes) {
  std::lock_guard cerrojo(estado.mutex_entrada);
  if (estado.entrada < 0)
    return std::unexpected(fmt::format("cannot write to pid {}: its standard input is closed", estado.pid));
  SinSigpipe sin_sigpipe;
  while (!bytes.empty()) {
    ssize_t n = ::write(estado.entrada, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      if (error == EPIPE) sin_sigpipe.marcar_levantada();
      return std::unexpected(fmt::format("cannot write to pid {}: {}", estado.pid, texto_errno(error)));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

std::expected<void, std::string> matar_hijo(EstadoHijo& estado) {
  {
    std::lock_guard cerrojo(estado.mutex_proceso);
    // A child already reaped has ended: there is nothing left to kill, and
    // its pid may belong to someone else by now.
    if (!estado.recogido && ::kill(estado.pid, SIGKILL) != 0)
      return std::unexpected(fmt::format("cannot kill pid {}: {}", estado.pid, texto_errno(errno)));
  }
  cerrar_entrada(estado);
  return {};
}

void cerrar_entrada(EstadoHijo& estado) {
  std::lock_guard cerrojo(estado.mutex_entrada);
  if (estado.entrada >= 0) ::close(estado.entrada);
  estado.entrada = -1;
}

}  // namespace detalle
}  // namespace tolvenar::procesos

// POSIX record of the facility's children, the reaper of the orphans that
// the program adopts as the reaper of its descendants, and the sweep of
// what the children left behind. Only OS calls for those live here.
//
//   child helper (own session) ── child ends ──> helper adopted by us
//   helper ends ──> zombie, ppid us ──> reaper: not a listed child, not
//   in our own group ──> waitpid
//
// The program's own group holds what the libraries start (the web
// engine's helpers, the kill tool): those have waiters of their own.

#if !defined(__unix__) && !defined(__APPLE__)
#error "hijos_posix.cpp builds only on POSIX systems"
#endif

#include "platform/procesos/posix/hijos_posix.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "platform/procesos/arbol.h"

namespace tolvenar::procesos {
namespace {

struct Registro {
  std::mutex mutex;
  // Started and not yet reaped by their waiters; each leads its own group.
  // A reaped child's group goes with it: its waiter ended every member.
  std::set<pid_t> sin_recoger;
  std::set<std::vector<std::string>> marcas;  // the environment entries added to children
  std::condition_variable hay_hijos;          // the reaper waits here while the program has no child
};

Registro& registro() {
  static auto* r = new Registro;  // the reaper outlives static destruction
  return *r;
}

// While a zombie of someone else's waits for its waiter, the reaper looks
// again after this pause instead of spinning on it.
constexpr std::chrono::milliseconds PAUSA_AJENO{100};
// Without any child, only a start of ours can bring one worth reaping; the
// wait is bounded for children the program's libraries start.
constexpr std::chrono::seconds ESPERA_SIN_HIJOS{1};

// Under the registry's lock: reaps the ended children that are adopted
// orphans. True when it reaped one.
bool recoger_huerfanos(Registro& r) {
  const auto propio = static_cast<uint32_t>(::getpid());
  const auto grupo_propio = static_cast<uint32_t>(::getpgrp());
  bool alguno = false;
  for (const auto& p : procesos_del_sistema()) {
    if (!p.zombi || p.padre != propio || p.grupo == grupo_propio) continue;
    if (r.sin_recoger.contains(static_cast<pid_t>(p.pid))) continue;
    if (::waitpid(static_cast<pid_t>(p.pid), nullptr, WNOHANG) > 0) alguno = true;
  }
  return alguno;
}

// Runs on a thread of its own for the life of the process.
void recoger_siempre() {
  auto& r = registro();
  for (;;) {
    siginfo_t info{};
    // Sees that some child ended without reaping it: it may be one whose
    // waiter must see it first.
    int e = ::waitid(P_ALL, 0, &info, WEXITED | WNOWAIT);
    if (e != 0 && errno == EINTR) continue;
    std::unique_lock cerrojo(r.mutex);
    if (e != 0) {
      r.hay_hijos.wait_for(cerrojo, ESPERA_SIN_HIJOS);
      continue;
    }
    if (recoger_huerfanos(r)) continue;
    cerrojo.unlock();
    std::this_thread::sleep_for(PAUSA_AJENO);
  }
}

// Whether the environment of `pid` holds every entry of one of the marks.
bool lleva_marca(uint32_t pid, const std::set<std::vector<std::string>>& marcas) {
  std::ifstream archivo(fmt::format("/proc/{}/environ", pid), std::ios::binary);
  std::string bloque((std::istreambuf_iterator<char>(archivo)), std::istreambuf_iterator<char>());
  std::set<std::string_view> entradas;
  for (size_t inicio = 0; inicio < bloque.size();) {
    size_t fin = bloque.find('\0', inicio);
    if (fin == std::string::npos) fin = bloque.size();
    entradas.emplace(bloque.data() + inicio, fin - inicio);
    inicio = fin + 1;
  }
  return std::any_of(marcas.begin(), marcas.end(), [&](const std::vector<std::string>& marca) {
    return std::all_of(marca.begin(), marca.end(), [&](const std::string& m) { return entradas.contains(m); });
  });
}

}  // namespace

namespace hijos {

std::expected<pid_t, std::string> lanzar_registrado(const std::function<std::expected<pid_t, std::string>()>& lanzar,
                                                    std::vector<std::string> marca) {
  auto& r = registro();
  std::expected<pid_t, std::string> pid;
  {
    std::lock_guard cerrojo(r.mutex);
    pid = lanzar();
    if (!pid) return pid;
    r.sin_recoger.insert(*pid);
    if (!marca.empty()) r.marcas.insert(std::move(marca));
  }
  r.hay_hijos.notify_all();
  return pid;
}

void olvidar(pid_t pid) {
  auto& r = registro();
  std::lock_guard cerrojo(r.mutex);
  r.sin_recoger.erase(pid);
}

}  // namespace hijos

void iniciar_recolector() {
  try {
    std::thread(recoger_siempre).detach();
  } catch (const std::system_error&) {
    // Without it, adopted orphans wait as zombies until the program ends,
    // which is what the system would do without the reaper role.
  }
}

void terminar_restantes() {
  std::set<pid_t> grupos;
  std::set<std::vector<std::string>> marcas;
  {
    auto& r = registro();
    std::lock_guard cerrojo(r.mutex);
    grupos = r.sin_recoger;
    marcas = r.marcas;
  }
  const uint32_t propio[] = {static_cast<uint32_t>(::getpid())};
  const auto tabla = procesos_del_sistema();
  std::vector<Huella> restantes;
  for (const auto& h : descendientes(tabla, propio)) {
    auto p = std::find_if(tabla.begin(), tabla.end(), [&](const ProcesoVisto& v) { return v.pid == h.pid; });
    bool de_un_hijo = grupos.contains(static_cast<pid_t>(p->grupo)) || lleva_marca(h.pid, marcas);
    if (de_un_hijo) restantes.push_back(h);
  }
  // Ended only: a child still listed is reaped by its waiter, which must
  // see its end; the reaper takes the others.
  matar_procesos(restantes);
}

}  // namespace tolvenar::procesos

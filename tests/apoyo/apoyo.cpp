/*
 * Test helpers for Linux: a temporary folder deleted with its contents when destroyed, whole-file
 * writes and reads, loopback port probes, polling until a condition holds, and child processes
 * with redirected standard streams whose exit codes are collected. The binary's own folder and a
 * process's state are read from /proc.
 */
#include "apoyo/apoyo.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tolvenar::pruebas {

namespace fs = std::filesystem;

CarpetaTemporal::CarpetaTemporal() {
  std::string plantilla = (fs::temp_directory_path() / "tolvenar-prueba-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, so the buffer ends up holding the created path.
  if (!::mkdtemp(plantilla.data())) throw std::runtime_error("cannot create a temporary folder");
  ruta_ = plantilla;
}

CarpetaTemporal::~CarpetaTemporal() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  fs::remove_all(ruta_, ec);
}

void escribir_archivo(const fs::path& ruta, const std::string& contenido) {
  fs::create_directories(ruta.parent_path());
  std::ofstream f(ruta, std::ios::binary | std::ios::trunc);
  f << contenido;
}

std::string leer_archivo(const fs::path& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

uint16_t puerto_libre() {
  // Binding to port 0 lets the kernel choose a port, which getsockname reads back; the socket is
  // then closed so that the caller can bind that port itself.
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in dir{};
  dir.sin_family = AF_INET;
  dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  dir.sin_port = 0;
  socklen_t largo = sizeof dir;
  if (::bind(s, reinterpret_cast<sockaddr*>(&dir), sizeof dir) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&dir), &largo) != 0) {
    ::close(s);
    throw std::runtime_error("cannot find a free port");
  }
  ::close(s);
  return ntohs(dir.sin_port);
}

bool puerto_abierto(uint16_t puerto) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in dir{};
  dir.sin_family = AF_INET;
  dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  dir.sin_port = htons(puerto);
  // A successful connect means something is listening on that loopback port.
  bool abierto = ::connect(s, reinterpret_cast<sockaddr*>(&dir), sizeof dir) == 0;
  ::close(s);
  return abierto;
}

bool esperar_hasta(const std::function<bool()>& condicion, std::chrono::milliseconds limite) {
  auto fin = std::chrono::steady_clock::now() + limite;
  while (std::chrono::steady_clock::now() < fin) {
    if (condicion()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A last check after the deadline, so a condition that became true during the final 10 ms sleep
  // still counts.
  return condicion();
}

fs::path carpeta_binarios() { return fs::read_symlink("/proc/self/exe").parent_path(); }

fs::path programa_node() {
  auto junto = carpeta_binarios() / "node";
  // A node beside the test binary wins; otherwise the bare name is looked up on PATH by
  // posix_spawnp.
  return fs::exists(junto) ? junto : fs::path("node");
}

int lanzar_programa(const std::vector<std::string>& argv, int entrada, int salida) {
  std::vector<std::string> copia = argv;
  std::vector<char*> args;
  for (auto& a : copia) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t acciones;
  posix_spawn_file_actions_init(&acciones);
  // A negative descriptor means /dev/null; stdout and stderr both go to the same output.
  if (entrada >= 0) posix_spawn_file_actions_adddup2(&acciones, entrada, 0);
  else posix_spawn_file_actions_addopen(&acciones, 0, "/dev/null", O_RDONLY, 0);
  for (int destino : {1, 2}) {
    if (salida >= 0) posix_spawn_file_actions_adddup2(&acciones, salida, destino);
    else posix_spawn_file_actions_addopen(&acciones, destino, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = -1;
  // posix_spawnp returns its error number instead of setting errno; the child inherits this
  // process's environment.
  int e = posix_spawnp(&pid, args[0], &acciones, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&acciones);
  return e == 0 ? pid : -1;
}

int esperar_programa(int pid) {
  int estado = 0;
  while (::waitpid(pid, &estado, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A child killed by a signal gives -1, the same as a failed wait.
  return WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
}

int ejecutar_programa(const std::vector<std::string>& argv, const fs::path& registro) {
  int fd = ::open(registro.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  int pid = lanzar_programa(argv, -1, fd);
  ::close(fd);
  return pid < 0 ? -1 : esperar_programa(pid);
}

bool proceso_en_marcha(uint32_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string linea;
  if (!std::getline(f, linea)) return false;
  // The name in parentheses may itself contain ')' or spaces, so the last one is used; the state
  // letter follows after one space.
  auto fin_nombre = linea.rfind(')');
  if (fin_nombre == std::string::npos || fin_nombre + 2 >= linea.size()) return false;
  char estado = linea[fin_nombre + 2];
  // Zombie and dead processes count as gone, and so does a missing stat file.
  return estado != 'Z' && estado != 'X';
}

}  // namespace tolvenar::pruebas

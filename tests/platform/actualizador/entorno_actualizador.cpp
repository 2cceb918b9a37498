#include "entorno_actualizador.h"

#include "apoyo/descargas_terminadas.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <spawn.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

extern char** environ;

namespace tolvenar::actualizador::pruebas {

using tolvenar::pruebas::escribir_archivo;
using tolvenar::pruebas::leer_archivo;

namespace {

[[nodiscard]] pid_t lanzar(const std::vector<std::string>& argv, int fd_salida) {
  std::vector<char*> args;
  std::vector<std::string> copia = argv;
  for (auto& a : copia) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t acciones;
  posix_spawn_file_actions_init(&acciones);
  posix_spawn_file_actions_addopen(&acciones, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&acciones, fd_salida, 1);
  posix_spawn_file_actions_adddup2(&acciones, fd_salida, 2);
  pid_t pid = -1;
  int e = posix_spawnp(&pid, args[0], &acciones, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&acciones);
  return e == 0 ? pid : -1;
}

[[nodiscard]] int esperar_salida(pid_t pid) {
  int estado = 0;
  while (::waitpid(pid, &estado, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
}

void exigir(int codigo, const std::vector<std::string>& argv, const fs::path& registro) {
  if (codigo == 0) return;
  throw std::runtime_error(argv[0] + " failed: " + leer_archivo(registro));
}

[[nodiscard]] ClavesMinisign crear_claves(const fs::path& carpeta, const std::string& nombre) {
  ClavesMinisign c{carpeta / (nombre + ".pub"), carpeta / (nombre + ".key"), {}};
  std::vector<std::string> argv = {"minisign", "-G", "-W", "-p", c.publica.string(), "-s", c.secreta.string()};
  exigir(ejecutar(argv, carpeta / "minisign.log"), argv, carpeta / "minisign.log");
  c.publica_base64 = base64(leer_archivo(c.publica));
  return c;
}

void crear_certificados(Entorno& e) {
  const fs::path& d = e.carpeta;
  auto registro = d / "openssl.log";
  std::vector<std::vector<std::string>> pasos = {
      {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       (d / "ca.key").string(), "-out", e.ca.string(), "-days", "2", "-subj", "/CN=Tolvenar pruebas CA", "-addext",
       "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
      {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       e.clave_servidor.string(), "-out", (d / "servidor.csr").string(), "-subj", "/CN=localhost"},
      {"openssl", "x509", "-req", "-in", (d / "servidor.csr").string(), "-CA", e.ca.string(), "-CAkey",
       (d / "ca.key").string(), "-CAcreateserial", "-out", e.certificado.string(), "-days", "2", "-extfile",
       (d / "extensiones.cnf").string()},
  };
  escribir_archivo(d / "extensiones.cnf",
                   "subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost\n"
                   "basicConstraints=CA:FALSE\n"
                   "extendedKeyUsage=serverAuth\n");
  for (const auto& argv : pasos) exigir(ejecutar(argv, registro), argv, registro);
}

struct EntornoPropio {
  tolvenar::pruebas::CarpetaTemporal carpeta;
  Entorno e;
  EntornoPropio() {
    e.carpeta = carpeta.ruta();
    e.ca = e.carpeta / "ca.pem";
    e.certificado = e.carpeta / "servidor.pem";
    e.clave_servidor = e.carpeta / "servidor.key";
    crear_certificados(e);
    e.claves = crear_claves(e.carpeta, "principal");
    e.otras_claves = crear_claves(e.carpeta, "otra");
    // A proxy of the machine must never see the tests' loopback requests.
    ::setenv("no_proxy", "127.0.0.1,localhost,::1", 1);
    ::setenv("NO_PROXY", "127.0.0.1,localhost,::1", 1);
  }
};

[[nodiscard]] fs::path programa_node() {
  auto junto = tolvenar::pruebas::carpeta_binarios() / "node";
  return fs::exists(junto) ? junto : fs::path("node");
}

}  // namespace

int ejecutar(const std::vector<std::string>& argv, const fs::path& registro) {
  int fd = ::open(registro.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  pid_t pid = lanzar(argv, fd);
  ::close(fd);
  return pid < 0 ? -1 : esperar_salida(pid);
}

std::string base64(std::string_view bytes) {
  std::string salida(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(salida.data(), salida.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  salida.resize(salida.size() - 1);  // the terminating NUL
  return salida;
}

Bytes a_bytes(std::string_view texto) { return Bytes(texto.begin(), texto.end()); }

const Entorno& entorno() {
  static EntornoPropio propio;
  return propio.e;
}

std::string firmar(const ClavesMinisign& claves, const Bytes& datos, bool legado) {
  tolvenar::pruebas::CarpetaTemporal carpeta;
  auto archivo = carpeta.ruta() / "paquete";
  escribir_archivo(archivo, std::string(datos.begin(), datos.end()));
  std::vector<std::string> argv = {"minisign", "-S", "-s", claves.secreta.string(), "-m", archivo.string(), "-x",
                                   (carpeta.ruta() / "paquete.minisig").string()};
  if (legado) argv.insert(argv.begin() + 2, "-l");
  exigir(ejecutar(argv, carpeta.ruta() / "minisign.log"), argv, carpeta.ruta() / "minisign.log");
  return leer_archivo(carpeta.ruta() / "paquete.minisig");
}

Configuracion configuracion_de_prueba(std::vector<std::string> endpoints) {
  Configuracion c;
  c.endpoints = std::move(endpoints);
  c.clave_publica = entorno().claves.publica_base64;
  c.modo_instalacion = "passive";
  c.version_actual = "0.1.70";
  c.ca_adicional = entorno().ca;
  return c;
}

ServidorHttps::ServidorHttps(const Rutas& rutas, const std::string& host) : host_(host) {
  const Entorno& e = entorno();
  auto archivo = carpeta_.ruta() / "rutas.json";
  escribir_archivo(archivo, nlohmann::json(rutas).dump());
  int tubo[2];
  if (::pipe2(tubo, O_CLOEXEC) != 0) throw std::runtime_error("cannot create a pipe");
  auto guion = fs::path(__FILE__).parent_path() / "servidor" / "servidor.js";
  pid_ = lanzar({programa_node().string(), guion.string(), archivo.string(), e.certificado.string(),
                 e.clave_servidor.string(), host},
                tubo[1]);
  ::close(tubo[1]);
  if (pid_ < 0) {
    ::close(tubo[0]);
    throw std::runtime_error("cannot start the test server");
  }
  lector_ = std::thread([this, fd = tubo[0]] { leer(fd); });
  std::unique_lock candado(mutex_);
  bool listo = cambio_.wait_for(candado, std::chrono::seconds(20), [&] { return puerto_ != 0 || terminado_; });
  if (!listo || puerto_ == 0) {
    std::string salida;
    for (const auto& l : lineas_) salida += l + "\n";
    candado.unlock();
    detener();
    throw std::runtime_error("the test server did not start: " + salida);
  }
}

ServidorHttps::~ServidorHttps() { detener(); }

void ServidorHttps::detener() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    (void)esperar_salida(pid_);
    pid_ = -1;
  }
  if (lector_.joinable()) lector_.join();
}

void ServidorHttps::leer(int fd) {
  std::string pendiente;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pendiente.append(buffer, static_cast<size_t>(n));
    for (size_t fin; (fin = pendiente.find('\n')) != std::string::npos; pendiente.erase(0, fin + 1)) {
      std::string linea = pendiente.substr(0, fin);
      std::lock_guard candado(mutex_);
      if (linea.starts_with("PUERTO ")) puerto_ = static_cast<uint16_t>(std::stoi(linea.substr(7)));
      lineas_.push_back(std::move(linea));
      cambio_.notify_all();
    }
  }
  ::close(fd);
  std::lock_guard candado(mutex_);
  terminado_ = true;
  cambio_.notify_all();
}

std::string ServidorHttps::url(const std::string& ruta) const {
  std::string anfitrion = host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
  return "https://" + anfitrion + ":" + std::to_string(puerto_) + ruta;
}

std::vector<nlohmann::json> ServidorHttps::eventos_sin_esperar(const std::string& tipo) const {
  std::vector<nlohmann::json> salida;
  for (const auto& l : lineas_) {
    if (l.starts_with(tipo + " ")) salida.push_back(nlohmann::json::parse(l.substr(tipo.size() + 1)));
  }
  return salida;
}

std::vector<nlohmann::json> ServidorHttps::eventos(const std::string& tipo, size_t al_menos,
                                                   std::chrono::milliseconds limite) const {
  std::unique_lock candado(mutex_);
  std::vector<nlohmann::json> salida;
  cambio_.wait_for(candado, limite, [&] {
    salida = eventos_sin_esperar(tipo);
    return salida.size() >= al_menos || terminado_;
  });
  return salida;
}

OyenteMudo::OyenteMudo() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in direccion{};
  direccion.sin_family = AF_INET;
  direccion.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t largo = sizeof direccion;
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&direccion), sizeof direccion) != 0 ||
      ::listen(fd_, 8) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&direccion), &largo) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  puerto_ = ntohs(direccion.sin_port);
}

OyenteMudo::~OyenteMudo() {
  if (fd_ >= 0) ::close(fd_);
}

bool OyenteMudo::alguien_conecto() const {
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

}  // namespace tolvenar::actualizador::pruebas

namespace {
// Registered once per test program, before main runs.
[[maybe_unused]] auto* const descargas_terminadas =
    ::testing::AddGlobalTestEnvironment(new tolvenar::pruebas::DescargasTerminadas);
}  // namespace

#include "update/apoyo_update.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <fmt/format.h>

#include "apoyo/descargas_terminadas.h"
#include "common/log.h"

extern char** environ;

namespace tolvenar::pruebas::update {

std::string como_texto(const std::expected<std::string, std::string>& respuesta) {
  return respuesta ? aceptacion(*respuesta) : rechazo(respuesta.error());
}
std::string aceptacion(std::string_view json) { return fmt::format("aceptado: {}", json); }
std::string rechazo(std::string_view error) { return fmt::format("rechazado: {}", error); }

Registros::Registros()
    : id_(registro::observar([this](registro::Nivel nivel, std::string_view objetivo, std::string_view mensaje) {
        if (objetivo != log::OBJETIVO) return;
        std::lock_guard cerrojo(mutex_);
        registros_.push_back({nivel, std::string(mensaje), std::chrono::steady_clock::now()});
      })) {}

Registros::~Registros() { registro::dejar_de_observar(id_); }

std::vector<Registro> Registros::todos() const {
  std::lock_guard cerrojo(mutex_);
  return registros_;
}

std::vector<std::string> Registros::de_nivel(registro::Nivel nivel) const {
  std::vector<std::string> mensajes;
  for (auto& r : todos())
    if (r.nivel == nivel) mensajes.push_back(r.mensaje);
  return mensajes;
}

size_t Registros::contar(std::string_view mensaje) const {
  auto t = todos();
  return std::count_if(t.begin(), t.end(), [&](const Registro& r) { return r.mensaje == mensaje; });
}

bool Registros::esperar(std::string_view mensaje, size_t veces, std::chrono::milliseconds limite) const {
  return esperar_hasta([&] { return contar(mensaje) >= veces; }, limite);
}

namespace {

// Runs a tool in `carpeta`; its output is read only when it fails.
void herramienta(const fs::path& carpeta, const std::string& orden) {
  auto salida = carpeta / "herramienta.log";
  auto completa = fmt::format("cd '{}' && {} >'{}' 2>&1 </dev/null", carpeta.string(), orden, salida.string());
  if (std::system(completa.c_str()) != 0)
    throw std::runtime_error(fmt::format("`{}` failed: {}", orden, leer_archivo(salida)));
}

Material crear_material(const fs::path& carpeta) {
  const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  herramienta(carpeta, "openssl req -x509 " + ec +
                           " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Tolvenar Prueba CA'"
                           " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
  herramienta(carpeta, "openssl req " + ec + " -keyout servidor.key -out servidor.csr -subj /CN=localhost");
  escribir_archivo(carpeta / "ext.cnf",
                   "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\nbasicConstraints=CA:FALSE\n"
                   "extendedKeyUsage=serverAuth\n");
  herramienta(carpeta,
              "openssl x509 -req -in servidor.csr -CA ca.pem -CAkey ca.key -CAcreateserial"
              " -out servidor.pem -days 2 -extfile ext.cnf");
  for (const char* nombre : {"principal", "otra"})
    herramienta(carpeta, fmt::format("minisign -G -W -p {0}.pub -s {0}.key", nombre));
  return {carpeta / "ca.pem", carpeta / "servidor.pem", carpeta / "servidor.key", carpeta};
}

const char* nombre_clave(Clave clave) { return clave == Clave::Principal ? "principal" : "otra"; }

fs::path servidor_js() { return fs::path(__FILE__).parent_path() / "servidor" / "servidor.js"; }

std::string programa_node() {
  auto junto = carpeta_binarios() / "node";
  return fs::exists(junto) ? junto.string() : std::string("node");
}

// The first line the server prints, within `limite`.
std::string leer_linea(int fd, std::chrono::milliseconds limite) {
  std::string linea;
  auto fin = std::chrono::steady_clock::now() + limite;
  while (linea.find('\n') == std::string::npos) {
    auto falta = std::chrono::duration_cast<std::chrono::milliseconds>(fin - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (falta.count() <= 0 || ::poll(&p, 1, static_cast<int>(falta.count())) <= 0) break;
    char trozo[256];
    auto n = ::read(fd, trozo, sizeof trozo);
    if (n <= 0) break;
    linea.append(trozo, static_cast<size_t>(n));
  }
  return linea;
}

struct SalidasRegistradas {
  std::mutex mutex;
  std::vector<int> codigos;
};

// XDG_DATA_HOME is set once, before the first application exists: changing
// the environment while workers read it is a data race.
void preparar_entorno() {
  static CarpetaTemporal base;
  static bool hecho = [] {
    ::setenv("XDG_DATA_HOME", (base.ruta() / "xdg").c_str(), 1);
    ::setenv("HOME", (base.ruta() / "home").c_str(), 1);
    return true;
  }();
  (void)hecho;
}

}  // namespace

const Material& material() {
  static CarpetaTemporal carpeta;
  static const Material m = crear_material(carpeta.ruta());
  return m;
}

std::string clave_publica(Clave clave) {
  return base64(bytes_de(leer_archivo(material().carpeta / fmt::format("{}.pub", nombre_clave(clave)))));
}

std::string firmar(const Bytes& datos, Clave clave) {
  static std::atomic<int> contador{0};
  const auto& m = material();
  auto archivo = fmt::format("firmado-{}", contador++);
  escribir_archivo(m.carpeta / archivo, std::string(datos.begin(), datos.end()));
  herramienta(m.carpeta,
              fmt::format("minisign -S -s {}.key -m {} -x {}.minisig", nombre_clave(clave), archivo, archivo));
  return base64(bytes_de(leer_archivo(m.carpeta / (archivo + ".minisig"))));
}

std::string base64(const Bytes& datos) {
  static constexpr char ALFABETO[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string texto;
  for (size_t i = 0; i < datos.size(); i += 3) {
    uint32_t bloque = uint32_t{datos[i]} << 16;
    if (i + 1 < datos.size()) bloque |= uint32_t{datos[i + 1]} << 8;
    if (i + 2 < datos.size()) bloque |= uint32_t{datos[i + 2]};
    texto += ALFABETO[(bloque >> 18) & 63];
    texto += ALFABETO[(bloque >> 12) & 63];
    texto += i + 1 < datos.size() ? ALFABETO[(bloque >> 6) & 63] : '=';
    texto += i + 2 < datos.size() ? ALFABETO[bloque & 63] : '=';
  }
  return texto;
}

Bytes bytes_de(std::string_view texto) { return Bytes(texto.begin(), texto.end()); }

Servidor::Servidor(std::string host) : host_(std::move(host)) {
  const auto& m = material();
  rutas(Json::object());
  escribir_archivo(carpeta_.ruta() / "pedidos.log", "");
  int entrada[2], salida[2];
  if (::pipe2(entrada, O_CLOEXEC) != 0 || ::pipe2(salida, O_CLOEXEC) != 0)
    throw std::runtime_error("cannot create the server's pipes");
  posix_spawn_file_actions_t acciones;
  posix_spawn_file_actions_init(&acciones);
  posix_spawn_file_actions_adddup2(&acciones, entrada[0], 0);
  posix_spawn_file_actions_adddup2(&acciones, salida[1], 1);
  std::vector<std::string> args = {programa_node(),
                                   servidor_js().string(),
                                   host_,
                                   m.certificado.string(),
                                   m.clave_servidor.string(),
                                   (carpeta_.ruta() / "rutas.json").string(),
                                   (carpeta_.ruta() / "pedidos.log").string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int r = ::posix_spawnp(&pid_, argv[0], &acciones, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&acciones);
  ::close(entrada[0]);
  ::close(salida[1]);
  entrada_ = entrada[1];
  if (r != 0) {
    ::close(salida[0]);
    pid_ = -1;
    throw std::runtime_error(fmt::format("cannot start node: {}", std::strerror(r)));
  }
  auto linea = leer_linea(salida[0], std::chrono::seconds(15));
  ::close(salida[0]);  // it prints nothing after its port
  if (!linea.starts_with("puerto ")) {
    detener();
    throw std::runtime_error("the test server did not start: " + linea);
  }
  puerto_ = static_cast<uint16_t>(std::stoi(linea.substr(7)));
}

Servidor::~Servidor() { detener(); }

void Servidor::detener() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int estado = 0;
    (void)::waitpid(pid_, &estado, 0);
    pid_ = -1;
  }
  if (entrada_ >= 0) ::close(std::exchange(entrada_, -1));
}

std::string Servidor::url(std::string_view ruta) const {
  auto host = host_.find(':') == std::string::npos ? host_ : "[" + host_ + "]";
  return fmt::format("https://{}:{}{}", host, puerto_, ruta);
}

void Servidor::rutas(const Json& rutas) {
  // Renamed into place: the server may read the file at any moment.
  auto temporal = carpeta_.ruta() / "rutas.json.nuevo";
  escribir_archivo(temporal, rutas.dump());
  fs::rename(temporal, carpeta_.ruta() / "rutas.json");
}

std::vector<Json> Servidor::pedidos(std::string_view ruta) const {
  std::vector<Json> lista;
  std::ifstream archivo(carpeta_.ruta() / "pedidos.log");
  for (std::string linea; std::getline(archivo, linea);) {
    if (linea.empty()) continue;
    auto pedido = Json::parse(linea);
    if (pedido["ruta"] == ruta) lista.push_back(std::move(pedido));
  }
  return lista;
}

Json respuesta(int estado, const Bytes& cuerpo) { return {{"estado", estado}, {"cuerpo64", base64(cuerpo)}}; }

Json manifiesto(std::string_view version, std::optional<std::string> notas, std::string_view url,
                std::string_view firma) {
  Json m = {{"version", version},
            {"pub_date", "2026-03-01T12:00:00Z"},
            {"platforms", {{"linux-x86_64-run", {{"url", url}, {"signature", firma}}}}}};
  if (notas) m["notes"] = *notas;
  return m;
}

Actualizacion actualizacion(std::string_view nueva, std::string url, std::string firma) {
  Actualizacion a;
  a.version_actual = VERSION_ACTUAL;
  a.version_nueva = nueva;
  a.url_descarga = std::move(url);
  a.firma = std::move(firma);
  return a;
}

shell::App crear_app(std::string endpoint, const OpcionesApp& opciones) {
  preparar_entorno();
  static std::atomic<int> contador{0};
  auto identificador = fmt::format("dev.kovaltis.tolvenar.update-{}-{}", ::getpid(), contador++);
  auto app = shell::crear_app({identificador, "Tolvenar", opciones.recursos});
  app.gestionar<ListaSidecars>();
  app.gestionar<BanderaCierre>();
  app.gestionar<HistorialCaidas>();
  if (opciones.estados_update) {
    app.gestionar<ActualizacionDisponible>();
    app.gestionar<ActualizacionDescargada>();
    app.gestionar<DescargaEnCurso>();
    app.gestionar<ProgresoDescargaEstado>();
  }
  app.gestionar<SalidasRegistradas>();
  auto registradas = app.estado<SalidasRegistradas>();
  app.nucleo().al_salir = [registradas](int codigo) {
    std::lock_guard cerrojo(registradas->mutex);
    registradas->codigos.push_back(codigo);
  };
  app.gestionar<actualizador::Configuracion>();
  auto& conf = *app.estado<actualizador::Configuracion>();
  conf.endpoints = {std::move(endpoint)};
  conf.clave_publica = clave_publica();
  conf.modo_instalacion = "passive";
  conf.version_actual = VERSION_ACTUAL;
  conf.ca_adicional = material().ca;
  return app;
}

std::vector<int> salidas(const shell::App& app) {
  auto registradas = app.estado<SalidasRegistradas>();
  std::lock_guard cerrojo(registradas->mutex);
  return registradas->codigos;
}

std::optional<Actualizacion> disponible(const shell::App& app) {
  return app.estado<ActualizacionDisponible>()->valor.con([](auto& v) { return v; });
}
std::optional<DescargaGuardada> descargada(const shell::App& app) {
  return app.estado<ActualizacionDescargada>()->valor.con([](auto& v) { return v; });
}
bool en_curso(const shell::App& app) {
  return app.estado<DescargaEnCurso>()->valor.con([](bool& v) { return v; });
}
ProgresoDescarga progreso(const shell::App& app) {
  return app.estado<ProgresoDescargaEstado>()->valor.con([](ProgresoDescarga& p) { return p; });
}

}  // namespace tolvenar::pruebas::update

namespace {
// Registered once per test program, before main runs.
[[maybe_unused]] auto* const descargas_terminadas =
    ::testing::AddGlobalTestEnvironment(new tolvenar::pruebas::DescargasTerminadas);
}  // namespace

/*
 * Runs the Node HTTPS script as a child process and talks to it through files in a temporary
 * folder. The constructor writes the routes file and starts the child with the certificate, key,
 * routes and events paths. It keeps the write end of a pipe as the child's input and waits until
 * the child prints its port to the output log. rutas replaces the routes file by rename, and the
 * event queries read lines of the events file. detener kills and reaps the child and closes the
 * pipe.
 */
#include "apoyo/servidor_https.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <stdexcept>
#include <utility>

#include "apoyo/material.h"

namespace tolvenar::pruebas {

namespace fs = std::filesystem;

namespace {

fs::path guion() { return fs::path(__FILE__).parent_path() / "servidor_https.js"; }

// The port the server printed, once it printed it.
std::optional<uint16_t> puerto_anunciado(const fs::path& salida) {
  std::ifstream archivo(salida);
  for (std::string linea; std::getline(archivo, linea);) {
    // A line such as "puerto 8443" gives 8443: the seven characters of "puerto " are skipped.
    if (linea.starts_with("puerto ")) return static_cast<uint16_t>(std::stoi(linea.substr(7)));
  }
  return std::nullopt;
}

}  // namespace

ServidorHttps::ServidorHttps(const Rutas& rutas_iniciales, std::string host) : host_(std::move(host)) {
  const Material& m = material();
  // Written before launch, so the child finds the routes file when it starts.
  rutas(Json(rutas_iniciales));
  auto eventos = carpeta_.ruta() / "eventos.log";
  auto salida = carpeta_.ruta() / "salida.log";
  escribir_archivo(eventos, "");
  int tubo[2];
  // Both ends close on exec, so no program started later keeps the write end open.
  if (::pipe2(tubo, O_CLOEXEC) != 0) throw std::runtime_error("cannot create the server's pipe");
  int fd_salida = ::open(salida.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  pid_ = fd_salida < 0 ? -1
                       : lanzar_programa({programa_node().string(), guion().string(), host_, m.certificado.string(),
                                          m.clave_servidor.string(), (carpeta_.ruta() / "rutas.json").string(),
                                          eventos.string()},
                                         tubo[0], fd_salida);
  if (fd_salida >= 0) ::close(fd_salida);
  ::close(tubo[0]);
  entrada_ = tubo[1];
  if (pid_ < 0) {
    detener();
    throw std::runtime_error("cannot start the test server");
  }
  std::optional<uint16_t> puerto;
  (void)esperar_hasta([&] { return (puerto = puerto_anunciado(salida)) || !proceso_en_marcha(static_cast<uint32_t>(pid_)); },  // started: positive
                      std::chrono::seconds(20));
  if (!puerto) {
    detener();
    throw std::runtime_error("the test server did not start: " + leer_archivo(salida));
  }
  puerto_ = *puerto;
}

ServidorHttps::~ServidorHttps() { detener(); }

void ServidorHttps::detener() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    (void)esperar_programa(std::exchange(pid_, -1));
  }
  if (entrada_ >= 0) ::close(std::exchange(entrada_, -1));
}

std::string ServidorHttps::url(std::string_view ruta) const {
  std::string anfitrion = host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
  return "https://" + anfitrion + ":" + std::to_string(puerto_) + std::string(ruta);
}

void ServidorHttps::rutas(const Json& rutas) {
  // Renamed into place: the server may read the file at any moment.
  auto temporal = carpeta_.ruta() / "rutas.json.nuevo";
  escribir_archivo(temporal, rutas.is_null() ? "{}" : rutas.dump());
  fs::rename(temporal, carpeta_.ruta() / "rutas.json");
}

std::vector<Json> ServidorHttps::eventos_escritos(std::string_view tipo) const {
  std::vector<Json> lista;
  std::ifstream archivo(carpeta_.ruta() / "eventos.log");
  std::string prefijo = std::string(tipo) + " ";
  // The server writes each line at once; a line without its end is still
  // being written.
  for (std::string linea; std::getline(archivo, linea) && !archivo.eof();) {
    // Lines read "<tipo> <json>"; the text after the type and its space is parsed.
    if (linea.starts_with(prefijo)) lista.push_back(Json::parse(linea.substr(prefijo.size())));
  }
  return lista;
}

std::vector<Json> ServidorHttps::eventos(std::string_view tipo, size_t al_menos,
                                         std::chrono::milliseconds limite) const {
  std::vector<Json> lista;
  (void)esperar_hasta([&] { return (lista = eventos_escritos(tipo)).size() >= al_menos; }, limite);
  return lista;
}

std::vector<Json> ServidorHttps::pedidos(std::string_view ruta) const {
  std::vector<Json> lista;
  for (auto& pedido : eventos_escritos("PETICION"))
    if (pedido["ruta"] == ruta) lista.push_back(std::move(pedido));
  return lista;
}

}  // namespace tolvenar::pruebas

/*
 * Gives the updater's tests two things: a configuration that trusts the test kit's CA and its main
 * public key, and a loopback listener that accepts connections but never answers them. It also
 * registers the kit's global DescargasTerminadas test environment once for the whole test program.
 */
#include "entorno_actualizador.h"

#include "apoyo/descargas_terminadas.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace tolvenar::actualizador::pruebas {

Configuracion configuracion_de_prueba(std::vector<std::string> endpoints) {
  Configuracion c;
  c.endpoints = std::move(endpoints);
  c.clave_publica = material().principal.publica_base64;
  c.modo_instalacion = "passive";
  c.version_actual = "0.1.70";
  c.ca_adicional = material().ca;
  return c;
}

OyenteMudo::OyenteMudo() {
  // SOCK_CLOEXEC keeps this socket out of any process the test program starts.
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in direccion{};
  direccion.sin_family = AF_INET;
  direccion.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t largo = sizeof direccion;
  // The zeroed address leaves the port at 0, so bind takes a free port chosen by the kernel, and
  // getsockname then reads back which port it was.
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
  // A zero timeout makes poll return at once; a pending connection in the listen queue shows up as
  // POLLIN on the listening socket.
  return ::poll(&p, 1, 0) > 0;
}

}  // namespace tolvenar::actualizador::pruebas

namespace {
// Registered once per test program, before main runs.
[[maybe_unused]] auto* const descargas_terminadas =
    ::testing::AddGlobalTestEnvironment(new tolvenar::pruebas::DescargasTerminadas);
}  // namespace

// The program as it ships, except for where it looks for updates: the
// endpoint, the signing key and an extra CA come from the environment, so
// that the end-to-end tests can point its updater at their own HTTPS server.
// The program itself reads no environment for these.
//
//   TOLVENAR_PRUEBA_ENDPOINT  the release manifest URL
//   TOLVENAR_PRUEBA_CLAVE     base64 of the minisign public key file
//   TOLVENAR_PRUEBA_CA        a PEM file of the CA that signed the server's certificate

#include <cstdio>
#include <cstdlib>

#include "app/callbacks.h"
#include "app/ejecutar.h"
#include "platform/actualizador/actualizador.h"
#include "platform/procesos/propio.h"

int main() {
  using namespace tolvenar;
  // As the program's own entry point does, before anything else runs.
  procesos::preparar_proceso();
  auto constructor = constructor_del_programa();
  auto contexto = construir_contexto_en_hilo();
  if (!contexto) {
    std::fprintf(stderr, "no se pudo armar el contexto: %s\n", contexto.error().c_str());
    return shell::CODIGO_FALLO_FATAL;
  }
  auto& ajustes = contexto->configuracion.ajustes_plugins.at("updater");
  if (const char* e = std::getenv("TOLVENAR_PRUEBA_ENDPOINT")) ajustes["endpoints"] = nlohmann::ordered_json::array({e});
  if (const char* k = std::getenv("TOLVENAR_PRUEBA_CLAVE")) ajustes["pubkey"] = k;
  auto construido = construir_shell(constructor, std::move(*contexto));
  if (!construido) shell::error_fatal(construido.error());
  if (const char* ca = std::getenv("TOLVENAR_PRUEBA_CA"))
    construido->app().estado<actualizador::Configuracion>()->ca_adicional = ca;
  shell::correr_bucle(std::move(*construido), manejar_ejecucion);
}

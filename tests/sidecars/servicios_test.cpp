/*
 * Runs iniciar_servicios in the sidecar environment, where every sidecar script gets eco.js as its
 * companion. The table test puts listeners of different kinds on the widgets and login ports. It
 * then checks the connections each listener saw, the time the start took, the Error and Warn lines
 * and the names listed. The other two tests cover the data folder: it is created with its missing
 * parents before any start and the flag is then cleared, while an unusable folder starts nothing
 * and leaves the flag set.
 */
#include "sidecars/servicios.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "apoyo/apoyo.h"
#include "sidecars/entorno_sidecars.h"

namespace tolvenar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pruebas::escribir_archivo;
using pruebas::leer_archivo;
using pruebas::Familia;
using registro::Nivel;
using pruebas::Oyente;
using pruebas::OpcionesOyente;
using pruebas::correr;

// The one Error line expected whenever the wait runs out of tries, compared by exact text.
constexpr std::string_view SIN_TIEMPO = "Los servidores de Tolvenar no arrancaron a tiempo.";

class IniciarServicios : public pruebas::EntornoSidecars {
 protected:
  void SetUp() override {
    EntornoSidecars::SetUp();
    // A fatal failure in the base setup leaves the environment incomplete, so no companions are
    // placed on top of it.
    if (HasFatalFailure()) return;
    for (const auto& sidecar : SIDECARS) poner_companero(sidecar.script, "eco.js");
  }

  // Called at the top of each table case so every case runs on a new app. The ports must be free
  // before the app is created, so a listener left by an earlier case cannot answer for this one.
  void nueva_app() {
    limpiar();
    exigir_puertos_libres();
    crear_app(recursos());
  }
};

enum class Escucha { Nada, V4, SoloV6, ColaLlena };

// Returns null for Escucha::Nada, which is why the callers test the pointer before calling
// detener.
std::unique_ptr<Oyente> escuchar(uint16_t puerto, Escucha escucha) {
  std::unique_ptr<Oyente> oyente;
  switch (escucha) {
    case Escucha::Nada: break;
    case Escucha::V4: oyente = std::make_unique<Oyente>(puerto); break;
    case Escucha::SoloV6: oyente = std::make_unique<Oyente>(puerto, OpcionesOyente{.familia = Familia::V6Solo}); break;
    case Escucha::ColaLlena:
      // With a zero backlog, no accepting and the queue filled, a connect here is neither
      // completed nor refused, so each try lasts until limite_conexion: two tries of 300 ms give
      // the 600 ms minimum in the table.
      oyente = std::make_unique<Oyente>(puerto, OpcionesOyente{.cola = 0, .acepta = false});
      oyente->llenar_cola();
      break;
  }
  return oyente;
}

TEST_F(IniciarServicios, EsperaElPuertoDeWidgetsYLuegoElDeLogin) {
  struct Caso {
    const char* nombre;
    Escucha widgets;
    Escucha login;
    AjustesArranque ajustes;
    std::optional<int> conexiones_widgets;  // nullopt: a listener that never accepts
    int conexiones_login;
    bool agota;
    std::chrono::milliseconds al_menos;                // pauses that must have been slept
    std::optional<std::chrono::milliseconds> menos_de;  // pauses that must not have been
  };
  // Minimum times are tries times pause: 3 tries with 250 ms pauses give at least 750 ms, because
  // a pause follows every failed try. When both ports answer at once, a single 5 s pause would
  // break the 4 s bound. In the first case login listens yet gets no connection, since 3211 is
  // only probed after 3210 answers.
  const Caso casos[] = {
      {"nada en 3210: 3211 ni se prueba", Escucha::Nada, Escucha::V4, {.intentos = 60, .pausa = 10ms}, 0, 0, true,
       600ms, std::nullopt},
      // Few tries with long pauses: a missing last pause could not hide in the
      // time the connects take.
      {"nada en 3210: una pausa tras cada intento fallido, el último también", Escucha::Nada, Escucha::V4,
       {.intentos = 3, .pausa = 250ms}, 0, 0, true, 750ms, std::nullopt},
      {"3210 enseguida y 3211 nunca", Escucha::V4, Escucha::Nada, {.intentos = 3, .pausa = 250ms}, 1, 0, true, 750ms,
       std::nullopt},
      {"los dos enseguida: una conexión a cada uno y ninguna pausa", Escucha::V4, Escucha::V4,
       {.intentos = 60, .pausa = 5s}, 1, 1, false, 0ms, 4s},
      {"3210 solo en el loopback IPv6 nunca cuenta", Escucha::SoloV6, Escucha::V4, {.intentos = 5, .pausa = 10ms}, 0,
       0, true, 50ms, std::nullopt},
      {"3210 con la cola llena: cada intento termina en su límite", Escucha::ColaLlena, Escucha::V4,
       {.intentos = 2, .pausa = 10ms, .limite_conexion = 300ms}, std::nullopt, 0, true, 600ms, std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    ASSERT_NO_FATAL_FAILURE(nueva_app());
    auto widgets = escuchar(PUERTO_WIDGETS, c.widgets);
    auto login = escuchar(PUERTO_LOGIN, c.login);
    // Created before the run so it captures every line iniciar_servicios logs.
    pruebas::Registros bitacora;

    auto inicio = std::chrono::steady_clock::now();
    correr(iniciar_servicios(app(), c.ajustes));
    auto duracion = std::chrono::steady_clock::now() - inicio;

    int en_widgets = widgets ? widgets->detener() : 0;
    int en_login = login ? login->detener() : 0;
    // Skipped for the full-queue listener, which never accepts and so cannot count attempts.
    if (c.conexiones_widgets) {
      EXPECT_EQ(en_widgets, *c.conexiones_widgets);
    }
    EXPECT_EQ(en_login, c.conexiones_login);
    EXPECT_EQ(bitacora.de_nivel(Nivel::Error),
              c.agota ? std::vector<std::string>{std::string(SIN_TIEMPO)} : std::vector<std::string>{});
    EXPECT_TRUE(bitacora.de_nivel(Nivel::Warn).empty());
    EXPECT_GE(duracion, c.al_menos);
    if (c.menos_de) {
      EXPECT_LT(duracion, *c.menos_de);
    }
    // The wait does not depend on the starts, which happened first and in order.
    EXPECT_EQ(nombres_listados(), (std::vector<std::string>{"main", "cuentas", "nube"}));
  }
}

TEST_F(IniciarServicios, CreaLaCarpetaDeDatosAntesDelPrimerArranqueYLimpiaLaBandera) {
  // Missing parents are created too.
  fs::path xdg = temporal() / "a" / "b" / "c";
  ::setenv("XDG_DATA_HOME", xdg.c_str(), 1);
  fs::path datos = xdg / IDENTIFICADOR;
  poner_bandera(true);

  correr(iniciar_servicios(app(), {.intentos = 1, .pausa = 0ms}));

  EXPECT_TRUE(fs::is_directory(datos));
  EXPECT_FALSE(bandera());
  auto pids = pids_listados();
  ASSERT_EQ(nombres_listados(), (std::vector<std::string>{"main", "cuentas", "nube"}));
  for (size_t i = 0; i < SIDECARS.size(); ++i) {
    SCOPED_TRACE(std::string(SIDECARS[i].nombre));
    // Each script leaves its pid in the folder it was given; one started
    // before the folder existed would have failed to.
    fs::path marca = datos / (std::string(SIDECARS[i].script) + ".pid");
    // The script writes its pid some time after it starts, so the file is polled before its
    // content is compared with the pid listed at the same index.
    EXPECT_TRUE(pruebas::esperar_hasta([&] { return !leer_archivo(marca).empty(); }));
    EXPECT_EQ(leer_archivo(marca), std::to_string(pids[i]));
  }
}

TEST_F(IniciarServicios, UnaCarpetaDeDatosInutilizableNoArrancaNadaNiLimpiaLaBandera) {
  enum class Falla { OcupadaPorUnArchivo, SinHomeNiXdg };
  struct Caso {
    const char* nombre;
    Falla falla;
  };
  const Caso casos[] = {
      {"la ruta de la carpeta es un archivo", Falla::OcupadaPorUnArchivo},
      {"sin HOME ni XDG_DATA_HOME", Falla::SinHomeNiXdg},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    ASSERT_NO_FATAL_FAILURE(nueva_app());
    std::string esperado;
    if (c.falla == Falla::OcupadaPorUnArchivo) {
      escribir_archivo(datos_app(), "no soy una carpeta");
      std::error_code ec;
      fs::create_directories(datos_app(), ec);
      ASSERT_TRUE(ec);
      // Reuses the message of the same create_directories failure, so the expected line matches
      // the platform's wording.
      esperado = "No se pudo crear la carpeta de datos: " + ec.message();
    } else {
      ::unsetenv("HOME");
      ::unsetenv("XDG_DATA_HOME");
      auto carpeta = app().carpeta_datos_app();
      ASSERT_FALSE(carpeta.has_value());
      esperado = "No se pudo resolver la carpeta de datos: " + carpeta.error();
    }
    poner_bandera(true);
    pruebas::Registros bitacora;

    // Nothing listens: a wait that ran would add its own Error line.
    correr(iniciar_servicios(app(), {.intentos = 1, .pausa = 0ms}));

    EXPECT_EQ(bitacora.de_nivel(Nivel::Error), std::vector<std::string>{esperado});
    EXPECT_TRUE(nombres_listados().empty());
    // No line containing "iniciado" means no sidecar was started.
    EXPECT_EQ(bitacora.contar_que_contienen("iniciado"), 0);
    EXPECT_TRUE(bandera());
  }
}

}  // namespace
}  // namespace tolvenar

/*
 * Checks the shared state holders of the update flow: their empty defaults, how the update phase
 * is chosen from the available, downloaded and in-progress states, the JSON for download progress,
 * and that GuardiaDescarga clears the in-progress flag. Each holder keeps its value in a member
 * whose con method runs a lambda on that value and returns the lambda's result. Phase and progress
 * are read in two steps: a getter builds a snapshot from the holders, then a serializer turns it
 * into a string that is compared byte for byte.
 */
#include "update/estado.h"

#include <gtest/gtest.h>

namespace tolvenar {
namespace {

// The current version is fixed at "0.1.70", so every expected JSON below starts with the same
// "actual" field.
Actualizacion actualizacion(std::string nueva, std::optional<std::string> notas) {
  Actualizacion a;
  a.version_actual = "0.1.70";
  a.version_nueva = std::move(nueva);
  a.notas = std::move(notas);
  return a;
}

TEST(EstadosCompartidos, ValoresIniciales) {
  ListaSidecars lista;
  BanderaCierre bandera;
  HistorialCaidas historial;
  ActualizacionDisponible disponible;
  ActualizacionDescargada descargada;
  DescargaEnCurso en_curso;
  ProgresoDescargaEstado progreso;
  EXPECT_TRUE(lista.lista.con([](auto& v) { return v.empty(); }));
  EXPECT_FALSE(bandera.activa.load());
  EXPECT_TRUE(historial.caidas.con([](auto& m) { return m.empty(); }));
  EXPECT_FALSE(disponible.valor.con([](auto& v) { return v.has_value(); }));
  EXPECT_FALSE(descargada.valor.con([](auto& v) { return v.has_value(); }));
  EXPECT_FALSE(en_curso.valor.con([](bool& v) { return v; }));
  // With no progress yet, total serializes as null rather than 0, which keeps an unknown size
  // apart from an empty one.
  EXPECT_EQ(serializar_progreso(progreso_descarga(progreso)),
            R"({"recibido":0,"total":null,"terminado":false,"intento":0})");
}

struct CasoFase {
  const char* nombre;
  std::optional<Actualizacion> disponible;
  std::optional<Actualizacion> descargada;
  bool en_curso;
  const char* esperado;
};

TEST(EstadoActualizacion, LaFaseSaleDelEstadoQueLaDecide) {
  // Without an available update the result is null, even while a download runs. A downloaded
  // update wins over an available one: 0.1.72 is ignored and 0.1.71 with "Viejas" is reported as
  // descargada.
  CasoFase casos[] = {
      {"nada conocido", std::nullopt, std::nullopt, false, "null"},
      {"descarga en curso sin actualizacion", std::nullopt, std::nullopt, true, "null"},
      {"disponible", actualizacion("0.1.71", "Arreglos"), std::nullopt, false,
       R"({"actual":"0.1.70","nueva":"0.1.71","notas":"Arreglos","fase":"disponible"})"},
      {"descargando", actualizacion("0.1.71", "Arreglos"), std::nullopt, true,
       R"({"actual":"0.1.70","nueva":"0.1.71","notas":"Arreglos","fase":"descargando"})"},
      {"descargada gana a otra disponible", actualizacion("0.1.72", std::nullopt), actualizacion("0.1.71", "Viejas"),
       true, R"({"actual":"0.1.70","nueva":"0.1.71","notas":"Viejas","fase":"descargada"})"},
      {"sin notas escribe null en tercer lugar", actualizacion("0.2.0", std::nullopt), std::nullopt, false,
       R"({"actual":"0.1.70","nueva":"0.2.0","notas":null,"fase":"disponible"})"},
      {"texto con comillas y saltos se escapa", actualizacion("0.2.0", "l\u00ednea \"1\"\n2"), std::nullopt, false,
       "{\"actual\":\"0.1.70\",\"nueva\":\"0.2.0\",\"notas\":\"l\u00ednea \\\"1\\\"\\n2\",\"fase\":\"disponible\"}"},
  };
  for (auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    ActualizacionDisponible disponible;
    ActualizacionDescargada descargada;
    DescargaEnCurso en_curso;
    disponible.valor.con([&](auto& v) { v = c.disponible; });
    // Only the update inside DescargaGuardada reaches the JSON. The bytes {1, 2, 3} never show up
    // in the expected text.
    if (c.descargada) descargada.valor.con([&](auto& v) { v = DescargaGuardada{*c.descargada, {1, 2, 3}}; });
    en_curso.valor.con([&](bool& v) { v = c.en_curso; });
    // Fresh holders per case keep one case's values from leaking into the next.
    EXPECT_EQ(serializar_estado_actualizacion(estado_actualizacion(disponible, descargada, en_curso)), c.esperado);
  }
}

TEST(ProgresoDescarga, SerializaTotalYCampos) {
  ProgresoDescargaEstado p;
  // Both counts are above 2^32, so the expected text shows they serialize as full 64-bit numbers.
  p.valor.con([](ProgresoDescarga& v) { v = {123456789012ULL, 987654321098ULL, true, 3}; });
  EXPECT_EQ(serializar_progreso(progreso_descarga(p)),
            R"({"recibido":123456789012,"total":987654321098,"terminado":true,"intento":3})");
}

TEST(GuardiaDescarga, LiberaLaBanderaAlSalirPorCualquierCamino) {
  auto en_curso = std::make_shared<DescargaEnCurso>();
  en_curso->valor.con([](bool& v) { v = true; });
  {
    GuardiaDescarga g(en_curso);
    EXPECT_TRUE(en_curso->valor.con([](bool& v) { return v; }));
  }
  EXPECT_FALSE(en_curso->valor.con([](bool& v) { return v; }));

  en_curso->valor.con([](bool& v) { v = true; });
  try {
    GuardiaDescarga g(en_curso);
    // The throw unwinds g before the catch runs, so the check below covers the error path.
    throw std::runtime_error("fallo a mitad de descarga");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(en_curso->valor.con([](bool& v) { return v; }));

  // A moved guard frees the flag once, when the last owner ends.
  en_curso->valor.con([](bool& v) { v = true; });
  {
    GuardiaDescarga a(en_curso);
    GuardiaDescarga b(std::move(a));
    EXPECT_TRUE(en_curso->valor.con([](bool& v) { return v; }));
  }
  EXPECT_FALSE(en_curso->valor.con([](bool& v) { return v; }));
}

}  // namespace
}  // namespace tolvenar

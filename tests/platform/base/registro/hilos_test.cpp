#include "platform/base/registro/registro.h"

#include <unistd.h>

#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/base/registro/apoyo_registro.h"

namespace tolvenar::pruebas {
namespace {

using registro::Nivel;

// Splits a file's text into lines; a text that does not end in a line feed
// yields a last piece without one, which the checks below count as broken.
std::vector<std::string> lineas_de(const std::string& texto) {
  std::vector<std::string> lineas;
  size_t inicio = 0;
  while (inicio < texto.size()) {
    auto fin = texto.find('\n', inicio);
    if (fin == std::string::npos) {
      lineas.push_back(texto.substr(inicio) + "<sin fin de línea>");
      break;
    }
    lineas.push_back(texto.substr(inicio, fin - inicio));
    inicio = fin + 1;
  }
  return lineas;
}

TEST(VariosHilos, CadaRegistroEnteroUnaVezYEnOrdenPorHilo) {
  constexpr int HILOS = 8;
  constexpr int POR_HILO = 500;
  constexpr uint64_t MAXIMO = 4096;
  struct Caso {
    const char* nombre;
    bool reloj_avanza;
  } casos[] = {
      // Every rotation gets a name of its own.
      {"cada rotación en su segundo", true},
      // Every rotation in the same second: each earlier file moves aside.
      {"todas las rotaciones en el mismo segundo", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    CarpetaTemporal tmp;
    auto reloj = std::make_shared<RelojPrueba>();
    reloj->ahora = momento_fijo();
    reloj->avanza = c.reloj_avanza;
    ArchivoInstalado instalado;
    CapturaRegistro salida(STDOUT_FILENO);
    ASSERT_TRUE(registro::instalar(ajustes_en(tmp.ruta(), MAXIMO, 100'000), sistema_con_reloj(reloj)));
    {
      std::vector<std::jthread> hilos;
      for (int h = 0; h < HILOS; ++h) {
        hilos.emplace_back([h] {
          for (int n = 0; n < POR_HILO; ++n) {
            // Varying lengths, so rotations fall at every offset of a record.
            const auto relleno = static_cast<size_t>(n % 97);
            registro::escribir(Nivel::Info, "hilos", fmt::format("h={} n={} {}", h, n, std::string(relleno, 'x')));
          }
        });
      }
    }

    const std::regex forma(R"(\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[INFO\]\[hilos\] h=(\d+) n=(\d+) (x*))");
    std::map<int, int> siguiente;  // per thread, the n expected next
    int total = 0;
    auto archivos = todos_los_rotados_en(tmp.ruta());
    archivos.push_back("Tolvenar.log");  // the newest, after every rotated file
    ASSERT_GT(archivos.size(), 10u) << "the test must rotate many times";
    for (const auto& nombre : archivos) {
      SCOPED_TRACE(nombre);
      auto texto = leer_archivo(tmp.ruta() / nombre);
      EXPECT_LE(texto.size(), MAXIMO);
      for (const auto& l : lineas_de(texto)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, forma)) << "a broken or mixed line: " << l;
        int h = std::stoi(m[1]);
        int n = std::stoi(m[2]);
        ASSERT_EQ(n, siguiente[h]) << "thread " << h << ": a record lost, repeated or out of order";
        ASSERT_EQ(m[3].length(), n % 97);
        siguiente[h] = n + 1;
        ++total;
      }
    }
    EXPECT_EQ(total, HILOS * POR_HILO);
    for (int h = 0; h < HILOS; ++h) EXPECT_EQ(siguiente[h], POR_HILO) << h;
    auto en_salida = lineas_de(salida.texto());
    EXPECT_EQ(en_salida.size(), static_cast<size_t>(HILOS * POR_HILO));
    for (const auto& l : en_salida) ASSERT_TRUE(std::regex_match(l, forma)) << l;
  }
}

// An observer runs after the record is written and the logger is free again:
// one that logs, on its own thread or on another that it waits for, gets
// its record written after the one it saw instead of waiting for itself.
TEST(Observadores, UnObservadorQueRegistraNoSeBloqueaYSuRegistroVaDespues) {
  struct Caso {
    const char* nombre;
    bool desde_otro_hilo;
  } casos[] = {
      {"en el mismo hilo", false},
      {"desde otro hilo que el observador espera", true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    CarpetaTemporal tmp;
    auto reloj = std::make_shared<RelojPrueba>();
    reloj->ahora = momento_fijo();
    ArchivoInstalado instalado;
    CapturaRegistro salida(STDOUT_FILENO);
    ASSERT_TRUE(registro::instalar(ajustes_en(tmp.ruta(), 5'000'000, 8), sistema_con_reloj(reloj)));
    int id = registro::observar([&](Nivel, std::string_view, std::string_view mensaje) {
      if (mensaje != "visto") return;
      if (!c.desde_otro_hilo) return registro::escribir(Nivel::Info, "app_lib", "desde el observador");
      std::thread([] { registro::escribir(Nivel::Info, "app_lib", "desde el observador"); }).join();
    });
    registro::escribir(Nivel::Info, "app_lib", "visto");
    registro::dejar_de_observar(id);
    EXPECT_EQ(leer_archivo(tmp.ruta() / "Tolvenar.log"),
              registro::formatear_linea(Nivel::Info, "app_lib", "visto", momento_fijo()) +
                  registro::formatear_linea(Nivel::Info, "app_lib", "desde el observador", momento_fijo()));
  }
}

}  // namespace
}  // namespace tolvenar::pruebas

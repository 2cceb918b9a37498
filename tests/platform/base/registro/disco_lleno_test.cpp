// A log folder on a real file system that fills up: a small tmpfs of the
// test's own. A write that crosses into a page the file system cannot give
// is short; the next one fails with ENOSPC. The file must end after its last
// whole record, and the records after it must start lines of their own.

#include "platform/base/registro/registro.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/base/registro/apoyo_registro.h"

namespace tolvenar::pruebas {
namespace {

using registro::Nivel;

constexpr size_t TAMANO_DISCO = 64 * 1024;

class DiscoLleno : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::mount("tolvenar-prueba", punto_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                fmt::format("size={},mode=0700", TAMANO_DISCO).c_str()) != 0) {
      GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    }
    montado_ = true;
  }
  void TearDown() override {
    registro::quitar_archivo();  // the descriptor goes before the file system
    if (montado_) (void)::umount2(punto_.c_str(), MNT_DETACH);
  }

  CarpetaTemporal tmp_;
  fs::path punto_ = tmp_.ruta();
  bool montado_ = false;
};

// About a kilobyte, so that records straddle the file system's pages.
std::string mensaje(int n) { return fmt::format("registro {:04} {}", n, std::string(1000, 'x')); }

// The record numbers of a text made of whole records only; a broken, glued
// or foreign line fails the test.
std::vector<int> registros_en(const std::string& texto) {
  std::vector<int> numeros;
  size_t inicio = 0;
  while (inicio < texto.size()) {
    auto fin = texto.find('\n', inicio);
    EXPECT_NE(fin, std::string::npos) << "a record cut short at the end";
    if (fin == std::string::npos) break;
    auto linea = texto.substr(inicio, fin - inicio);
    inicio = fin + 1;
    if (linea.starts_with("cannot write the log file ")) continue;
    auto pos = linea.find("[INFO][app_lib] registro ");
    EXPECT_EQ(pos, 22u) << "a broken line: " << linea.substr(0, 80);
    if (pos != 22u) continue;
    int n = std::stoi(linea.substr(pos + 25, 4));
    EXPECT_EQ(linea.substr(22), fmt::format("[INFO][app_lib] {}", mensaje(n))) << "a record cut or glued: " << n;
    numeros.push_back(n);
  }
  return numeros;
}

TEST_F(DiscoLleno, NingunRegistroQuedaCortadoNiPegadoAlSiguiente) {
  // Room to free later, so records can reach the file again.
  escribir_archivo(punto_ / "relleno", std::string(16 * 1024, 'r'));
  const auto carpeta = punto_ / "logs";
  CapturaRegistro salida(STDOUT_FILENO);
  CapturaRegistro errores(STDERR_FILENO);
  ASSERT_TRUE(registro::instalar(ajustes_en(carpeta, 5'000'000, 8)));

  constexpr int ANTES = 80;  // more than fits
  for (int n = 0; n < ANTES; ++n) registro::escribir(Nivel::Info, "app_lib", mensaje(n));
  auto en_archivo = registros_en(leer_archivo(carpeta / "Tolvenar.log"));
  ASSERT_GT(en_archivo.size(), 0u);
  ASSERT_LT(en_archivo.size(), static_cast<size_t>(ANTES)) << "the file system must fill up";

  fs::remove(punto_ / "relleno");
  constexpr int TOTAL = ANTES + 5;
  for (int n = ANTES; n < TOTAL; ++n) registro::escribir(Nivel::Info, "app_lib", mensaje(n));

  en_archivo = registros_en(leer_archivo(carpeta / "Tolvenar.log"));
  auto en_error = registros_en(errores.texto());
  // Every record is in exactly one of the two, whole; the file holds an
  // unbroken run from the first, then the ones after the space came back.
  std::vector<int> todos(en_archivo.begin(), en_archivo.end() - 5);
  todos.insert(todos.end(), en_error.begin(), en_error.end());
  todos.insert(todos.end(), en_archivo.end() - 5, en_archivo.end());
  std::vector<int> esperado;
  for (int n = 0; n < TOTAL; ++n) esperado.push_back(n);
  EXPECT_EQ(todos, esperado);
  EXPECT_EQ(std::vector<int>(en_archivo.end() - 5, en_archivo.end()), (std::vector<int>{80, 81, 82, 83, 84}));
  EXPECT_NE(errores.texto().find(fmt::format("cannot write the log file {}: {}", (carpeta / "Tolvenar.log").string(),
                                             std::system_category().message(ENOSPC))),
            std::string::npos);
}

}  // namespace
}  // namespace tolvenar::pruebas

// Failures injected through the file target's seam: whatever the system
// refuses, the live file keeps every byte it had, the record is not lost, and
// the program goes on.

#include "platform/registro/sistema.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/registro/apoyo_registro.h"

namespace tolvenar::pruebas {
namespace {

using registro::Nivel;

// Which calls fail, and with which errno, while a test wants them to.
struct Fallas {
  std::atomic<int> renombrar_vivo{0};    // the live file to its rotated name
  std::atomic<int> renombrar_a_bak{0};   // a clashing rotated file to ".bak"
  std::atomic<int> abrir{0};             // opening a live file
  std::atomic<int> escribir{0};          // every write, once each
  std::atomic<bool> interrumpir{false};  // every other write EINTR, the rest at most 3 bytes
};

registro::Sistema sistema_con_fallas(std::shared_ptr<Fallas> f, std::shared_ptr<RelojPrueba> reloj) {
  auto real = registro::sistema_real();
  auto so = sistema_con_reloj(reloj);
  so.renombrar = [f, real](const fs::path& origen, const fs::path& destino) -> registro::ResultadoSo<void> {
    bool a_bak = destino.extension() == ".bak";
    int e = a_bak ? f->renombrar_a_bak.load() : (origen.filename() == "Tolvenar.log" ? f->renombrar_vivo.load() : 0);
    if (e != 0) return std::unexpected(e);
    return real.renombrar(origen, destino);
  };
  so.abrir_para_anadir = [f, real](const fs::path& ruta) -> registro::ResultadoSo<int> {
    if (int e = f->abrir.load()) return std::unexpected(e);
    return real.abrir_para_anadir(ruta);
  };
  auto turno = std::make_shared<std::atomic<int>>(0);
  so.escribir = [f, real, turno](int fd, const char* datos, size_t largo) -> registro::ResultadoSo<size_t> {
    if (int e = f->escribir.exchange(0)) return std::unexpected(e);
    if (f->interrumpir) {
      if ((*turno)++ % 2 == 0) return std::unexpected(EINTR);
      largo = std::min<size_t>(largo, 3);
    }
    return real.escribir(fd, datos, largo);
  };
  return so;
}

class FallaInyectada : public ::testing::Test {
 protected:
  // A live file that already holds `previo`, with room for `maximo` bytes.
  void instalar(const std::string& previo, uint64_t maximo) {
    escribir_archivo(viva_, previo);
    ASSERT_TRUE(registro::instalar(ajustes_en(tmp_.ruta(), maximo, 8), sistema_con_fallas(fallas_, reloj_)));
  }
  std::string escribir(const std::string& mensaje) {
    registro::escribir(Nivel::Info, "app_lib", mensaje);
    return registro::formatear_linea(Nivel::Info, "app_lib", mensaje, momento_fijo());
  }
  fs::path rotado() const { return tmp_.ruta() / nombre_en(momento_fijo()); }

  CarpetaTemporal tmp_;
  fs::path viva_ = tmp_.ruta() / "Tolvenar.log";
  std::shared_ptr<Fallas> fallas_ = std::make_shared<Fallas>();
  std::shared_ptr<RelojPrueba> reloj_ = [] {
    auto r = std::make_shared<RelojPrueba>();
    r->ahora = momento_fijo();
    return r;
  }();
  ArchivoInstalado instalado_;
  CapturaFd salida_{STDOUT_FILENO};
  CapturaFd errores_{STDERR_FILENO};
};

TEST_F(FallaInyectada, UnRenombradoFallidoSigueAnadiendoAlArchivoVivo) {
  const std::string previo = std::string(300, 'a') + "\n";
  fallas_->renombrar_vivo = EACCES;
  instalar(previo, 200);  // already full: the start rotation fails first
  auto uno = escribir("uno");
  EXPECT_EQ(leer_archivo(viva_), previo + uno) << "nothing truncated, the record appended";
  EXPECT_TRUE(rotados_en(tmp_.ruta()).empty());
  auto errores = errores_.texto();
  auto aviso = fmt::format("cannot rotate the log file {} to {}: {}\n", viva_.string(), rotado().string(),
                           std::system_category().message(EACCES));
  EXPECT_EQ(errores, aviso + aviso) << "one at start, one before the record";

  // Once the system lets it, the next record rotates everything written so far.
  fallas_->renombrar_vivo = 0;
  auto dos = escribir("dos");
  EXPECT_EQ(rotados_en(tmp_.ruta()), std::vector<std::string>{rotado().filename().string()});
  EXPECT_EQ(leer_archivo(rotado()), previo + uno);
  EXPECT_EQ(leer_archivo(viva_), dos);
}

TEST_F(FallaInyectada, UnNuevoArchivoQueNoAbreDevuelveElVivoASuNombre) {
  const std::string previo = std::string(300, 'b') + "\n";
  instalar(previo, 320);
  fallas_->abrir = EMFILE;
  auto uno = escribir("uno");  // would pass the limit: rotates, but no new file can be opened
  EXPECT_EQ(leer_archivo(viva_), previo + uno);
  EXPECT_TRUE(rotados_en(tmp_.ruta()).empty());
  EXPECT_NE(errores_.texto().find(fmt::format("cannot open a new log file {}: {}", viva_.string(),
                                              std::system_category().message(EMFILE))),
            std::string::npos)
      << errores_.texto();

  fallas_->abrir = 0;
  auto dos = escribir("dos");
  EXPECT_EQ(leer_archivo(rotado()), previo + uno);
  EXPECT_EQ(leer_archivo(viva_), dos);
}

TEST_F(FallaInyectada, SiElRotadoAnteriorNoPasaABakNoSeLoPisa) {
  instalar("", 40);  // one record per file; every rotation in the same second
  auto uno = escribir("uno");
  auto dos = escribir("dos");
  ASSERT_EQ(leer_archivo(rotado()), uno);
  fallas_->renombrar_a_bak = EROFS;
  auto tres = escribir("tres");  // its rotation would land on "uno"'s file
  EXPECT_EQ(leer_archivo(rotado()), uno) << "the earlier rotated file survives";
  EXPECT_EQ(leer_archivo(viva_), dos + tres);
  EXPECT_FALSE(fs::exists(fs::path(rotado()) += ".bak"));
  EXPECT_NE(errores_.texto().find(fmt::format("cannot move the rotated log file {} to {}.bak: {}", rotado().string(),
                                              rotado().string(), std::system_category().message(EROFS))),
            std::string::npos)
      << errores_.texto();
}

TEST_F(FallaInyectada, UnaEscrituraFallidaVaAErrorYLaSiguienteSigue) {
  instalar("", 5'000'000);
  fallas_->escribir = ENOSPC;
  auto uno = escribir("uno");
  auto dos = escribir("dos");
  EXPECT_EQ(
      errores_.texto(),
      fmt::format("cannot write the log file {}: {}\n", viva_.string(), std::system_category().message(ENOSPC)) + uno)
      << "the record that missed the file is on standard error, whole";
  EXPECT_EQ(leer_archivo(viva_), dos);
  EXPECT_EQ(salida_.texto(), uno + dos);
}

TEST_F(FallaInyectada, InterrupcionesYEscriturasCortasDejanLaLineaEntera) {
  instalar("", 5'000'000);
  fallas_->interrumpir = true;
  auto uno = escribir("una línea que necesita muchas escrituras cortas");
  auto dos = escribir("y otra");
  EXPECT_EQ(leer_archivo(viva_), uno + dos);
  EXPECT_EQ(errores_.texto(), "");
}

}  // namespace
}  // namespace tolvenar::pruebas

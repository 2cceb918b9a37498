// Failures injected through the file target's seam: whatever the system
// refuses, the live file keeps every byte it had, the record is not lost, and
// the program goes on.

#include "platform/base/registro/sistema.h"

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

#include "platform/base/registro/apoyo_registro.h"
#include "platform/base/registro/archivo.h"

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
  // Non-zero: the next write takes at most that many bytes, the one after
  // fails with ENOSPC, as a file system that fills up part-way does.
  std::atomic<size_t> corto_y_lleno{0};
  std::atomic<int> truncar{0};
  std::atomic<int> intentos_vivo{0};  // renames of the live file asked for, failed or not
};

registro::Sistema sistema_con_fallas(std::shared_ptr<Fallas> f, std::shared_ptr<RelojPrueba> reloj) {
  auto real = registro::sistema_real();
  auto so = sistema_con_reloj(reloj);
  so.renombrar = [f, real](const fs::path& origen, const fs::path& destino) -> registro::ResultadoSo<void> {
    bool a_bak = destino.extension() == ".bak";
    bool vivo = origen.filename() == "Tolvenar.log";
    if (vivo) ++f->intentos_vivo;
    int e = a_bak ? f->renombrar_a_bak.load() : (vivo ? f->renombrar_vivo.load() : 0);
    if (e != 0) return std::unexpected(e);
    return real.renombrar(origen, destino);
  };
  so.abrir_para_anadir = [f, real](const fs::path& ruta) -> registro::ResultadoSo<int> {
    if (int e = f->abrir.load()) return std::unexpected(e);
    return real.abrir_para_anadir(ruta);
  };
  so.truncar = [f, real](int fd, uint64_t largo) -> registro::ResultadoSo<void> {
    if (int e = f->truncar.load()) return std::unexpected(e);
    return real.truncar(fd, largo);
  };
  auto turno = std::make_shared<std::atomic<int>>(0);
  auto lleno = std::make_shared<std::atomic<bool>>(false);
  so.escribir = [f, real, turno, lleno](int fd, const char* datos, size_t largo) -> registro::ResultadoSo<size_t> {
    if (int e = f->escribir.exchange(0)) return std::unexpected(e);
    if (lleno->exchange(false)) return std::unexpected(ENOSPC);
    if (size_t corto = f->corto_y_lleno.exchange(0)) {
      *lleno = true;
      largo = std::min(largo, corto);
    }
    if (f->interrumpir) {
      if ((*turno)++ % 2 == 0) return std::unexpected(EINTR);
      largo = std::min<size_t>(largo, 3);
    }
    return real.escribir(fd, datos, largo);
  };
  return so;
}

size_t largo_de_linea(const std::string& mensaje) {
  return registro::formatear_linea(Nivel::Info, "app_lib", mensaje, momento_fijo()).size();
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
  CapturaRegistro salida_{STDOUT_FILENO};
  CapturaRegistro errores_{STDERR_FILENO};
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
  EXPECT_EQ(errores, aviso) << "told at start; the record came before the retry was due";

  // Once the system lets it and the wait is over, the next record rotates
  // everything written so far.
  fallas_->renombrar_vivo = 0;
  reloj_->pasar(registro::ESPERA_INICIAL);
  auto dos = escribir("dos");
  EXPECT_EQ(rotados_en(tmp_.ruta()), std::vector<std::string>{rotado().filename().string()});
  EXPECT_EQ(leer_archivo(rotado()), previo + uno);
  EXPECT_EQ(leer_archivo(viva_), dos);
  EXPECT_EQ(errores_.texto(),
            aviso + fmt::format("the log file {} rotates again after 1 failed attempt\n", viva_.string()));
}

// A rotation that keeps failing is retried after 1 s, then after twice the
// last wait, never more than a minute apart; records never wait for it.
TEST_F(FallaInyectada, UnaRotacionBloqueadaSeReintentaCadaVezMasEspaciada) {
  struct Caso {
    int segundos;  // of blocked rotation, one record every second
    int intentos;  // rotation attempts in that time, the start's included
  } casos[] = {
      {0, 1},     // the start only
      {2, 2},     // 1
      {3, 3},     // 1, 3
      {20, 5},    // 1, 3, 7, 15
      {62, 6},    // ... 31
      {63, 7},    // ... 63
      {300, 10},  // ... 123, 183, 243: a minute apart from there on
  };
  const std::string previo = std::string(300, 'a') + "\n";
  fallas_->renombrar_vivo = EACCES;
  instalar(previo, 200);  // full already: every record asks for a rotation
  std::string esperado = previo;
  int segundo = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.segundos);
    for (; segundo < c.segundos; ++segundo) {
      reloj_->pasar(std::chrono::seconds(1));
      esperado += escribir(fmt::format("registro {}", segundo));
    }
    EXPECT_EQ(fallas_->intentos_vivo.load(), c.intentos);
  }
  EXPECT_EQ(leer_archivo(viva_), esperado) << "every record in the live file, none held back";
  auto aviso = fmt::format("cannot rotate the log file {} to {}: {}\n", viva_.string(), rotado().string(),
                           std::system_category().message(EACCES));
  EXPECT_EQ(errores_.texto(), aviso) << "one warning for one cause";

  fallas_->renombrar_vivo = 0;
  reloj_->pasar(registro::ESPERA_MAXIMA);
  auto ultimo = escribir("ya rota");
  EXPECT_EQ(leer_archivo(rotado()), esperado);
  EXPECT_EQ(leer_archivo(viva_), ultimo);
  EXPECT_EQ(errores_.texto(),
            aviso + fmt::format("the log file {} rotates again after 10 failed attempts\n", viva_.string()));
}

TEST_F(FallaInyectada, CadaCausaSeAvisaUnaVezHastaQueLaRotacionVuelve) {
  auto aviso = [&](int e) {
    return fmt::format("cannot rotate the log file {} to {}: {}\n", viva_.string(), rotado().string(),
                       std::system_category().message(e));
  };
  fallas_->renombrar_vivo = EACCES;
  instalar(std::string(300, 'a') + "\n", 200);  // full: the start's attempt is the first
  std::string esperado = aviso(EACCES);
  ASSERT_EQ(errores_.texto(), esperado);
  // Each later attempt's errno, in turn; the wait before each is passed at once.
  struct Caso {
    int error;
    bool avisa;
  } casos[] = {{EACCES, false}, {EROFS, true}, {EACCES, false}, {EROFS, false}};
  for (const auto& c : casos) {
    SCOPED_TRACE(std::system_category().message(c.error));
    fallas_->renombrar_vivo = c.error;
    reloj_->pasar(registro::ESPERA_MAXIMA);
    (void)escribir("otro");
    if (c.avisa) esperado += aviso(c.error);
    EXPECT_EQ(errores_.texto(), esperado);
  }
  fallas_->renombrar_vivo = 0;
  reloj_->pasar(registro::ESPERA_MAXIMA);
  (void)escribir("rota");
  esperado += fmt::format("the log file {} rotates again after 5 failed attempts\n", viva_.string());
  EXPECT_EQ(errores_.texto(), esperado);

  // A new failure after the recovery is news again: records fill the new
  // file until it asks for a rotation, and then some.
  fallas_->renombrar_vivo = EACCES;
  const int antes = fallas_->intentos_vivo;
  for (int i = 0; i < 10; ++i) (void)escribir("llenando otra vez el archivo vivo");
  ASSERT_EQ(fallas_->intentos_vivo.load(), antes + 1);
  EXPECT_EQ(errores_.texto(), esperado + aviso(EACCES));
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
  reloj_->pasar(registro::ESPERA_INICIAL);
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

// A full file system takes part of a record and then refuses the rest.
TEST_F(FallaInyectada, UnaEscrituraCortaSeguidaDeDiscoLlenoNoDejaBytesSueltos) {
  struct Caso {
    const char* nombre;
    size_t entran;  // bytes of the record that go in before ENOSPC
  } casos[] = {{"un byte", 1}, {"a mitad", 20}, {"todo menos el fin de línea", 0}};
  const std::string previo = "[2026-02-28][10:00:00][INFO][app_lib] antes\n";
  instalar(previo, 5'000'000);
  std::string esperado = previo;
  std::string en_error;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto mensaje = fmt::format("un registro que no cabe: {}", c.nombre);
    size_t entran = c.entran ? c.entran : largo_de_linea(mensaje) - 1;
    fallas_->corto_y_lleno = entran;
    auto perdido = escribir(mensaje);
    en_error += fmt::format("cannot write the log file {}: {}\n", viva_.string(),
                            std::system_category().message(ENOSPC)) +
                perdido;
    EXPECT_EQ(leer_archivo(viva_), esperado) << "the file ends after its last whole record";
    esperado += escribir(fmt::format("el siguiente, tras {}", c.nombre));
    EXPECT_EQ(leer_archivo(viva_), esperado) << "the next record starts a line of its own";
  }
  EXPECT_EQ(errores_.texto(), en_error) << "each record that missed the file is on standard error, whole";

  // What the facility counts is what the file holds, so the limit is kept.
  EXPECT_EQ(fs::file_size(viva_), esperado.size());
}

TEST_F(FallaInyectada, SiNoSePuedeRecortarLoDice) {
  instalar("", 5'000'000);
  fallas_->corto_y_lleno = 5;
  fallas_->truncar = EPERM;
  auto perdido = escribir("uno");
  EXPECT_EQ(errores_.texto(),
            fmt::format("cannot write the log file {}: {}\n", viva_.string(), std::system_category().message(ENOSPC)) +
                fmt::format("cannot cut the log file {} back to its last whole record: {}\n", viva_.string(),
                            std::system_category().message(EPERM)) +
                perdido);
  EXPECT_EQ(leer_archivo(viva_), perdido.substr(0, 5));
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

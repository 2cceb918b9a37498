/*
 * Tests the facility's file target on a real folder: installing it, rotating the live file
 * "Tolvenar.log" at start and before a record, pruning rotated files to the kept count, naming
 * rotations that fall in the same second, filtering by level, retrying a blocked rotation, and
 * keeping the descriptor out of child processes. Most tests make a temporary folder, pin a test
 * clock at momento_fijo, install with ajustes_en(folder, limit, kept) and a system built around
 * that clock, then write records. They compare the files on disk, and the captured standard output
 * or error, with lines built by the same formatter the facility uses.
 */
#include "platform/base/registro/registro.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/base/registro/apoyo_registro.h"

namespace tolvenar::pruebas {
namespace {

using registro::Nivel;

constexpr uint64_t TAMANO_REAL = 5'000'000;  // the program's limit, exercised at its exact boundary

// Builds the exact bytes the facility writes for one "app_lib" record, so any expectation built
// from it matches the file byte for byte when given the same time.
std::string linea(Nivel nivel, const std::string& mensaje, std::time_t cuando) {
  return registro::formatear_linea(nivel, "app_lib", mensaje, cuando);
}

TEST(InstalarArchivo, AbreParaAnadirYCreaLoQueFalta) {
  struct Caso {
    const char* nombre;
    const char* subcarpeta;
    bool carpeta_existe;
    // Content of a live file left by an earlier run, or none when the file must be created.
    std::optional<std::string> previo;
  } casos[] = {
      {"primer arranque sin carpeta", "local/dev.kovaltis.tolvenar/logs", false, std::nullopt},
      {"carpeta sin archivo", "logs", true, std::nullopt},
      {"archivo de una ejecución anterior", "logs", true, std::string("[2026-02-28][10:00:00][INFO][app_lib] antes\n")},
  };
  // Each case gets its own temporary folder and clock, so no state leaks between cases.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    CarpetaTemporal tmp;
    auto carpeta = tmp.ruta() / c.subcarpeta;
    if (c.carpeta_existe) fs::create_directories(carpeta);
    if (c.previo) escribir_archivo(carpeta / "Tolvenar.log", *c.previo);
    auto reloj = std::make_shared<RelojPrueba>();
    reloj->ahora = momento_fijo();
    ArchivoInstalado instalado;
    CapturaRegistro salida(STDOUT_FILENO);
    // The limit is far above anything written here, so neither the start nor these records can
    // rotate.
    ASSERT_TRUE(registro::instalar(ajustes_en(carpeta, TAMANO_REAL, 8), sistema_con_reloj(reloj)));
    registro::escribir(Nivel::Info, "app_lib", "Recursos en: /opt/Tolvenar");
    registro::escribir(Nivel::Info, "app_lib", "Datos de usuario en: /home/u/.local/share/dev.kovaltis.tolvenar");
    auto nuevas = linea(Nivel::Info, "Recursos en: /opt/Tolvenar", momento_fijo()) +
                  linea(Nivel::Info, "Datos de usuario en: /home/u/.local/share/dev.kovaltis.tolvenar", momento_fijo());
    // value_or("") makes the expectation just the two new lines when there was no earlier file. An
    // earlier file's line must still lead, so the file is opened for appending and is never
    // truncated.
    EXPECT_EQ(leer_archivo(carpeta / "Tolvenar.log"), c.previo.value_or("") + nuevas);
    // Standard output gets only the records written in this run, never the earlier file's content.
    EXPECT_EQ(salida.texto(), nuevas);
    // No rotated file and nothing else is created next to the live file.
    EXPECT_EQ(nombres_en(carpeta), std::vector<std::string>{"Tolvenar.log"});
  }
}

TEST(InstalarArchivo, FallaConUnTextoQueNombraLaCausa) {
  CarpetaTemporal tmp;
  escribir_archivo(tmp.ruta() / "ocupado", "un archivo, no una carpeta");
  fs::create_directories(tmp.ruta() / "logs" / "Tolvenar.log");  // the live name taken by a folder
  struct Caso {
    const char* nombre;
    fs::path carpeta;
    std::string esperado;
  } casos[] = {
      {"carpeta bajo un archivo", tmp.ruta() / "ocupado" / "logs",
       fmt::format("cannot create the log folder {}: {}", (tmp.ruta() / "ocupado" / "logs").string(),
                   std::system_category().message(ENOTDIR))},
      {"archivo que es una carpeta", tmp.ruta() / "logs",
       fmt::format("cannot open the log file {}: {}", (tmp.ruta() / "logs" / "Tolvenar.log").string(),
                   std::system_category().message(EISDIR))},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    ArchivoInstalado instalado;
    // No system is passed here, so the default one is used and both failures come from the real
    // file system.
    auto r = registro::instalar(ajustes_en(c.carpeta, TAMANO_REAL, 8));
    ASSERT_FALSE(r);
    // The text names the failed step, the full path and the system's own message for the errno.
    EXPECT_EQ(r.error(), c.esperado);
  }
}

// A preallocated file of the real limit's size is cheap: it is sparse.
TEST(RotacionAlIniciar, JustoEnElLimiteRotaYUnByteMenosNo) {
  // At start the file rotates when its size is at least the limit. Sizes 0 and limit minus 1 stay
  // put, while the limit itself and anything above it rotate.
  struct Caso {
    const char* nombre;
    uint64_t tamano;
    bool rota;
  } casos[] = {
      {"vacío", 0, false},
      {"un byte menos", TAMANO_REAL - 1, false},
      {"justo el límite", TAMANO_REAL, true},
      {"más que el límite", TAMANO_REAL + 1'000'000, true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    CarpetaTemporal tmp;
    escribir_archivo(tmp.ruta() / "Tolvenar.log", "");
    fs::resize_file(tmp.ruta() / "Tolvenar.log", c.tamano);
    auto reloj = std::make_shared<RelojPrueba>();
    reloj->ahora = momento_fijo();
    ArchivoInstalado instalado;
    ASSERT_TRUE(registro::instalar(ajustes_en(tmp.ruta(), TAMANO_REAL, 8), sistema_con_reloj(reloj)));
    // The rotated name comes from the clock's moment through nombre_en, so it can be predicted
    // exactly.
    auto rotado = tmp.ruta() / nombre_en(momento_fijo());
    if (c.rota) {
      // A fresh live file is created beside the rotated one, which keeps every original byte.
      EXPECT_EQ(nombres_en(tmp.ruta()), (std::vector<std::string>{"Tolvenar.log", rotado.filename().string()}));
      EXPECT_EQ(fs::file_size(rotado), c.tamano);
      EXPECT_EQ(fs::file_size(tmp.ruta() / "Tolvenar.log"), 0u);
    } else {
      EXPECT_EQ(nombres_en(tmp.ruta()), std::vector<std::string>{"Tolvenar.log"});
      EXPECT_EQ(fs::file_size(tmp.ruta() / "Tolvenar.log"), c.tamano);
    }
  }
}

// A record rotates the file only when the current size plus the record's length would pass the
// limit. With a line of L bytes, a start of limit minus L ends exactly at the limit and stays.
// Limit minus L plus 1 would end one byte over, so it rotates, and so does limit minus 1 for any
// line longer than one byte.
TEST(RotacionAntesDelRegistro, SoloCuandoElRegistroPasariaElLimite) {
  const std::string mensaje = "Datos de usuario en: /home/u/.local/share/dev.kovaltis.tolvenar";
  const std::string esperada = linea(Nivel::Info, mensaje, momento_fijo());
  const uint64_t largo = esperada.size();
  struct Caso {
    const char* nombre;
    uint64_t previo;
    bool rota;
  } casos[] = {
      {"el registro llena justo hasta el límite", TAMANO_REAL - largo, false},
      {"el registro lo pasaría por un byte", TAMANO_REAL - largo + 1, true},
      {"un byte menos que el límite", TAMANO_REAL - 1, true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    CarpetaTemporal tmp;
    auto viva = tmp.ruta() / "Tolvenar.log";
    escribir_archivo(viva, "");
    fs::resize_file(viva, c.previo);
    auto reloj = std::make_shared<RelojPrueba>();
    reloj->ahora = momento_fijo();
    ArchivoInstalado instalado;
    CapturaRegistro salida(STDOUT_FILENO);
    ASSERT_TRUE(registro::instalar(ajustes_en(tmp.ruta(), TAMANO_REAL, 8), sistema_con_reloj(reloj)));
    ASSERT_EQ(rotados_en(tmp.ruta()).size(), 0u) << "the start must not rotate below the limit";
    registro::escribir(Nivel::Info, "app_lib", mensaje);
    auto rotado = tmp.ruta() / nombre_en(momento_fijo());
    if (c.rota) {
      EXPECT_EQ(rotados_en(tmp.ruta()), std::vector<std::string>{rotado.filename().string()});
      // The rotated file keeps exactly the earlier bytes, and the record goes whole into the new
      // live file.
      EXPECT_EQ(fs::file_size(rotado), c.previo);
      EXPECT_EQ(leer_archivo(viva), esperada);
    } else {
      EXPECT_EQ(rotados_en(tmp.ruta()).size(), 0u);
      // Reaching the limit exactly is allowed, so the file ends at 5,000,000 bytes with the record
      // as its tail.
      EXPECT_EQ(fs::file_size(viva), TAMANO_REAL);
      EXPECT_EQ(leer_archivo(viva).substr(c.previo), esperada);
    }
  }
}

// An empty file does not rotate before a record, even one of 6,000,000 bytes, which alone is over
// the 5,000,000 limit.
TEST(RotacionAntesDelRegistro, UnArchivoVacioNuncaRotaNiConUnRegistroEnorme) {
  CarpetaTemporal tmp;
  auto viva = tmp.ruta() / "Tolvenar.log";
  auto reloj = std::make_shared<RelojPrueba>();
  reloj->ahora = momento_fijo();
  reloj->avanza = true;
  ArchivoInstalado instalado;
  CapturaRegistro salida(STDOUT_FILENO);
  ASSERT_TRUE(registro::instalar(ajustes_en(tmp.ruta(), TAMANO_REAL, 8), sistema_con_reloj(reloj)));
  const std::string enorme(6'000'000, 'x');
  registro::escribir(Nivel::Info, "app_lib", enorme);
  EXPECT_EQ(nombres_en(tmp.ruta()), std::vector<std::string>{"Tolvenar.log"});
  auto contenido = leer_archivo(viva);
  // Only the length is compared, so time 0 serves as long as it formats to the same width as the
  // clock's time.
  ASSERT_EQ(contenido.size(), linea(Nivel::Info, enorme, 0).size()) << "the record is whole, never split";
  EXPECT_TRUE(contenido.ends_with(enorme + "\n"));

  // The next record finds a non-empty file past the limit and rotates it away whole.
  registro::escribir(Nivel::Info, "app_lib", "después");
  // The rotated file must hold the oversized record exactly as it was written.
  auto rotados = rotados_en(tmp.ruta());
  ASSERT_EQ(rotados.size(), 1u);
  EXPECT_EQ(leer_archivo(tmp.ruta() / rotados[0]), contenido);
  EXPECT_TRUE(leer_archivo(viva).ends_with("[INFO][app_lib] después\n"));
}

// Pruning at start keeps the 8 newest rotated files, and ".bak" and ".bak.2" files count toward
// the 8. With twelve present and a small live file, 4 go. With the live file full, the start
// rotates first, making thirteen, and 5 go.
TEST(Poda, AlIniciarConservaLosMasNuevosContandoLosBak) {
  struct Caso {
    const char* nombre;
    uint64_t tamano_vivo;
    size_t borrados;  // of the twelve below, oldest first
  } casos[] = {
      {"doce rotados, archivo vivo pequeño", 10, 4},
      {"doce rotados y el vivo lleno: rota y luego poda", TAMANO_REAL, 5},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    CarpetaTemporal tmp;
    // Oldest first: a ".bak" of a month ago, then the second of nine days
    // ago with two files moved aside (".bak" before ".bak.2"), then a
    // rotated file a day for nine days.
    const auto dia = [](int antes) { return nombre_en(momento_fijo() - 86'400 * antes); };
    std::vector<std::string> doce = {dia(30) + ".bak", dia(9) + ".bak", dia(9) + ".bak.2"};
    for (int antes = 9; antes >= 1; --antes) doce.push_back(dia(antes));
    for (size_t i = 0; i < doce.size(); ++i) escribir_archivo(tmp.ruta() / doce[i], fmt::format("rotado {}\n", i));
    // Names the rotation never makes are not its files.
    const std::vector<std::string> ajenos = {"Otro_2020-01-01_00-00-00.log", "notas.txt", dia(40) + ".bak.1",
                                             dia(40) + ".bak.02", dia(40) + ".old"};
    // Some of these are older than every kept file, yet each must survive pruning.
    for (const auto& n : ajenos) escribir_archivo(tmp.ruta() / n, "ajeno\n");
    escribir_archivo(tmp.ruta() / "Tolvenar.log", "");
    fs::resize_file(tmp.ruta() / "Tolvenar.log", c.tamano_vivo);
    auto reloj = std::make_shared<RelojPrueba>();
    reloj->ahora = momento_fijo();
    ArchivoInstalado instalado;
    ASSERT_TRUE(registro::instalar(ajustes_en(tmp.ruta(), TAMANO_REAL, 8), sistema_con_reloj(reloj)));

    // With 4 deleted, doce[4..11] remain, which is 8 names. With 5 deleted, doce[5..11] leaves 7,
    // and the start's own rotation brings the count back to 8.
    std::vector<std::string> esperados(doce.begin() + static_cast<long>(c.borrados), doce.end());
    if (c.tamano_vivo >= TAMANO_REAL) esperados.push_back(nombre_en(momento_fijo()));
    EXPECT_EQ(todos_los_rotados_en(tmp.ruta()), esperados);
    for (const auto& n : ajenos) EXPECT_TRUE(fs::exists(tmp.ruta() / n)) << n;
    EXPECT_TRUE(fs::exists(tmp.ruta() / "Tolvenar.log"));
  }
}

TEST(Poda, TrasCadaRotacionQuedanALoSumoOchoYSonLosMasNuevos) {
  CarpetaTemporal tmp;
  auto reloj = std::make_shared<RelojPrueba>();
  reloj->ahora = momento_fijo();
  reloj->avanza = true;
  ArchivoInstalado instalado;
  CapturaRegistro salida(STDOUT_FILENO);
  // Room for two records per file: every other record rotates.
  const uint64_t maximo = 2 * linea(Nivel::Info, "registro 000", 0).size();
  ASSERT_TRUE(registro::instalar(ajustes_en(tmp.ruta(), maximo, 8), sistema_con_reloj(reloj)));
  constexpr int TOTAL = 60;
  for (int i = 0; i < TOTAL; ++i) {
    registro::escribir(Nivel::Info, "app_lib", fmt::format("registro {:03}", i));
    // The bound is checked after each record, not only at the end.
    ASSERT_LE(rotados_en(tmp.ruta()).size(), 8u) << "after record " << i;
  }
  auto rotados = rotados_en(tmp.ruta());
  ASSERT_EQ(rotados.size(), 8u);
  // What is kept, oldest file first and the live file last, is an unbroken
  // run of the newest records.
  std::string todo;
  // Concatenated in the order returned, then the live file last. Eight rotated files of two
  // records plus the live file's two give 18 records, 42 to 59.
  for (const auto& n : rotados) todo += leer_archivo(tmp.ruta() / n);
  todo += leer_archivo(tmp.ruta() / "Tolvenar.log");
  std::string esperado;
  for (int i = TOTAL - 18; i < TOTAL; ++i) esperado += fmt::format("registro {:03}\n", i);
  std::string mensajes;
  // Each match starts at "] registro ". The substring from pos+2 runs through the newline, giving
  // "registro NNN\n". pos then moves 2 ahead so the same match is not found again.
  for (size_t pos = 0; (pos = todo.find("] registro ", pos)) != std::string::npos; pos += 2) {
    mensajes += todo.substr(pos + 2, todo.find('\n', pos) - pos - 1);
  }
  EXPECT_EQ(mensajes, esperado);
}

// Many rotations land on the same second, so they clash on one rotated name.
TEST(RotacionEnElMismoSegundo, NingunRotadoSePisaYTodosCuentanAlPodar) {
  CarpetaTemporal tmp;
  auto reloj = std::make_shared<RelojPrueba>();
  reloj->ahora = momento_fijo();
  ArchivoInstalado instalado;
  CapturaRegistro salida(STDOUT_FILENO);
  CapturaRegistro errores(STDERR_FILENO);
  // One record per file: every record after the first rotates.
  const uint64_t maximo = linea(Nivel::Info, "registro 00", 0).size() + 5;
  ASSERT_TRUE(registro::instalar(ajustes_en(tmp.ruta(), maximo, 4), sistema_con_reloj(reloj)));
  const auto rotado = nombre_en(momento_fijo());
  // Returns the line the facility should have written, stamped with the clock's current time.
  auto registro_n = [&](int n) {
    registro::escribir(Nivel::Info, "app_lib", fmt::format("registro {:02}", n));
    return linea(Nivel::Info, fmt::format("registro {:02}", n), reloj->ahora);
  };
  auto r1 = registro_n(1);
  auto r2 = registro_n(2);
  // The second record rotated the first record's file away.
  EXPECT_EQ(todos_los_rotados_en(tmp.ruta()), std::vector<std::string>{rotado});
  auto r3 = registro_n(3);  // the second rotation in the second: the first one's file moves to ".bak"
  EXPECT_EQ(todos_los_rotados_en(tmp.ruta()), (std::vector<std::string>{rotado + ".bak", rotado}));
  EXPECT_EQ(leer_archivo(tmp.ruta() / (rotado + ".bak")), r1);
  EXPECT_EQ(leer_archivo(tmp.ruta() / rotado), r2);
  auto r4 = registro_n(4);  // a third: ".bak" is taken, so the next free name
  EXPECT_EQ(todos_los_rotados_en(tmp.ruta()), (std::vector<std::string>{rotado + ".bak", rotado + ".bak.2", rotado}));
  EXPECT_EQ(leer_archivo(tmp.ruta() / (rotado + ".bak")), r1) << "the first rotated file is never overwritten";
  EXPECT_EQ(leer_archivo(tmp.ruta() / (rotado + ".bak.2")), r2);
  EXPECT_EQ(leer_archivo(tmp.ruta() / rotado), r3);
  EXPECT_EQ(leer_archivo(tmp.ruta() / "Tolvenar.log"), r4);

  // More rotations in that second, then some each in a second of its own:
  // the folder never holds more than the four kept, and they are always the
  // newest records, in order.
  std::string todo = r1 + r2 + r3 + r4;
  for (int n = 5; n <= 30; ++n) {
    // From record 20 on, each record falls in a second of its own: momento_fijo plus 1, plus 2,
    // and so on.
    if (n >= 20) reloj->ahora = momento_fijo() + (n - 19);
    todo += registro_n(n);
    auto rotados = todos_los_rotados_en(tmp.ruta());
    ASSERT_LE(rotados.size(), 4u) << "after record " << n;
    std::string guardado;
    for (const auto& r : rotados) guardado += leer_archivo(tmp.ruta() / r);
    guardado += leer_archivo(tmp.ruta() / "Tolvenar.log");
    ASSERT_TRUE(todo.ends_with(guardado)) << "after record " << n << ": " << guardado;
    // Four kept rotated files plus the live file hold at most 5 one-record files. After record n,
    // the folder holds min(n, 5) lines, each r1.size() bytes long.
    ASSERT_EQ(guardado.size(), std::min<size_t>(static_cast<size_t>(n), 5) * r1.size()) << "after record " << n;
  }
  // Same-second clashes are resolved quietly: nothing is reported on standard error.
  EXPECT_EQ(errores.texto(), "");
}

// Only records at or above the installed level reach the file, standard output and observers.
TEST(Nivel, SoloSeEscribeLoQuePasaElNivel) {
  struct Caso {
    Nivel instalado;
    std::vector<Nivel> escritos;
  } casos[] = {
      {Nivel::Info, {Nivel::Error, Nivel::Warn, Nivel::Info}},
      {Nivel::Warn, {Nivel::Error, Nivel::Warn}},
      {Nivel::Debug, {Nivel::Error, Nivel::Warn, Nivel::Info, Nivel::Debug}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(registro::nombre_nivel(c.instalado));
    CarpetaTemporal tmp;
    auto reloj = std::make_shared<RelojPrueba>();
    reloj->ahora = momento_fijo();
    ArchivoInstalado instalado;
    CapturaRegistro salida(STDOUT_FILENO);
    ASSERT_TRUE(registro::instalar(ajustes_en(tmp.ruta(), TAMANO_REAL, 8, c.instalado), sistema_con_reloj(reloj)));
    std::vector<Nivel> vistos;
    // The observer sees the same records as the file, so its count must match.
    int id = registro::observar([&](Nivel n, std::string_view, std::string_view) { vistos.push_back(n); });
    // Every level is written once, from Trace up to Error.
    for (auto n : {Nivel::Trace, Nivel::Debug, Nivel::Info, Nivel::Warn, Nivel::Error}) {
      registro::escribir(n, "app_lib", "mensaje");
    }
    registro::dejar_de_observar(id);
    std::string esperado;
    for (auto n : {Nivel::Trace, Nivel::Debug, Nivel::Info, Nivel::Warn, Nivel::Error}) {
      if (std::find(c.escritos.begin(), c.escritos.end(), n) != c.escritos.end()) {
        esperado += linea(n, "mensaje", momento_fijo());
      }
    }
    EXPECT_EQ(leer_archivo(tmp.ruta() / "Tolvenar.log"), esperado);
    EXPECT_EQ(salida.texto(), esperado);
    EXPECT_EQ(vistos.size(), c.escritos.size());
  }
}

// Sets or clears the immutable flag of a folder: nothing in it can be
// created, renamed or deleted, even by root. Answers errno, 0 when done.
int fijar_inmutable(const fs::path& carpeta, bool inmutable) {
  // O_DIRECTORY makes the open fail unless the path is a folder.
  int fd = ::open(carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int banderas = 0;
  // The current flags are read first, so only the immutable bit changes.
  int r = ::ioctl(fd, FS_IOC_GETFLAGS, &banderas);
  if (r == 0) {
    banderas = inmutable ? banderas | FS_IMMUTABLE_FL : banderas & ~FS_IMMUTABLE_FL;
    r = ::ioctl(fd, FS_IOC_SETFLAGS, &banderas);
  }
  // errno is taken before close, which could overwrite it.
  int error = r == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

// A folder that refuses every change (as a read-only one does) blocks the
// rotation: the records go on into the live file, the cause is told once,
// and the rotation that finally works says so.
TEST(RotacionBloqueada, UnaCarpetaQueNoCambiaAvisaUnaVezYLuegoSeRecupera) {
  CarpetaTemporal tmp;
  auto viva = tmp.ruta() / "Tolvenar.log";
  const std::string previo = std::string(300, 'a') + "\n";
  escribir_archivo(viva, previo);
  // Setting the flag needs privilege and file system support, so the test is skipped where it is
  // refused.
  if (int e = fijar_inmutable(tmp.ruta(), true)) GTEST_SKIP() << "cannot make a folder immutable here: " << std::strerror(e);
  // Clears the flag when the test leaves by any path, including a failed assertion. It is declared
  // after tmp, so it runs before the folder is removed.
  struct Desbloqueo {
    fs::path carpeta;
    ~Desbloqueo() { (void)fijar_inmutable(carpeta, false); }
  } desbloqueo{tmp.ruta()};
  auto reloj = std::make_shared<RelojPrueba>();
  reloj->ahora = momento_fijo();
  ArchivoInstalado instalado;
  CapturaRegistro salida(STDOUT_FILENO);
  CapturaRegistro errores(STDERR_FILENO);
  // The 301-byte file is already past the 200-byte limit, so the start attempts a rotation, which
  // fails.
  ASSERT_TRUE(registro::instalar(ajustes_en(tmp.ruta(), 200, 8), sistema_con_reloj(reloj)));

  std::string esperado = previo;
  for (int n = 0; n < 200; ++n) {
    // The clock moves a second before each record, so retries come due at their backoff times.
    reloj->pasar(std::chrono::seconds(1));
    esperado += linea(Nivel::Info, fmt::format("registro {}", n), momento_fijo());
    registro::escribir(Nivel::Info, "app_lib", fmt::format("registro {}", n));
  }
  EXPECT_EQ(leer_archivo(viva), esperado);
  auto rotado = tmp.ruta() / nombre_en(momento_fijo());
  const auto aviso = fmt::format("cannot rotate the log file {} to {}: {}\n", viva.string(), rotado.string(),
                                 std::system_category().message(EPERM));
  EXPECT_EQ(errores.texto(), aviso) << "the step that failed, with the system's own words, once";

  ASSERT_EQ(fijar_inmutable(tmp.ruta(), false), 0);
  reloj->pasar(std::chrono::minutes(1));
  registro::escribir(Nivel::Info, "app_lib", "por fin");
  // Every record written while the folder was blocked went into the live file and now rotates with
  // it.
  EXPECT_EQ(leer_archivo(rotado), esperado);
  EXPECT_EQ(leer_archivo(viva), linea(Nivel::Info, "por fin", momento_fijo()));
  // The start, then 1, 3, 7, 15, 31, 63, 123 and 183 s.
  EXPECT_EQ(errores.texto(),
            aviso + fmt::format("the log file {} rotates again after 9 failed attempts\n", viva.string()));
}

// The descriptor of the live file, found among the process's own.
int descriptor_de(const fs::path& ruta) {
  // Each entry in /proc/self/fd is a link to whatever that descriptor refers to. The comparison
  // only matches canonical paths.
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    auto destino = fs::read_symlink(e.path(), ec);
    // The entry's file name is the descriptor's number.
    if (!ec && destino == ruta) return std::stoi(e.path().filename().string());
  }
  return -1;
}

TEST(CierreAlEjecutar, NingunHijoHeredaElArchivo) {
  CarpetaTemporal tmp;
  // Canonical, so the path matches the link targets in /proc.
  auto carpeta = fs::canonical(tmp.ruta());
  auto viva = carpeta / "Tolvenar.log";
  escribir_archivo(viva, "");
  // 100 bytes with a limit of 100 makes the start rotate, giving a freshly opened file on the
  // first round.
  fs::resize_file(viva, 100);
  auto reloj = std::make_shared<RelojPrueba>();
  reloj->ahora = momento_fijo();
  reloj->avanza = true;
  ArchivoInstalado instalado;
  CapturaRegistro salida(STDOUT_FILENO);
  ASSERT_TRUE(registro::instalar(ajustes_en(carpeta, 100, 8), sistema_con_reloj(reloj)));
  // Checked on the file opened at start (rotated at once, it was full) and on
  // the one opened by a rotation before a record.
  for (int vuelta = 0; vuelta < 2; ++vuelta) {
    SCOPED_TRACE(vuelta);
    // On the second round this record no longer fits beside the first, so a rotation before it
    // opens the file checked.
    registro::escribir(Nivel::Info, "app_lib", "un registro que llena el archivo vivo");
    int fd = descriptor_de(viva);
    ASSERT_GE(fd, 0);
    // The descriptor itself must carry FD_CLOEXEC.
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);

    auto lista = carpeta / fmt::format("abiertos-{}", vuelta);
    // std::system runs the shell as our child; it lists the descriptors it holds.
    auto orden = fmt::format("for f in /proc/$$/fd/*; do readlink \"$f\"; done > '{}'", lista.string());
    ASSERT_EQ(std::system(orden.c_str()), 0);
    auto abiertos = leer_archivo(lista);
    ASSERT_NE(abiertos.find(lista.string()), std::string::npos) << "the child listed its own descriptors";
    // The live file's path must not be among the child's descriptors.
    EXPECT_EQ(abiertos.find(viva.string()), std::string::npos) << abiertos;
  }
  // One rotation at start and one before the second round's record.
  EXPECT_EQ(rotados_en(carpeta).size(), 2u);
}

}  // namespace
}  // namespace tolvenar::pruebas

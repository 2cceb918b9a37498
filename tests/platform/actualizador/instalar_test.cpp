#include "platform/actualizador/actualizador.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "apoyo/apoyo.h"
#include "paquete_prueba.h"

extern char** environ;

namespace tolvenar::actualizador {
namespace {

namespace fs = std::filesystem;
using pruebas::a_bytes;
using pruebas::Bytes;
using tolvenar::pruebas::CarpetaTemporal;
using tolvenar::pruebas::escribir_archivo;
using tolvenar::pruebas::leer_archivo;

// The test program runs itself again as the process that installs, since a
// successful installation ends the process that asked for it.
constexpr const char* VARIABLE_CARPETA = "TOLVENAR_PRUEBA_INSTALAR_EN";
constexpr const char* VARIABLE_FORMA = "TOLVENAR_PRUEBA_INSTALAR_FORMA";
constexpr const char* PRUEBA_SESION = "Instalar.ArrancaElInstaladorEnUnaSesionNuevaYTerminaConCero";

const std::vector<std::string> ARGUMENTOS_PROGRAMA = {"--minimizado", "con espacio", ""};

// Waits (bounded) for the process that started it to end, then writes what
// it is: its pid and session, whether that process was gone, its own file
// mode and its arguments. The starter leaves its pid in "hijo.pid": the
// script's parent pid may already be the reaper's by the time it looks.
std::string guion_instalador(const fs::path& carpeta) {
  return fmt::format(R"GUION(#!/bin/sh
read -r pid comm estado ppid grupo sesion resto < /proc/$$/stat
padre=$(cat "{0}/hijo.pid")
i=0
while kill -0 "$padre" 2>/dev/null && [ "$i" -lt 400 ]; do sleep 0.05; i=$((i+1)); done
if kill -0 "$padre" 2>/dev/null; then quien="padre vivo"; else quien="padre terminado"; fi
{{
  echo "pid $$"
  echo "sesion $sesion"
  echo "$quien"
  echo "modo $(stat -c %a "$0")"
  for a in "$@"; do echo "arg $a"; done
}} > "{0}/salida.tmp" && mv "{0}/salida.tmp" "{0}/salida"
)GUION",
                     carpeta.string());
}

Bytes paquete_de(const std::string& forma, const Bytes& guion) {
  if (forma == "zip") return pruebas::zip({{"LEEME.txt", a_bytes("léame")}, {"instalar.run", guion}});
  return guion;
}

[[noreturn]] void instalar_como_hijo(const fs::path& carpeta, const std::string& forma) {
  Configuracion c;
  c.version_actual = "0.1.70";
  c.modo_instalacion = "passive";
  c.argumentos_programa = ARGUMENTOS_PROGRAMA;
  c.antes_de_salir = [carpeta] { escribir_archivo(carpeta / "limpieza", "hecha"); };
  escribir_archivo(carpeta / "hijo.pid", std::to_string(::getpid()));
  auto r = instalar(c, Actualizacion{}, paquete_de(forma, a_bytes(guion_instalador(carpeta))));
  std::fprintf(stderr, "instalar returned: %s\n", r ? "without error" : r.error().c_str());
  std::fflush(stderr);
  std::_Exit(3);
}

// Runs the test program again as the installing child, running `filtro`
// alone with `variables` added and its temporary folder in `carpeta`; its
// exit status, or -1. Its output goes to "hijo.log".
int ejecutar_hijo(const fs::path& carpeta, const std::string& filtro, std::vector<std::string> variables) {
  variables.push_back("TMPDIR=" + (carpeta / "tmp").string());
  std::vector<char*> entorno;
  for (char** v = environ; *v; ++v) {
    if (!std::string_view(*v).starts_with("TMPDIR=")) entorno.push_back(*v);
  }
  for (auto& v : variables) entorno.push_back(v.data());
  entorno.push_back(nullptr);
  std::string programa = fs::read_symlink("/proc/self/exe").string();
  std::string argumento = "--gtest_filter=" + filtro;
  char* argv[] = {programa.data(), argumento.data(), nullptr};
  posix_spawn_file_actions_t acciones;
  posix_spawn_file_actions_init(&acciones);
  posix_spawn_file_actions_addopen(&acciones, 1, (carpeta / "hijo.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&acciones, 1, 2);
  pid_t pid = -1;
  int e = posix_spawn(&pid, programa.c_str(), &acciones, nullptr, argv, entorno.data());
  posix_spawn_file_actions_destroy(&acciones);
  if (e != 0) return -1;
  int estado = 0;
  if (::waitpid(pid, &estado, 0) != pid) return -1;
  return WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
}

struct Salida {
  std::map<std::string, std::string> datos;  // "pid", "sesion", "modo"
  std::vector<std::string> lineas;
  std::vector<std::string> argumentos;
};

Salida leer_salida(const fs::path& archivo) {
  Salida s;
  std::istringstream entrada(leer_archivo(archivo));
  for (std::string linea; std::getline(entrada, linea);) {
    s.lineas.push_back(linea);
    auto espacio = linea.find(' ');
    auto clave = linea.substr(0, espacio);
    auto valor = espacio == std::string::npos ? "" : linea.substr(espacio + 1);
    if (clave == "arg") {
      s.argumentos.push_back(valor);
    } else {
      s.datos[clave] = valor;
    }
  }
  return s;
}

std::vector<fs::path> archivos_en(const fs::path& carpeta) {
  std::vector<fs::path> salida;
  for (const auto& e : fs::directory_iterator(carpeta)) salida.push_back(e.path());
  return salida;
}

// Running and not a zombie: the installer's reaper is not ours and may be slow.
bool sigue_vivo(pid_t pid) {
  auto stat = leer_archivo(fmt::format("/proc/{}/stat", pid));
  auto fin_nombre = stat.rfind(')');
  return fin_nombre != std::string::npos && fin_nombre + 2 < stat.size() && stat[fin_nombre + 2] != 'Z';
}

TEST(Instalar, ArrancaElInstaladorEnUnaSesionNuevaYTerminaConCero) {
  if (const char* carpeta = std::getenv(VARIABLE_CARPETA)) instalar_como_hijo(carpeta, std::getenv(VARIABLE_FORMA));
  for (std::string forma : {"guion", "zip"}) {
    SCOPED_TRACE(forma);
    CarpetaTemporal carpeta;
    fs::create_directories(carpeta.ruta() / "tmp");
    ASSERT_EQ(ejecutar_hijo(carpeta.ruta(), PRUEBA_SESION,
                            {std::string(VARIABLE_CARPETA) + "=" + carpeta.ruta().string(),
                             std::string(VARIABLE_FORMA) + "=" + forma}),
              0)
        << leer_archivo(carpeta.ruta() / "hijo.log");
    EXPECT_EQ(leer_archivo(carpeta.ruta() / "limpieza"), "hecha");
    ASSERT_TRUE(tolvenar::pruebas::esperar_hasta([&] { return fs::exists(carpeta.ruta() / "salida"); },
                                                 std::chrono::seconds(30)))
        << "the installer never wrote its report";
    auto s = leer_salida(carpeta.ruta() / "salida");
    pid_t instalador = static_cast<pid_t>(std::stol(s.datos["pid"]));
    EXPECT_EQ(s.datos["sesion"], s.datos["pid"]) << "not the leader of a session of its own";
    EXPECT_NE(std::stol(s.datos["sesion"]), static_cast<long>(::getsid(0)));
    EXPECT_NE(std::find(s.lineas.begin(), s.lineas.end(), "padre terminado"), s.lineas.end())
        << "the installer did not outlive the process that started it";
    EXPECT_EQ(s.datos["modo"], "700");
    std::vector<std::string> esperados = {"/P", "/R", "/UPDATE", "/ARGS"};
    esperados.insert(esperados.end(), ARGUMENTOS_PROGRAMA.begin(), ARGUMENTOS_PROGRAMA.end());
    EXPECT_EQ(s.argumentos, esperados);
    auto temporales = archivos_en(carpeta.ruta() / "tmp");
    ASSERT_EQ(temporales.size(), 1u);
    EXPECT_EQ(leer_archivo(temporales[0]), guion_instalador(carpeta.ruta()));
    // It has ended by now; this only guards against a script that hangs.
    if (!tolvenar::pruebas::esperar_hasta([&] { return !sigue_vivo(instalador); })) ::kill(instalador, SIGKILL);
  }
}

// Three parts of one test: the test itself; the copy that installs, holding
// what a running program holds; and the installer, which is this test
// program once more, started by the updater and told by GTEST_FILTER to run
// this test alone.
constexpr const char* VARIABLE_HEREDANDO = "TOLVENAR_PRUEBA_INSTALAR_HEREDANDO";
constexpr const char* VARIABLE_INFORME = "TOLVENAR_PRUEBA_INFORME_DEL_INSTALADOR";
constexpr const char* PRUEBA_HERENCIA = "Instalar.ElInstaladorSoloTieneLosTresFlujosYElEntornoDeArranque";

// The environment the program started with, as the installing copy hands it on.
std::vector<std::string> entorno_de_arranque(const fs::path& carpeta) {
  return {std::string(VARIABLE_INFORME) + "=" + carpeta.string(), std::string("GTEST_FILTER=") + PRUEBA_HERENCIA,
          "TOLVENAR_PRUEBA_DE_ARRANQUE=con = y espacios"};
}

// The installer's part: the descriptors and the environment it started
// with, all read before it opens anything but the listing itself.
[[noreturn]] void informar_como_instalador(const fs::path& carpeta) {
  std::vector<std::string> lineas;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    const std::string propio = std::to_string(::dirfd(d));
    while (const dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != ".." && n != propio) lineas.push_back("fd " + n);
    }
    ::closedir(d);
  }
  for (char** v = environ; *v; ++v) lineas.push_back(std::string("env ") + *v);
  std::string texto;
  for (const auto& l : lineas) texto += l + "\n";
  escribir_archivo(carpeta / "informe.tmp", texto);
  fs::rename(carpeta / "informe.tmp", carpeta / "informe");
  std::_Exit(0);
}

// The installing copy: descriptors that nobody marked close-on-exec, as a
// library's pipes, files and listening sockets are, and a variable set
// after the start, as the desktop shell and the web engine set theirs.
[[noreturn]] void instalar_heredando(const fs::path& carpeta) {
  int tubo[2];
  bool abiertos = ::pipe(tubo) == 0 && ::open("/dev/null", O_RDONLY) >= 0;
  int oyente = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in direccion{};
  direccion.sin_family = AF_INET;
  direccion.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  abiertos = abiertos && oyente >= 0 &&
             ::bind(oyente, reinterpret_cast<sockaddr*>(&direccion), sizeof direccion) == 0 &&
             ::listen(oyente, 4) == 0;
  if (!abiertos) {
    std::perror("cannot open the inherited descriptors");
    std::_Exit(4);
  }
  ::setenv("TOLVENAR_PRUEBA_PUESTA_DESPUES", "1", 1);
  Configuracion c;
  c.version_actual = "0.1.70";
  c.modo_instalacion = "passive";
  c.entorno_instalador = entorno_de_arranque(carpeta);
  auto r = instalar(c, Actualizacion{}, tolvenar::pruebas::a_bytes(leer_archivo("/proc/self/exe")));
  std::fprintf(stderr, "instalar returned: %s\n", r ? "without error" : r.error().c_str());
  std::fflush(stderr);
  std::_Exit(3);
}

TEST(Instalar, ElInstaladorSoloTieneLosTresFlujosYElEntornoDeArranque) {
  if (const char* carpeta = std::getenv(VARIABLE_INFORME)) informar_como_instalador(carpeta);
  if (const char* carpeta = std::getenv(VARIABLE_HEREDANDO)) instalar_heredando(carpeta);
  CarpetaTemporal carpeta;
  fs::create_directories(carpeta.ruta() / "tmp");
  ASSERT_EQ(ejecutar_hijo(carpeta.ruta(), PRUEBA_HERENCIA,
                          {std::string(VARIABLE_HEREDANDO) + "=" + carpeta.ruta().string()}),
            0)
      << leer_archivo(carpeta.ruta() / "hijo.log");
  ASSERT_TRUE(tolvenar::pruebas::esperar_hasta([&] { return fs::exists(carpeta.ruta() / "informe"); },
                                               std::chrono::seconds(60)))
      << "the installer never wrote its report\n"
      << leer_archivo(carpeta.ruta() / "hijo.log");
  std::vector<std::string> descriptores, entorno;
  std::istringstream informe(leer_archivo(carpeta.ruta() / "informe"));
  for (std::string linea; std::getline(informe, linea);) {
    if (linea.starts_with("fd ")) descriptores.push_back(linea.substr(3));
    if (linea.starts_with("env ")) entorno.push_back(linea.substr(4));
  }
  std::sort(descriptores.begin(), descriptores.end());
  EXPECT_EQ(descriptores, (std::vector<std::string>{"0", "1", "2"}));
  auto esperado = entorno_de_arranque(carpeta.ruta());
  std::sort(esperado.begin(), esperado.end());
  std::sort(entorno.begin(), entorno.end());
  EXPECT_EQ(entorno, esperado);
}

TEST(Instalar, UnPaqueteQueEstaPlataformaNoArrancaNoTocaNada) {
  CarpetaTemporal carpeta;
  std::optional<std::string> tmpdir_previo;
  if (const char* t = std::getenv("TMPDIR")) tmpdir_previo = t;
  ::setenv("TMPDIR", carpeta.ruta().c_str(), 1);
  const Bytes mz = {'M', 'Z', 0x90, 0x00};
  const Bytes msi = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  struct Caso {
    const char* nombre;
    Bytes paquete;
  } casos[] = {
      {"texto", a_bytes("no soy un instalador")},
      {"vacio", {}},
      {"mz", mz},
      {"msi", msi},
      {"zip con un mz", pruebas::zip({{"instalador.exe", mz}})},
      {"zip con texto", pruebas::zip({{"LEEME.txt", a_bytes("hola")}})},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    bool limpieza = false;
    Configuracion configuracion;
    configuracion.version_actual = "0.1.70";
    configuracion.antes_de_salir = [&] { limpieza = true; };
    auto r = instalar(configuracion, Actualizacion{}, c.paquete);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "invalid updater binary format");
    EXPECT_FALSE(limpieza);
    EXPECT_TRUE(archivos_en(carpeta.ruta()).empty());
  }
  if (tmpdir_previo) {
    ::setenv("TMPDIR", tmpdir_previo->c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

}  // namespace
}  // namespace tolvenar::actualizador

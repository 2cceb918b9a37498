#pragma once
// Helpers shared by the test programs: temporary folders, free ports, waits.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tolvenar::pruebas {

// A fresh folder under the temp folder, removed with its content on scope exit.
class CarpetaTemporal {
 public:
  CarpetaTemporal();
  ~CarpetaTemporal();
  CarpetaTemporal(const CarpetaTemporal&) = delete;
  CarpetaTemporal& operator=(const CarpetaTemporal&) = delete;
  [[nodiscard]] const std::filesystem::path& ruta() const { return ruta_; }

 private:
  std::filesystem::path ruta_;
};

void escribir_archivo(const std::filesystem::path& ruta, const std::string& contenido);
[[nodiscard]] std::string leer_archivo(const std::filesystem::path& ruta);

// A TCP port on 127.0.0.1 that was free when asked.
[[nodiscard]] uint16_t puerto_libre();
// Whether something accepts connections on 127.0.0.1:<puerto>.
[[nodiscard]] bool puerto_abierto(uint16_t puerto);

// Polls `condicion` every 10 ms until it holds or `limite` passes.
[[nodiscard]] bool esperar_hasta(const std::function<bool()>& condicion,
                                 std::chrono::milliseconds limite = std::chrono::seconds(10));

// Whether the process still runs: gone, or a zombie nobody reaped yet, both
// count as ended.
[[nodiscard]] bool proceso_en_marcha(uint32_t pid);

// The folder of the running test program: where the build placed `node`,
// the companions and `tolvenar`.
[[nodiscard]] std::filesystem::path carpeta_binarios();
// The `node` the build placed beside the test program, else the one on PATH.
[[nodiscard]] std::filesystem::path programa_node();

// Starts `argv` (argv[0] looked up on PATH) with its standard input from
// `entrada` and its standard output and error to `salida`; -1 reads from or
// writes to /dev/null. Answers the pid, or -1 when it could not start.
[[nodiscard]] int lanzar_programa(const std::vector<std::string>& argv, int entrada, int salida);
// Reaps the child; its exit status, or -1 when it did not exit normally.
int esperar_programa(int pid);
// Runs `argv` to its end, its output into the file `registro`; its exit
// status, or -1 when it could not start or did not exit normally.
[[nodiscard]] int ejecutar_programa(const std::vector<std::string>& argv, const std::filesystem::path& registro);

}  // namespace tolvenar::pruebas

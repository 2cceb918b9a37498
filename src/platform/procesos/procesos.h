#pragma once
// The child-process facility: starts a program that lies next to the running
// executable, with arguments, working folder and added environment, and
// delivers its output as lines and its end as one termination event.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/base/runtime/runtime.h"

namespace tolvenar::procesos {

struct LineaSalida { std::string bytes; };   // standard output, terminator kept
struct LineaError { std::string bytes; };    // standard error, terminator kept
struct FalloEspera { std::string texto; };   // waiting for the child failed; the channel closes next
struct Terminado {
  std::optional<int32_t> codigo;  // absent when a signal ended the child
  std::optional<int32_t> senal;
};
using Evento = std::variant<LineaSalida, LineaError, FalloEspera, Terminado>;

using CanalEventos = runtime::Canal<Evento>;

struct Comando {
  std::filesystem::path programa;
  std::vector<std::string> argumentos;
  std::optional<std::filesystem::path> carpeta_trabajo;
  // Added to the program's own environment, which the child inherits.
  std::vector<std::pair<std::string, std::string>> entorno;

  Comando& argumento(std::string a);
  Comando& carpeta(std::filesystem::path c);
  Comando& variable(std::string nombre, std::string valor);
};

// The command for a program given by bare name, taken from the folder of the
// running executable. Fails only when that folder cannot be determined; it
// does not check that the file exists.
[[nodiscard]] std::expected<Comando, std::string> comando_junto_al_programa(std::string_view nombre);

struct EstadoHijo;

// The running child with the write end of its standard input. Dropping it
// closes that pipe; it neither kills nor waits.
class Hijo {
 public:
  explicit Hijo(std::shared_ptr<EstadoHijo> estado);
  Hijo(Hijo&&) noexcept;
  Hijo& operator=(Hijo&&) noexcept;
  Hijo(const Hijo&) = delete;
  Hijo& operator=(const Hijo&) = delete;
  ~Hijo();

  [[nodiscard]] uint32_t pid() const;
  // Blocking write of every byte to the child's standard input.
  [[nodiscard]] std::expected<void, std::string> escribir(std::string_view bytes);
  // Ends the child alone (not its descendants), then closes its standard
  // input. The termination event still follows.
  [[nodiscard]] std::expected<void, std::string> matar();

 private:
  std::shared_ptr<EstadoHijo> estado_;
};

struct Generado {
  std::shared_ptr<CanalEventos> eventos;
  Hijo hijo;
};

// Starts the child as the leader of a new process group, with three pipes and
// every other descriptor closed on exec.
[[nodiscard]] std::expected<Generado, std::string> generar(const Comando& comando);

}  // namespace tolvenar::procesos

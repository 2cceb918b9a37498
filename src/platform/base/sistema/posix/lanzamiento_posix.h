#pragma once
// For POSIX files only: what every start of a child through posix_spawn
// shares. Included by posix/ files, never by portable code.

#if !defined(__unix__) && !defined(__APPLE__)
#error "lanzamiento_posix.h is for POSIX systems only"
#endif

#include <spawn.h>

namespace tolvenar::sistema {

// The file actions and attributes of one start, freed on every path out of
// it. `error()` is the first failure of their initialisation, 0 when both
// are ready; only what was initialised is destroyed.
class Lanzamiento {
 public:
  Lanzamiento();
  ~Lanzamiento();
  Lanzamiento(const Lanzamiento&) = delete;
  Lanzamiento& operator=(const Lanzamiento&) = delete;

  [[nodiscard]] int error() const { return error_; }

  posix_spawn_file_actions_t acciones{};
  posix_spawnattr_t atributos{};

 private:
  bool con_acciones_ = false;
  bool con_atributos_ = false;
  int error_ = 0;
};

// Signals as a freshly started program expects them, whatever this process
// ignores or blocks: nothing blocked, and SIGPIPE, which the program ignores
// and exec would pass on, back at its default. `banderas` are the start's
// other POSIX_SPAWN_* flags (a new group, a new session). Answers 0 or the
// error of the first step that failed.
[[nodiscard]] int senales_por_defecto(posix_spawnattr_t& atributos, short banderas);

}  // namespace tolvenar::sistema

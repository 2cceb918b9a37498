#pragma once
// The rules of the rotating log file that need no file system: the rotated
// name, which names count as rotated files, when to rotate and what to prune.
//
//   before a record that would take a non-empty file past the maximum
//   (and at start when the file already holds the maximum or more):
//
//     oldest rotated files ...         deleted, so that `conservados` - 1 remain
//     Tolvenar.log                     -> Tolvenar_2026-03-01_18-04-09.log
//     (new, empty)                     -> Tolvenar.log
//
//   when that name is taken (a second rotation within the same second), the
//   file holding it moves aside first, to a name no file holds:
//
//     Tolvenar_2026-03-01_18-04-09.log -> Tolvenar_2026-03-01_18-04-09.log.bak     second rotation
//     Tolvenar_2026-03-01_18-04-09.log -> Tolvenar_2026-03-01_18-04-09.log.bak.2   third
//     Tolvenar_2026-03-01_18-04-09.log -> Tolvenar_2026-03-01_18-04-09.log.bak.3   fourth ...
//
// The stamp is fixed-width, so its text sorts in time order; within a second
// ".bak" is the oldest, then ".bak.<n>" by n, then the plain name. Every one
// of them counts in what is kept and pruned, so the folder stays bounded.

#include <compare>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvenar::registro {

// "<base>_YYYY-MM-DD_HH-MM-SS.log" from a broken-down local time.
[[nodiscard]] std::string nombre_rotado(std::string_view base, const std::tm& local);

// The stamp "YYYY-MM-DD_HH-MM-SS" when `nombre` is exactly a rotated file of
// `base`, otherwise nothing (the live file, ".bak" files and strangers).
[[nodiscard]] std::optional<std::string> sello_de_rotado(std::string_view base, std::string_view nombre);

// Where a rotated file of `base` stands in time: its stamp, then its rank
// within that second (".bak" 1, ".bak.<n>" n, the plain name after them all).
struct PuestoRotado {
  std::string sello;
  uint64_t rango = 0;
  auto operator<=>(const PuestoRotado&) const = default;
};

// The place of `nombre` when it is a rotated file of `base`, with or without
// its ".bak" ending; otherwise nothing (the live file and strangers).
[[nodiscard]] std::optional<PuestoRotado> puesto_de_rotado(std::string_view base, std::string_view nombre);

// Where the rotated file `rotado` moves when its name is needed again: its
// ".bak" name the first time, then ".bak.<n>" one past the highest among
// `nombres`, so names only grow within a second and none is ever reused.
[[nodiscard]] std::string nombre_apartado(const std::vector<std::string>& nombres, std::string_view rotado);

// At start: a file that already holds the maximum or more is rotated first.
// An empty file never is.
[[nodiscard]] bool rotar_al_abrir(uint64_t tamano, uint64_t maximo);

// Before a record of `largo` bytes: rotate when the file is not empty and the
// record would take it past the maximum. A record longer than the maximum
// still goes whole into an empty file.
[[nodiscard]] bool rotar_antes_de_escribir(uint64_t tamano, uint64_t largo, uint64_t maximo);

// Among the names of a folder, the rotated files of `base` (".bak" ones
// included) to delete so that at most `quedan` remain: the oldest first.
[[nodiscard]] std::vector<std::string> rotados_a_borrar(const std::vector<std::string>& nombres, std::string_view base,
                                                        size_t quedan);

}  // namespace tolvenar::registro

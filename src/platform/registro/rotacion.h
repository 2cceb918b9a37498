#pragma once
// The rules of the rotating log file that need no file system: the rotated
// name, which names count as rotated files, when to rotate and what to prune.
//
//   before a record that would take a non-empty file past the maximum
//   (and at start when the file already holds the maximum or more):
//
//     oldest Tolvenar_<stamp>.log ...  deleted, so that `conservados` - 1 remain
//     Tolvenar_2026-03-01_18-04-09.log -> Tolvenar_2026-03-01_18-04-09.log.bak   (only on a clash)
//     Tolvenar.log                     -> Tolvenar_2026-03-01_18-04-09.log
//     (new, empty)                     -> Tolvenar.log
//
// The stamp is fixed-width, so its text sorts in time order; ".bak" files are
// not rotated files and are never pruned.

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

// At start: a file that already holds the maximum or more is rotated first.
// An empty file never is.
[[nodiscard]] bool rotar_al_abrir(uint64_t tamano, uint64_t maximo);

// Before a record of `largo` bytes: rotate when the file is not empty and the
// record would take it past the maximum. A record longer than the maximum
// still goes whole into an empty file.
[[nodiscard]] bool rotar_antes_de_escribir(uint64_t tamano, uint64_t largo, uint64_t maximo);

// Among the names of a folder, the rotated files of `base` to delete so that
// at most `quedan` remain: the oldest by stamp, oldest first.
[[nodiscard]] std::vector<std::string> rotados_a_borrar(const std::vector<std::string>& nombres, std::string_view base,
                                                        size_t quedan);

}  // namespace tolvenar::registro

/*
 * Applies the log file's rotation rules to names and sizes alone, without touching the file
 * system. nombre_rotado builds a stamped name, and sello_de_rotado and puesto_de_rotado parse such
 * names back into a stamp and a rank within that second. nombre_apartado reads a folder listing to
 * choose the next free ".bak" name. rotados_a_borrar parses a listing, sorts it by stamp and rank,
 * and returns the oldest entries. rotar_al_abrir and rotar_antes_de_escribir decide from byte
 * counts whether to rotate.
 */
#include "platform/base/registro/rotacion.h"

#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/format.h>

namespace tolvenar::registro {
namespace {

// "YYYY-MM-DD_HH-MM-SS": 'd' a digit, anything else that exact character.
constexpr std::string_view FORMA_SELLO = "dddd-dd-dd_dd-dd-dd";
constexpr std::string_view EXTENSION = ".log";
constexpr std::string_view APARTADO = ".bak";
// The highest possible rank, given to the plain rotated name so it sorts after every ".bak.<n>" of
// the same second.
constexpr uint64_t RANGO_SIN_APARTAR = std::numeric_limits<uint64_t>::max();

bool tiene_forma_de_sello(std::string_view texto) {
  if (texto.size() != FORMA_SELLO.size()) return false;
  for (size_t i = 0; i < texto.size(); ++i) {
    bool digito = texto[i] >= '0' && texto[i] <= '9';
    // A 'd' position takes any digit and every other position takes exactly its own character, so
    // only the digits of a stamp vary.
    if (FORMA_SELLO[i] == 'd' ? !digito : texto[i] != FORMA_SELLO[i]) return false;
  }
  return true;
}

// The rank of what follows a rotated name: ".bak" 1, ".bak.<n>" n (n from 2,
// written without leading zeros), nothing for any other ending.
std::optional<uint64_t> rango_apartado(std::string_view resto) {
  if (!resto.starts_with(APARTADO)) return std::nullopt;
  resto.remove_prefix(APARTADO.size());
  if (resto.empty()) return 1;
  // The '.' plus at most 18 digits keeps n below 10^18, so n * 10 + digit cannot overflow 64 bits.
  // Rejecting a leading '0' gives each rank only one spelling.
  if (resto[0] != '.' || resto.size() < 2 || resto.size() > 19 || resto[1] == '0') return std::nullopt;
  uint64_t n = 0;
  for (char c : resto.substr(1)) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  // ".bak.1" is refused because plain ".bak" already holds rank 1. ".bak.0" was already refused by
  // the leading-zero check.
  if (n < 2) return std::nullopt;
  return n;
}

}  // namespace

std::string nombre_rotado(std::string_view base, const std::tm& local) {
  // tm_year counts from 1900 and tm_mon from 0. The zero-padded widths give exactly the
  // fixed-width layout that FORMA_SELLO checks.
  return fmt::format("{}_{:04}-{:02}-{:02}_{:02}-{:02}-{:02}{}", base, local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, EXTENSION);
}

std::optional<std::string> sello_de_rotado(std::string_view base, std::string_view nombre) {
  // The exact-length check comes first, so the substr below stays in range and a name with any
  // suffix is refused.
  if (nombre.size() != base.size() + 1 + FORMA_SELLO.size() + EXTENSION.size()) return std::nullopt;
  if (!nombre.starts_with(base) || nombre[base.size()] != '_' || !nombre.ends_with(EXTENSION)) return std::nullopt;
  auto sello = nombre.substr(base.size() + 1, FORMA_SELLO.size());
  if (!tiene_forma_de_sello(sello)) return std::nullopt;
  return std::string(sello);
}

std::optional<PuestoRotado> puesto_de_rotado(std::string_view base, std::string_view nombre) {
  // The length of a plain rotated name: whatever follows it must be a ".bak" ending.
  const size_t largo = base.size() + 1 + FORMA_SELLO.size() + EXTENSION.size();
  if (nombre.size() < largo) return std::nullopt;
  auto sello = sello_de_rotado(base, nombre.substr(0, largo));
  if (!sello) return std::nullopt;
  auto resto = nombre.substr(largo);
  if (resto.empty()) return PuestoRotado{std::move(*sello), RANGO_SIN_APARTAR};
  auto rango = rango_apartado(resto);
  if (!rango) return std::nullopt;
  return PuestoRotado{std::move(*sello), *rango};
}

std::string nombre_apartado(const std::vector<std::string>& nombres, std::string_view rotado) {
  uint64_t mayor = 0;
  for (std::string_view nombre : nombres) {
    if (!nombre.starts_with(rotado)) continue;
    if (auto rango = rango_apartado(nombre.substr(rotado.size()))) mayor = std::max(mayor, *rango);
  }
  // mayor stays 0 when no ".bak" sibling exists. For example, siblings ".bak" and ".bak.3" give
  // mayor 3, so the answer is ".bak.4".
  if (mayor == 0) return fmt::format("{}{}", rotado, APARTADO);
  return fmt::format("{}{}.{}", rotado, APARTADO, mayor + 1);
}

// tamano > 0 keeps an empty file from rotating even when maximo is 0.
bool rotar_al_abrir(uint64_t tamano, uint64_t maximo) { return tamano > 0 && tamano >= maximo; }

bool rotar_antes_de_escribir(uint64_t tamano, uint64_t largo, uint64_t maximo) {
  // An empty file never rotates, so a record larger than maximo is written into it whole.
  if (tamano == 0) return false;
  // Written as a subtraction: tamano + largo may not fit in 64 bits.
  return tamano > maximo || largo > maximo - tamano;
}

std::vector<std::string> rotados_a_borrar(const std::vector<std::string>& nombres, std::string_view base,
                                          size_t quedan) {
  std::vector<std::pair<PuestoRotado, std::string>> rotados;
  for (const auto& nombre : nombres) {
    if (auto puesto = puesto_de_rotado(base, nombre)) rotados.emplace_back(std::move(*puesto), nombre);
  }
  if (rotados.size() <= quedan) return {};
  // Pairs compare PuestoRotado first, by stamp text and then by rank, so the oldest names come
  // first.
  std::sort(rotados.begin(), rotados.end());
  std::vector<std::string> borrar;
  // Written as i + quedan < size to avoid an unsigned subtraction. For example, 5 rotated files
  // with quedan 2 delete entries 0, 1 and 2.
  for (size_t i = 0; i + quedan < rotados.size(); ++i) borrar.push_back(rotados[i].second);
  return borrar;
}

}  // namespace tolvenar::registro

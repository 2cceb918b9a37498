#pragma once
// Semantic versions: the running version, and the order in which the updater
// offers a release only when it is greater than the running one.

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tolvenar::version {

struct VersionSemantica {
  uint64_t mayor = 0;
  uint64_t menor = 0;
  uint64_t parche = 0;
  std::vector<std::string> prelanzamiento;  // dot-separated identifiers, in order
  std::string compilacion;                  // build metadata: kept, never ordered

  [[nodiscard]] std::string texto() const;
};

// Strict form: no leading "v", no leading zeros, build metadata allowed and ignored.
[[nodiscard]] std::expected<VersionSemantica, std::string> analizar_version(std::string_view texto);

// A version as it may be quoted in an error or a log record: a text that came
// from a server is cut past MAX_VERSION_CITADA bytes, marked with its length.
inline constexpr size_t MAX_VERSION_CITADA = 64;
[[nodiscard]] std::string citar_version(std::string_view texto);

[[nodiscard]] std::strong_ordering comparar_versiones(const VersionSemantica& a, const VersionSemantica& b);

}  // namespace tolvenar::version

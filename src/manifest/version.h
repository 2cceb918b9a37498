#pragma once
// Semantic versions: the running version is compared against the one a
// release offers, so the order must be the standard one, pre-releases included.

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tolvenar {

struct VersionSemantica {
  uint64_t mayor = 0;
  uint64_t menor = 0;
  uint64_t parche = 0;
  std::vector<std::string> prelanzamiento;  // dot-separated identifiers
  std::string compilacion;                  // build metadata: never ordered

  [[nodiscard]] std::string texto() const;
};

[[nodiscard]] std::expected<VersionSemantica, std::string> analizar_version(std::string_view texto);

// Precedence only: build metadata is ignored, as the standard says.
[[nodiscard]] std::strong_ordering comparar(const VersionSemantica& a, const VersionSemantica& b);

}  // namespace tolvenar

#pragma once
// The application's local content: the embedded pages, stored compressed.

#include <expected>
#include <string>
#include <string_view>

namespace tolvenar::shell {

[[nodiscard]] std::expected<std::string, std::string> descomprimir_brotli(std::string_view comprimido);

}  // namespace tolvenar::shell

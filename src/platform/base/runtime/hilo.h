#pragma once
// A thread with a stack of a chosen size, run to its end.

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace tolvenar::runtime {

// Runs `trabajo` on a new thread named `nombre` with a `pila`-byte stack and
// joins it. Fails with the system's text when the thread cannot be created,
// or with the failure's text when `trabajo` ends by an exception.
[[nodiscard]] std::expected<void, std::string> ejecutar_en_hilo(std::string_view nombre, size_t pila,
                                                               std::function<void()> trabajo);

}  // namespace tolvenar::runtime

#pragma once
// The setup step: the run-time pieces put in place once the event loop is ready.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

#include "platform/shell/app.h"

namespace tolvenar {

inline constexpr uint64_t TAMANO_MAX_LOG = 5'000'000;
inline constexpr size_t LOGS_CONSERVADOS = 8;

// Runs once, on the event-loop thread. An error is fatal.
[[nodiscard]] std::expected<void, std::string> configurar_app(const shell::App& app);

}  // namespace tolvenar

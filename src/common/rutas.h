#pragma once
// Folders as text, the form in which they are logged and handed to children.

#include <expected>
#include <filesystem>
#include <string>

#include "platform/shell/app.h"

namespace tolvenar {

// The path as UTF-8 text without a leading `\\?\`, the extended-length prefix
// that Windows folder queries may add.
[[nodiscard]] std::string ruta_a_texto(const std::filesystem::path& ruta);

// The application data folder as text, or the shell's error unchanged.
[[nodiscard]] std::expected<std::string, std::string> carpeta_datos(const shell::App& app);

}  // namespace tolvenar

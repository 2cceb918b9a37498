#pragma once
// The pure path functions that pages may call, with POSIX semantics: "/" is
// the only separator, nothing touches the file system, and the answers are
// those of the usual POSIX path helpers (Node's `path.posix` among them),
// save that a suffix that is the whole name is dropped too.

#include <string>
#include <string_view>
#include <vector>

namespace tolvenar::shell::rutas {

[[nodiscard]] bool es_absoluta(std::string_view ruta);
// "." and ".." folded, repeated "/" merged; a trailing "/" kept; "" → ".".
[[nodiscard]] std::string normalizar(std::string_view ruta);
// The non-empty parts joined with "/", then normalised; nothing → ".".
[[nodiscard]] std::string unir(const std::vector<std::string>& partes);
// From the last part back to the first absolute one, over `cwd` when none
// is absolute; normalised, without a trailing "/".
[[nodiscard]] std::string resolver(const std::vector<std::string>& partes, std::string_view cwd);
[[nodiscard]] std::string carpeta(std::string_view ruta);  // dirname
// basename; `sufijo` is dropped from its end, even when it is the whole
// name ("a" without "a" is "").
[[nodiscard]] std::string nombre_base(std::string_view ruta, std::string_view sufijo = {});
[[nodiscard]] std::string extension(std::string_view ruta);  // extname

}  // namespace tolvenar::shell::rutas

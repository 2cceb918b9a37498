#pragma once
// What the portable half of the facility shares with its OS files: the line
// splitter and the operations on a child that each OS defines.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolvenar::procesos {
struct EstadoHijo;
}

namespace tolvenar::procesos::detalle {

// Past this many bytes without a terminator, the bytes so far leave as one
// line and the line goes on in the next: a child that never ends a line
// must not grow the program without bound.
inline constexpr size_t LIMITE_LINEA = 4 * 1024 * 1024;

// The bytes of one stream not yet handed out as lines.
//
//   pendiente: "abc\r" "def\n" "gh"      (bytes read so far)
//               ^inicio
//   a line ends at the first LF among them, else at the first CR; "gh" waits
//   for more bytes, or leaves as the last line when the stream ends. A CR
//   that is the last byte read waits for the next one, so a CR LF split
//   between two reads stays one line.
struct SeparadorLineas {
  std::string pendiente;
  size_t inicio = 0;
  // [inicio, sin_lf_hasta) is known to hold no LF and [inicio, sin_cr_hasta)
  // no CR, so no byte is searched twice however long the line grows.
  size_t sin_lf_hasta = 0;
  size_t sin_cr_hasta = 0;
  size_t limite = LIMITE_LINEA;
};

void agregar_bytes(SeparadorLineas& separador, std::string_view bytes);
// The next complete line with its terminator, or nothing until more bytes come.
[[nodiscard]] std::optional<std::string> siguiente_linea(SeparadorLineas& separador);
// The unterminated bytes left when the stream ended, if any.
[[nodiscard]] std::optional<std::string> resto_final(SeparadorLineas& separador);

// Defined once per OS.
[[nodiscard]] std::expected<std::filesystem::path, std::string> carpeta_del_programa();
[[nodiscard]] std::string nombre_ejecutable(std::string_view nombre);
[[nodiscard]] uint32_t pid_de(const EstadoHijo& estado);
[[nodiscard]] std::expected<void, std::string> escribir_entrada(EstadoHijo& estado, std::string_view bytes);
[[nodiscard]] std::expected<void, std::string> matar_hijo(EstadoHijo& estado);
void cerrar_entrada(EstadoHijo& estado);

}  // namespace tolvenar::procesos::detalle

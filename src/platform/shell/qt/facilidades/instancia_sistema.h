#pragma once
// The single-instance guard's system calls: a lock file that the kernel
// releases when its holder dies, however it dies, and a local stream socket
// that carries a later launch's message to the first instance. Defined once
// per OS (posix/instancia_posix.cpp); Qt-free.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace tolvenar::shell::instancia {

// The id of the user running the program: it names the guard's files.
[[nodiscard]] unsigned usuario();

// Opens the lock file, created when missing and never inherited by
// children. Refuses a link and a file that belongs to another user.
[[nodiscard]] std::expected<int, std::string> abrir_cerrojo(const std::filesystem::path& ruta);

// Tries the lock without waiting: true once it is ours, false while another
// process holds it. The failure's text names `ruta`.
[[nodiscard]] std::expected<bool, std::string> tomar_cerrojo(int fd, const std::filesystem::path& ruta);

void cerrar_cerrojo(int fd);

// Connects to the socket at `ruta` and sends all of the message, which is
// built only once someone listens there. False when nobody listens or the
// message did not go out whole.
[[nodiscard]] bool enviar_mensaje(const std::filesystem::path& ruta, const std::function<std::string()>& mensaje);

}  // namespace tolvenar::shell::instancia

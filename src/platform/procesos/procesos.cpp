#include "platform/procesos/procesos.h"

#include <algorithm>

#include "platform/procesos/detalle.h"

namespace tolvenar::procesos {

Comando& Comando::argumento(std::string a) {
  argumentos.push_back(std::move(a));
  return *this;
}

Comando& Comando::carpeta(std::filesystem::path c) {
  carpeta_trabajo = std::move(c);
  return *this;
}

Comando& Comando::variable(std::string nombre, std::string valor) {
  entorno.emplace_back(std::move(nombre), std::move(valor));
  return *this;
}

std::expected<Comando, std::string> comando_junto_al_programa(std::string_view nombre) {
  auto carpeta = detalle::carpeta_del_programa();
  if (!carpeta) return std::unexpected(carpeta.error());
  Comando comando;
  comando.programa = *carpeta / detalle::nombre_ejecutable(nombre);
  return comando;
}

Hijo::Hijo(std::shared_ptr<EstadoHijo> estado) : estado_(std::move(estado)) {}

Hijo::Hijo(Hijo&& otro) noexcept = default;

Hijo& Hijo::operator=(Hijo&& otro) noexcept {
  if (this != &otro) {
    if (estado_) detalle::cerrar_entrada(*estado_);
    estado_ = std::move(otro.estado_);
  }
  return *this;
}

Hijo::~Hijo() {
  if (estado_) detalle::cerrar_entrada(*estado_);
}

uint32_t Hijo::pid() const { return estado_ ? detalle::pid_de(*estado_) : 0; }

std::expected<void, std::string> Hijo::escribir(std::string_view bytes) {
  if (!estado_) return std::unexpected(std::string("cannot write: the child handle was moved away"));
  return detalle::escribir_entrada(*estado_, bytes);
}

std::expected<void, std::string> Hijo::matar() {
  if (!estado_) return std::unexpected(std::string("cannot kill: the child handle was moved away"));
  return detalle::matar_hijo(*estado_);
}

namespace detalle {

void agregar_bytes(SeparadorLineas& s, std::string_view bytes) {
  // Drop what was already handed out before growing, so the buffer holds
  // only the unfinished line and a fast child does not grow it without end.
  if (s.inicio > 0) {
    s.pendiente.erase(0, s.inicio);
    s.sin_lf_hasta -= std::min(s.sin_lf_hasta, s.inicio);
    s.sin_cr_hasta -= std::min(s.sin_cr_hasta, s.inicio);
    s.inicio = 0;
  }
  s.pendiente.append(bytes);
}

namespace {

std::string cortar(SeparadorLineas& s, size_t fin) {
  std::string linea = s.pendiente.substr(s.inicio, fin - s.inicio);
  s.inicio = fin;
  return linea;
}

}  // namespace

std::optional<std::string> siguiente_linea(SeparadorLineas& s) {
  std::string_view resto(s.pendiente);
  // A CR held back as the last byte of an earlier read is settled by the
  // byte that follows it, before any LF that came later.
  size_t retenido = s.sin_cr_hasta;
  if (retenido >= s.inicio && retenido < s.sin_lf_hasta && retenido + 1 < resto.size() && resto[retenido] == '\r')
    return cortar(s, retenido + (resto[retenido + 1] == '\n' ? 2 : 1));
  size_t lf = resto.find('\n', std::max(s.inicio, s.sin_lf_hasta));
  if (lf != std::string_view::npos) return cortar(s, lf + 1);
  s.sin_lf_hasta = resto.size();
  size_t cr = resto.find('\r', std::max(s.inicio, s.sin_cr_hasta));
  if (cr == std::string_view::npos) s.sin_cr_hasta = resto.size();
  else s.sin_cr_hasta = cr;  // this CR is the next one to look at
  // Without a byte after it, a CR may be the first half of a CR LF.
  if (cr != std::string_view::npos && cr + 1 < resto.size()) return cortar(s, cr + 1);
  // A held-back CR that would end the cut piece waits for its byte too: the
  // LF of a CR LF must not leave later as an empty line of its own.
  bool cr_al_borde = cr != std::string_view::npos && cr + 1 == s.inicio + s.limite;
  if (resto.size() - s.inicio >= s.limite && !cr_al_borde) return cortar(s, s.inicio + s.limite);
  return std::nullopt;
}

std::optional<std::string> resto_final(SeparadorLineas& s) {
  std::optional<std::string> linea;
  if (s.inicio < s.pendiente.size()) linea = s.pendiente.substr(s.inicio);
  s.pendiente.clear();
  s.inicio = 0;
  s.sin_lf_hasta = 0;
  s.sin_cr_hasta = 0;
  return linea;
}

}  // namespace detalle
}  // namespace tolvenar::procesos

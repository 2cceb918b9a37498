#include "platform/shell/qt/modulos/recursos.h"

#include <fmt/format.h>

#include "platform/shell/qt/modulos/bandeja.h"
#include "platform/shell/qt/modulos/menu.h"
#include "platform/shell/qt/ventanas.h"

namespace tolvenar::shell {

std::shared_ptr<RecursosQt> recursos_qt(ShellQt& n) { return estado_unidad<RecursosQt>(n, "resources"); }

namespace {

// "a Menu", "an Image": the names start with a vowel only where they are said with one.
std::string con_articulo(std::string_view nombre) {
  bool vocal = !nombre.empty() && std::string_view("AEIOUaeiou").find(nombre.front()) != std::string_view::npos;
  return fmt::format("{} {}", vocal ? "an" : "a", nombre);
}

}  // namespace

std::string error_clase(std::uint64_t id, ClaseRecurso es, std::string_view se_esperaba) {
  return fmt::format("resource {} is {}, not {}", id, con_articulo(nombre_clase(es)), con_articulo(se_esperaba));
}

std::optional<Llamada> preparar_llamada(ShellQt& n, Invocacion& inv) {
  auto r = recursos_qt(n);
  if (!r) {
    inv.respuesta.rechazar("the resources module is not installed");
    return std::nullopt;
  }
  auto* v = ventana_qt(n, inv.ventana);
  if (!v) {
    inv.respuesta.rechazar(fmt::format("the window `{}` is closed", inv.ventana));
    return std::nullopt;
  }
  auto args = leer_argumentos(inv.argumentos);
  if (!args) {
    inv.respuesta.rechazar(args.error());
    return std::nullopt;
  }
  // The table lives as long as the shell: the reference outlives the call.
  return Llamada{n, *r, *v, r->tabla.dueno_actual(inv.ventana, inv.documento), std::move(*args)};
}

ComandoUnidad comando_de_recursos(CuerpoComando cuerpo) {
  return [cuerpo = std::move(cuerpo)](ShellQt& n, Invocacion& inv) {
    auto l = preparar_llamada(n, inv);
    if (!l) return;
    auto resultado = cuerpo(*l);
    if (resultado)
      inv.respuesta.resolver(std::move(*resultado));
    else
      inv.respuesta.rechazar(nombrar_comando(std::move(resultado.error()), inv.comando));
  };
}

std::expected<std::uint64_t, std::string> agregar_recurso(Llamada& l, ClaseRecurso clase, std::shared_ptr<void> objeto) {
  return l.r.tabla.agregar(l.dueno, clase, std::move(objeto));
}

std::expected<void, std::string> liberar_recurso(ShellQt& n, RecursosQt& r, const DuenoRecurso& dueno,
                                                 std::uint64_t id) {
  auto quitado = r.tabla.quitar(dueno, id);
  if (!quitado) return std::unexpected(quitado.error());
  // A list, not a recursion: what a resource made goes with it, and what
  // that made too. One the page already closed is simply not there.
  std::vector<Recurso> sueltos;
  sueltos.push_back(std::move(*quitado));
  for (std::size_t i = 0; i < sueltos.size(); ++i) {
    for (auto& aviso : r.al_quitar) aviso(n, dueno, sueltos[i].id);
    for (auto propio : std::vector<std::uint64_t>(sueltos[i].propios))
      if (auto otro = r.tabla.quitar(dueno, propio)) sueltos.push_back(std::move(*otro));
  }
  // The records, and with them their Qt objects, go last: the lists that
  // held them no longer do.
  return {};
}

void liberar_pagina(ShellQt& n, RecursosQt& r, std::string_view ventana) {
  (void)n;
  // Whatever listed these resources was made by the same page and goes with
  // them, so no module needs telling; the records (and their Qt objects) go
  // when the list does.
  auto sueltos = r.tabla.dejar_pagina(ventana);
}

std::map<std::string, ComandoUnidad, std::less<>> comandos_recursos() {
  std::map<std::string, ComandoUnidad, std::less<>> c;
  c["close"] = comando_de_recursos([](Llamada& l) -> Resultado {
    auto id = campo_id(l.args, "rid");
    if (!id) return std::unexpected(id.error());
    if (auto r = liberar_recurso(l.n, l.r, l.dueno, *id); !r) return std::unexpected(r.error());
    return "null";
  });
  return c;
}

// The table of every page. The modules that list resources (menus list
// their items, tray icons their menu) are told when one is freed, whether
// or not they were installed before this one.
Unidad modulo_recursos(ShellQt&) {
  auto r = std::make_shared<RecursosQt>();
  instalar_avisos_menu(*r);
  instalar_avisos_bandeja(*r);
  Unidad u;
  u.nombre = "resources";
  u.comandos = comandos_recursos();
  u.al_dejar_pagina = [r](ShellQt& n, VentanaQt& v) { liberar_pagina(n, *r, v.etiqueta()); };
  // A frame's resources go with its document; what listed them (a menu of
  // the same document) goes too, so no module needs telling.
  u.al_dejar_documentos = [r](ShellQt&, VentanaQt& v, const std::set<std::string, std::less<>>& vivos) {
    auto sueltos = r->tabla.dejar_marcos(v.etiqueta(), vivos);
  };
  u.estado = r;
  return u;
}

}  // namespace tolvenar::shell

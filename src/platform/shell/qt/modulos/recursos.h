#pragma once
// The pages' resource table on the Qt side, shared by the modules that make
// resources (image, menu, tray, the updater's page commands) and freed by
// `resources|close` or when the page goes away. Event loop only.

#include <QObject>

#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/argumentos_pagina.h"
#include "platform/shell/qt/shell_qt.h"
#include "platform/shell/tabla_recursos.h"

namespace tolvenar::shell {

class VentanaQt;

// Qt objects of a freed resource go with deleteLater: a menu action may free
// the menu it sits in (a close-window item leaves the page) while Qt is still
// inside that action's signal.
struct BorrarLuego {
  void operator()(QObject* o) const {
    if (o) o->deleteLater();
  }
};
template <class T>
using PtrQt = std::unique_ptr<T, BorrarLuego>;

struct RecursosQt {
  TablaRecursos tabla;
  // Told after a resource left the table, so that whoever lists it (a menu
  // holding an item) drops it.
  std::vector<std::function<void(ShellQt&, const DuenoRecurso&, std::uint64_t)>> al_quitar;
};

// The table, or nothing when the resources module is not installed.
[[nodiscard]] std::shared_ptr<RecursosQt> recursos_qt(ShellQt& n);

// What every resource command starts from: the calling window (it must still
// be open), the page it speaks for, and its arguments as a JSON object.
struct Llamada {
  ShellQt& n;
  RecursosQt& r;
  VentanaQt& ventana;
  DuenoRecurso dueno;
  JsonPagina args;
};

// Rejects the call and answers nothing when the window or the arguments
// do not check out.
[[nodiscard]] std::optional<Llamada> preparar_llamada(ShellQt& n, Invocacion& inv);

using Resultado = std::expected<std::string, std::string>;  // a JSON text, or the rejection
using CuerpoComando = std::function<Resultado(Llamada&)>;
// Runs `cuerpo` once the window and the arguments check out, and answers the call.
[[nodiscard]] ComandoUnidad comando_de_recursos(CuerpoComando cuerpo);

// The resource `id` of the caller's page, as the record of one of `clases`.
template <class T>
[[nodiscard]] std::expected<std::shared_ptr<T>, std::string> recurso_como(Llamada& l, std::uint64_t id,
                                                                         std::initializer_list<ClaseRecurso> clases,
                                                                         ClaseRecurso* clase = nullptr);

[[nodiscard]] std::string error_clase(std::uint64_t id, ClaseRecurso es, std::string_view se_esperaba);

// Registers a new resource of the caller's page.
[[nodiscard]] std::expected<std::uint64_t, std::string> agregar_recurso(Llamada& l, ClaseRecurso clase,
                                                                        std::shared_ptr<void> objeto);

// Frees one resource of `dueno` and tells the modules that list it.
[[nodiscard]] std::expected<void, std::string> liberar_recurso(ShellQt& n, RecursosQt& r, const DuenoRecurso& dueno,
                                                               std::uint64_t id);

// The page of `ventana` went away: everything it made is freed.
void liberar_pagina(ShellQt& n, RecursosQt& r, std::string_view ventana);

// `resources|close`.
[[nodiscard]] std::map<std::string, ComandoUnidad, std::less<>> comandos_recursos();

// ---- template bodies ----

template <class T>
std::expected<std::shared_ptr<T>, std::string> recurso_como(Llamada& l, std::uint64_t id,
                                                           std::initializer_list<ClaseRecurso> clases,
                                                           ClaseRecurso* clase) {
  auto r = l.r.tabla.buscar(l.dueno, id);
  if (!r) return std::unexpected(r.error());
  for (auto c : clases) {
    if ((*r)->clase != c) continue;
    if (clase) *clase = c;
    return std::static_pointer_cast<T>((*r)->objeto);
  }
  std::string esperadas;
  for (auto c : clases) esperadas += (esperadas.empty() ? "" : " or ") + std::string(nombre_clase(c));
  return std::unexpected(error_clase(id, (*r)->clase, esperadas));
}

}  // namespace tolvenar::shell

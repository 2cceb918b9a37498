#pragma once
// The resources a page made (images, menus and their items, tray icons,
// updates and their downloaded bytes), each under an id the page holds. A
// resource belongs to the page that made it: the window's label and the
// number of the document that window shows. Another document (the same
// window after a navigation, or another window) never reaches it, and
// leaving the page frees everything it made. Event loop only; Qt-free, so
// the bookkeeping is tested without an engine.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tolvenar::shell {

enum class ClaseRecurso {
  Imagen,
  Menu,
  Submenu,
  Elemento,
  Casilla,
  ElementoIcono,
  Predefinido,
  Bandeja,
  Actualizacion,
  Descarga,
};

// The page's own name of a class ("Menu", "CheckMenuItem"...).
[[nodiscard]] std::string_view nombre_clase(ClaseRecurso clase);

// The page is the window's label and the number of the document it shows;
// `marco` names, within that page, the document (the top one or a frame's)
// that made the resource. A page's bounds count all its documents together.
struct DuenoRecurso {
  std::string ventana;
  std::uint64_t documento = 0;
  std::string marco = {};
  friend bool operator==(const DuenoRecurso&, const DuenoRecurso&) = default;
};

// Bounds what one page can make: every resource costs memory and, for
// menus and trays, Qt objects.
inline constexpr std::size_t MAX_RECURSOS_POR_PAGINA = 4096;

struct Recurso {
  std::uint64_t id = 0;
  DuenoRecurso dueno;
  ClaseRecurso clase{};
  std::shared_ptr<void> objeto;  // the Qt side's record; dropped when freed
  // Made by the shell along with this one, never handed to the page as its
  // own to keep: freeing this one frees them too (a default menu's items).
  std::vector<std::uint64_t> propios;
};

class TablaRecursos {
 public:
  explicit TablaRecursos(std::size_t maximo_por_pagina = MAX_RECURSOS_POR_PAGINA);

  // The owner a call from the document `marco` of `ventana` speaks for,
  // within the page the window shows now.
  [[nodiscard]] DuenoRecurso dueno_actual(std::string_view ventana, std::string_view marco = {}) const;

  // Whether `dueno`'s page is still the one its window shows.
  [[nodiscard]] bool vigente(const DuenoRecurso& dueno) const;

  // A fresh id, never handed out before; fails when the page holds its maximum.
  [[nodiscard]] std::expected<std::uint64_t, std::string> agregar(const DuenoRecurso& dueno, ClaseRecurso clase,
                                                                  std::shared_ptr<void> objeto);

  // The resource `id` when `dueno` owns it; an id of another page answers
  // the same as one that never existed, so that a page learns nothing of
  // what other pages hold.
  [[nodiscard]] std::expected<Recurso*, std::string> buscar(const DuenoRecurso& dueno, std::uint64_t id);

  // Frees one resource of `dueno`. The record is handed back so that its Qt
  // objects go after the table is consistent again.
  [[nodiscard]] std::expected<Recurso, std::string> quitar(const DuenoRecurso& dueno, std::uint64_t id);

  // The window's page went away: the next call from it speaks for a new
  // document, and everything the old one made is handed back, in the order
  // it was made.
  [[nodiscard]] std::vector<Recurso> dejar_pagina(std::string_view ventana);

  // Frames of the window's page went away: what the documents of that page
  // not in `vivos` made is handed back, in the order it was made.
  [[nodiscard]] std::vector<Recurso> dejar_marcos(std::string_view ventana, const std::set<std::string, std::less<>>& vivos);

  // The resources of `dueno` of one class, in the order they were made;
  // with `toda_la_pagina`, of every document of its page.
  [[nodiscard]] std::vector<Recurso*> de_clase(const DuenoRecurso& dueno, ClaseRecurso clase,
                                               bool toda_la_pagina = false);

  // What `dueno`'s page holds, all its documents together.
  [[nodiscard]] std::size_t cuantos(const DuenoRecurso& dueno) const;

 private:
  std::size_t maximo_;
  std::uint64_t siguiente_ = 1;
  std::map<std::uint64_t, Recurso> recursos_;
  std::map<std::string, std::uint64_t, std::less<>> documentos_;
};

[[nodiscard]] std::string error_recurso_desconocido(std::uint64_t id);

}  // namespace tolvenar::shell

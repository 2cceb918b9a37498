/*
 * Keeps the resource table in two ordered maps: one from id to record, and one from window label
 * to that window's current document number. A page is the pair of label and document number.
 * dejar_pagina bumps the number, so later calls speak for a new document, and hands back the old
 * document's records. buscar and quitar require the full owner, frame name included. The bound in
 * agregar counts all documents of a page together, by a scan in cuantos.
 */
#include "platform/shell/tabla_recursos.h"

#include <algorithm>

#include <fmt/format.h>

namespace tolvenar::shell {

std::string_view nombre_clase(ClaseRecurso clase) {
  switch (clase) {
    case ClaseRecurso::Imagen: return "Image";
    case ClaseRecurso::Menu: return "Menu";
    case ClaseRecurso::Submenu: return "Submenu";
    case ClaseRecurso::Elemento: return "MenuItem";
    case ClaseRecurso::Casilla: return "CheckMenuItem";
    case ClaseRecurso::ElementoIcono: return "IconMenuItem";
    case ClaseRecurso::Predefinido: return "PredefinedMenuItem";
    case ClaseRecurso::Bandeja: return "TrayIcon";
    case ClaseRecurso::Actualizacion: return "Update";
    case ClaseRecurso::Descarga: return "UpdateBytes";
  }
  // Reached only for a value outside the listed enumerators.
  return "Resource";
}

std::string error_recurso_desconocido(std::uint64_t id) { return fmt::format("unknown resource id {}", id); }

TablaRecursos::TablaRecursos(std::size_t maximo_por_pagina) : maximo_(maximo_por_pagina) {}

namespace {

bool misma_pagina(const DuenoRecurso& a, const DuenoRecurso& b) {
  return a.ventana == b.ventana && a.documento == b.documento;
}

}  // namespace

DuenoRecurso TablaRecursos::dueno_actual(std::string_view ventana, std::string_view marco) const {
  auto it = documentos_.find(ventana);
  // A window that has never left a page reports document 0; the frame name is copied in unchanged.
  return {std::string(ventana), it == documentos_.end() ? 0 : it->second, std::string(marco)};
}

bool TablaRecursos::vigente(const DuenoRecurso& dueno) const {
  // Compares label and document only, so any frame of the current page counts as current.
  return misma_pagina(dueno_actual(dueno.ventana), dueno);
}

std::vector<Recurso> TablaRecursos::dejar_marcos(std::string_view ventana,
                                                 const std::set<std::string, std::less<>>& vivos) {
  auto pagina = dueno_actual(ventana);
  std::vector<Recurso> sueltos;
  for (auto r = recursos_.begin(); r != recursos_.end();) {
    // A frame name missing from vivos is freed, the top document's empty name included unless
    // vivos holds it.
    if (misma_pagina(r->second.dueno, pagina) && !vivos.contains(r->second.dueno.marco)) {
      sueltos.push_back(std::move(r->second));
      r = recursos_.erase(r);
    } else {
      ++r;
    }
  }
  return sueltos;
}

std::expected<std::uint64_t, std::string> TablaRecursos::agregar(const DuenoRecurso& dueno, ClaseRecurso clase,
                                                                 std::shared_ptr<void> objeto) {
  // The count spans the whole page, so its frames share one maximum; with a maximum of 0, every
  // call fails.
  if (cuantos(dueno) >= maximo_)
    return std::unexpected(fmt::format("cannot create another resource: this page already holds {}", maximo_));
  // Starts at 1 and only grows, so an id is never reused, even after quitar.
  auto id = siguiente_++;
  recursos_.emplace(id, Recurso{id, dueno, clase, std::move(objeto), {}});
  return id;
}

std::expected<Recurso*, std::string> TablaRecursos::buscar(const DuenoRecurso& dueno, std::uint64_t id) {
  auto it = recursos_.find(id);
  // The owner must match in full: another frame of the same page gets the same unknown-id error.
  if (it == recursos_.end() || !(it->second.dueno == dueno)) return std::unexpected(error_recurso_desconocido(id));
  return &it->second;
}

std::expected<Recurso, std::string> TablaRecursos::quitar(const DuenoRecurso& dueno, std::uint64_t id) {
  auto it = recursos_.find(id);
  if (it == recursos_.end() || !(it->second.dueno == dueno)) return std::unexpected(error_recurso_desconocido(id));
  Recurso r = std::move(it->second);
  recursos_.erase(it);
  return r;
}

std::vector<Recurso> TablaRecursos::dejar_pagina(std::string_view ventana) {
  // Taken before the bump, so it names the document being left; the first departure moves a window
  // from 0 to 1.
  auto pagina = dueno_actual(ventana);
  auto it = documentos_.find(ventana);
  if (it == documentos_.end())
    documentos_.emplace(std::string(ventana), 1);
  else
    ++it->second;
  std::vector<Recurso> sueltos;
  // Ids grow with time, so the map's order is the order of making.
  for (auto r = recursos_.begin(); r != recursos_.end();) {
    if (misma_pagina(r->second.dueno, pagina)) {
      sueltos.push_back(std::move(r->second));
      r = recursos_.erase(r);
    } else {
      ++r;
    }
  }
  return sueltos;
}

std::vector<Recurso*> TablaRecursos::de_clase(const DuenoRecurso& dueno, ClaseRecurso clase, bool toda_la_pagina) {
  std::vector<Recurso*> lista;
  for (auto& [id, r] : recursos_)
    if ((toda_la_pagina ? misma_pagina(r.dueno, dueno) : r.dueno == dueno) && r.clase == clase) lista.push_back(&r);
  return lista;
}

std::size_t TablaRecursos::cuantos(const DuenoRecurso& dueno) const {
  // Linear in the whole table, counting the resources of every page.
  return static_cast<std::size_t>(std::count_if(recursos_.begin(), recursos_.end(),
                                                [&](const auto& par) { return misma_pagina(par.second.dueno, dueno); }));
}

}  // namespace tolvenar::shell

#include "platform/shell/qt/unidad.h"

#include <QPointer>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include <algorithm>

#include <fmt/format.h>

#include "platform/shell/qt/puente.h"
#include "platform/shell/qt/shell_qt.h"
#include "platform/shell/qt/ventanas.h"

namespace tolvenar::shell {

namespace {

constexpr std::string_view PREFIJO_PLUGIN = "plugin:";

}  // namespace

// One script keeps the order fixed: api.js defines the page API before
// any facility's script tests for it, and before any script of the page.
// Rebuilt whole whenever a unit joins, for the documents created afterwards.
void inyectar_scripts(ShellQt& n) {
  if (!n.perfil) return;
  auto* coleccion = n.perfil->scripts();
  for (const auto& viejo : coleccion->find(QStringLiteral("tolvenar-api"))) coleccion->remove(viejo);
  auto pegar = [](QString& todo, std::string_view fuente) {
    todo += QString::fromUtf8(fuente.data(), static_cast<qsizetype>(fuente.size())) + "\n;\n";
  };
  QString todo;
  pegar(todo, n.contexto.scripts[0]);
  todo.replace(QLatin1String(MARCA_FICHA), QString::fromStdString(ficha_documentos(n)));
  // The facilities' scripts follow the context's own order, whatever order
  // the program registered them in: the page API's keys are then the same
  // in every build. A script the table does not hold comes after them.
  auto es_de = [](std::string_view script, std::string_view de_tabla) {
    return script.data() == de_tabla.data() && script.size() == de_tabla.size();
  };
  auto del_contexto = [&](std::string_view script) {
    return std::any_of(n.contexto.scripts.begin() + 1, n.contexto.scripts.end(),
                       [&](std::string_view s) { return es_de(script, s); });
  };
  for (auto s = n.contexto.scripts.begin() + 1; s != n.contexto.scripts.end(); ++s)
    for (const auto& u : n.unidades.lista)
      if (!u.script.empty() && es_de(u.script, *s)) pegar(todo, u.script);
  for (const auto& u : n.unidades.lista)
    if (!u.script.empty() && !del_contexto(u.script)) pegar(todo, u.script);
  // Once the last facility has added its module, nothing more is added.
  pegar(todo, "(() => { const api = window.__TOLVENAR__; if (api) Object.freeze(api); })();");
  QWebEngineScript script;
  script.setName(QStringLiteral("tolvenar-api"));
  script.setSourceCode(todo);
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(true);
  coleccion->insert(script);
}

std::expected<void, std::string> instalar_unidad(ShellQt& n, Unidad unidad) {
  if (unidad.nombre.empty()) return std::unexpected(std::string("cannot install a unit without a name"));
  if (buscar_unidad(n, unidad.nombre))
    return std::unexpected(fmt::format("cannot install `{}` twice", unidad.nombre));
  bool con_script = !unidad.script.empty();
  n.unidades.lista.push_back(std::move(unidad));
  if (con_script) inyectar_scripts(n);
  return {};
}

const Unidad* buscar_unidad(const ShellQt& n, std::string_view nombre) {
  for (const auto& u : n.unidades.lista)
    if (u.nombre == nombre) return &u;
  return nullptr;
}

const ComandoUnidad* buscar_comando(const ShellQt& n, std::string_view clave) {
  if (!clave.starts_with(PREFIJO_PLUGIN)) return nullptr;
  clave.remove_prefix(PREFIJO_PLUGIN.size());
  auto barra = clave.find('|');
  if (barra == std::string_view::npos) return nullptr;
  const Unidad* u = buscar_unidad(n, clave.substr(0, barra));
  if (!u) return nullptr;
  auto it = u->comandos.find(clave.substr(barra + 1));
  return it == u->comandos.end() ? nullptr : &it->second;
}

void dejar_pagina(ShellQt& n, VentanaQt& ventana) {
  auto& d = n.unidades.documentos[ventana.etiqueta()];
  d.conocidos.clear();
  d.recientes.clear();
  ++d.pagina;
  for (auto& u : n.unidades.lista)
    if (u.al_dejar_pagina) u.al_dejar_pagina(n, ventana);
}

namespace {

// How often a page of several documents is asked which are still there.
constexpr int CADA_REVISION_MS = 2000;
// Names kept per page: past this a page's new frames are still served, and
// only wait for the next question to be counted.
constexpr std::size_t MAX_DOCUMENTOS = 4096;

void revisar_documentos(ShellQt& n, const std::string& etiqueta);

void seguir_revisando(ShellQt& n, const std::string& etiqueta) {
  auto& d = n.unidades.documentos[etiqueta];
  if (d.conocidos.size() < 2) {
    d.revisando = false;
    return;
  }
  d.revisando = true;
  QTimer::singleShot(CADA_REVISION_MS, n.qapp.get(), [&n, etiqueta] { revisar_documentos(n, etiqueta); });
}

void revisar_documentos(ShellQt& n, const std::string& etiqueta) {
  auto* v = ventana_qt(n, etiqueta);
  auto& d = n.unidades.documentos[etiqueta];
  if (!v || !v->vista()) {
    d.revisando = false;
    return;
  }
  d.recientes.clear();
  QPointer<VentanaQt> viva(v);
  auto pagina = d.pagina;
  v->vista()->page()->runJavaScript(
      QStringLiteral("window.__TOLVENAR_DOCUMENTOS__ ? window.__TOLVENAR_DOCUMENTOS__() : null"),
      QWebEngineScript::MainWorld, [&n, etiqueta, viva, pagina](const QVariant& respuesta) {
        auto& docs = n.unidades.documentos[etiqueta];
        if (!viva || docs.pagina != pagina) {
          docs.revisando = false;
          if (viva) seguir_revisando(n, etiqueta);
          return;
        }
        // A page that answers nothing readable keeps what it has.
        if (respuesta.typeId() == QMetaType::QVariantList) {
          std::set<std::string, std::less<>> vivos = docs.recientes;
          for (const auto& nombre : respuesta.toList())
            if (nombre.typeId() == QMetaType::QString) vivos.insert(nombre.toString().toStdString());
          for (auto& u : n.unidades.lista)
            if (u.al_dejar_documentos) u.al_dejar_documentos(n, *viva, vivos);
          std::erase_if(docs.conocidos, [&](const std::string& c) { return !vivos.contains(c); });
        }
        seguir_revisando(n, etiqueta);
      });
}

}  // namespace

void anotar_documento(ShellQt& n, std::string_view ventana, std::string_view documento) {
  auto& d = n.unidades.documentos[std::string(ventana)];
  if (d.conocidos.contains(documento)) return;
  if (d.recientes.size() < MAX_DOCUMENTOS) d.recientes.emplace(documento);
  if (d.conocidos.size() < MAX_DOCUMENTOS) d.conocidos.emplace(documento);
  if (!d.revisando && d.conocidos.size() >= 2) {
    d.revisando = true;
    revisar_documentos(n, std::string(ventana));
  }
}

std::expected<void, std::string> instalar_unidades(ShellQt& n) {
  // api.js, with the built-in modules' page code, even with no facility.
  inyectar_scripts(n);
  for (auto* modulo : {modulo_app, modulo_evento, modulo_imagen, modulo_menu, modulo_ruta, modulo_recursos,
                       modulo_bandeja, modulo_vista_web, modulo_ventana}) {
    if (auto r = instalar_unidad(n, modulo(n)); !r) return r;
  }
  for (const auto& f : n.programa.facilidades) {
    if (!f.crear) continue;
    auto unidad = f.crear(n, f);
    if (!unidad) return std::unexpected(unidad.error());
    if (auto r = instalar_unidad(n, std::move(*unidad)); !r) return r;
  }
  return {};
}

std::expected<void, std::string> agregar_facilidad(const App& app, Facilidad facilidad) {
  return en_hilo_principal([&]() -> std::expected<void, std::string> {
    auto& n = shell_qt(app);
    if (!facilidad.crear) return std::unexpected(fmt::format("the facility `{}` has nothing to install", facilidad.nombre));
    auto unidad = facilidad.crear(n, facilidad);
    if (!unidad) return std::unexpected(unidad.error());
    auto r = instalar_unidad(n, std::move(*unidad));
    if (r) n.programa.facilidades.push_back(std::move(facilidad));
    return r;
  });
}

}  // namespace tolvenar::shell

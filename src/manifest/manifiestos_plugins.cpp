// The application's own manifest and those of the five plugins with commands.
// `dialog` and `opener` hold the only permissions that break the identifier
// rule: ask/confirm are other names for `message`, and `allow-default-urls`
// carries the opener's URL scope instead of a command.

#include "manifest/permisos.h"

#include <utility>

namespace tolvenar {
namespace {

ManifiestoPermisos manifiesto_app_acl() {
  ManifiestoPermisos m = manifiesto_por_regla(
      {"aplicar_actualizacion_descargada", "descargar_actualizacion", "estado_actualizacion", "progreso_descarga"},
      {});
  // The application's commands are granted one by one, never as a set.
  m.conjunto_defecto.reset();
  return m;
}

void agregar(ManifiestoPermisos& m, Permiso p) {
  std::string id = p.identificador;
  m.permisos.emplace(std::move(id), std::move(p));
}

ManifiestoPermisos manifiesto_dialog() {
  ManifiestoPermisos m = manifiesto_por_regla({"message", "open", "save"}, {"allow-message", "allow-save", "allow-open"});
  for (const char* alias : {"ask", "confirm"}) {
    agregar(m, permiso_que_permite(identificador_permitir(alias), "message"));
    agregar(m, permiso_que_deniega(identificador_denegar(alias), "message"));
  }
  return m;
}

ManifiestoPermisos manifiesto_log() { return manifiesto_por_regla({"log"}, {"allow-log"}); }

ManifiestoPermisos manifiesto_opener() {
  ManifiestoPermisos m = manifiesto_por_regla({"open_path", "open_url", "reveal_item_in_dir"},
                                              {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"});
  std::vector<ValorAmbito> urls;
  for (const char* patron : {"mailto:*", "tel:*", "http://*", "https://*"})
    urls.push_back(ValorAmbito::object({{"url", patron}}));
  Permiso urls_por_defecto;
  urls_por_defecto.identificador = "allow-default-urls";
  urls_por_defecto.ambito_permitido = std::move(urls);
  agregar(m, std::move(urls_por_defecto));
  return m;
}

ManifiestoPermisos manifiesto_shell() {
  return manifiesto_por_regla({"execute", "kill", "open", "spawn", "stdin_write"}, {"allow-open"});
}

ManifiestoPermisos manifiesto_updater() {
  return manifiesto_por_regla({"check", "download", "download_and_install", "install"},
                              {"allow-check", "allow-download", "allow-install", "allow-download-and-install"});
}

}  // namespace

void agregar_manifiestos_plugins(TablaManifiestos& tabla) {
  tabla.emplace(std::string(MANIFIESTO_APP), manifiesto_app_acl());
  tabla.emplace("dialog", manifiesto_dialog());
  tabla.emplace("log", manifiesto_log());
  tabla.emplace("opener", manifiesto_opener());
  tabla.emplace("shell", manifiesto_shell());
  tabla.emplace("updater", manifiesto_updater());
}

}  // namespace tolvenar

  // Page module `menu`: menus built from items the page makes, popped up in
  // its window, shown as its menu bar or as a tray icon's menu. An item's
  // `action` runs in this page through the callback channel.
  const por_clase = {};
  const de_descripcion = (d) => {
    if (d === null || d === undefined) return null;
    const Clase = por_clase[d.kind];
    return Clase === undefined ? null : new Clase(d.rid, d.id);
  };
  const lista_de = (items) => (Array.isArray(items) ? items : [items]).map(rid_de);
  const etiqueta_de = (ventana) => (ventana && typeof ventana === 'object' ? ventana.label : ventana);

  async function crear_elemento(Clase, kind, opciones = {}) {
    const { action, icon, items, ...resto } = opciones ?? {};
    const args = { ...resto, kind };
    let handler;
    if (typeof action === 'function') handler = args.handler = abrir_canal(action);
    if (icon !== undefined) args.icon = rid_de(icon);
    if (items !== undefined) args.items = lista_de(items);
    try {
      const { rid, id } = await invoke('plugin:menu|new', args);
      return new Clase(rid, id, handler);
    } catch (error) {
      if (handler !== undefined) cerrar_canal(handler);
      throw error;
    }
  }

  class ElementoBase extends RecursoConAccion {
    text() { return invoke('plugin:menu|text', { rid: this.rid }); }
    setText(text) { return invoke('plugin:menu|set_text', { rid: this.rid, text }); }
    isEnabled() { return invoke('plugin:menu|is_enabled', { rid: this.rid }); }
    setEnabled(enabled) { return invoke('plugin:menu|set_enabled', { rid: this.rid, enabled }); }
  }

  class MenuItem extends ElementoBase {
    static new(opciones) { return crear_elemento(MenuItem, 'MenuItem', opciones); }
    setAccelerator(accelerator) { return invoke('plugin:menu|set_accelerator', { rid: this.rid, accelerator }); }
  }
  class CheckMenuItem extends MenuItem {
    static new(opciones) { return crear_elemento(CheckMenuItem, 'CheckMenuItem', opciones); }
    isChecked() { return invoke('plugin:menu|is_checked', { rid: this.rid }); }
    setChecked(checked) { return invoke('plugin:menu|set_checked', { rid: this.rid, checked }); }
  }
  class IconMenuItem extends MenuItem {
    static new(opciones) { return crear_elemento(IconMenuItem, 'IconMenuItem', opciones); }
    setIcon(icon) { return invoke('plugin:menu|set_icon', { rid: this.rid, icon: icon == null ? null : rid_de(icon) }); }
  }
  class PredefinedMenuItem extends ElementoBase {
    static new(opciones) { return crear_elemento(PredefinedMenuItem, 'PredefinedMenuItem', opciones); }
  }

  // What menus and submenus share: their list of items, and popping up.
  const lista_de_menu = (Base) => class extends Base {
    append(items) { return invoke('plugin:menu|append', { rid: this.rid, items: lista_de(items) }); }
    prepend(items) { return invoke('plugin:menu|prepend', { rid: this.rid, items: lista_de(items) }); }
    insert(items, position) { return invoke('plugin:menu|insert', { rid: this.rid, items: lista_de(items), position }); }
    remove(item) { return invoke('plugin:menu|remove', { rid: this.rid, item: rid_de(item) }); }
    async removeAt(position) { return de_descripcion(await invoke('plugin:menu|remove_at', { rid: this.rid, position })); }
    async items() { return (await invoke('plugin:menu|items', { rid: this.rid })).map(de_descripcion); }
    async get(id) { return de_descripcion(await invoke('plugin:menu|get', { rid: this.rid, id })); }
    popup(at, window) {
      return invoke('plugin:menu|popup', { rid: this.rid, at: at ?? null, window: etiqueta_de(window) ?? null });
    }
  };

  class Submenu extends lista_de_menu(ElementoBase) {
    static new(opciones) { return crear_elemento(Submenu, 'Submenu', opciones); }
    setAsWindowsMenuForNSApp() { return invoke('plugin:menu|set_as_windows_menu_for_nsapp', { rid: this.rid }); }
    setAsHelpMenuForNSApp() { return invoke('plugin:menu|set_as_help_menu_for_nsapp', { rid: this.rid }); }
  }
  class Menu extends lista_de_menu(ElementoBase) {
    static new(opciones) { return crear_elemento(Menu, 'Menu', opciones); }
    static async default() {
      const { rid, id } = await invoke('plugin:menu|create_default', {});
      return new Menu(rid, id);
    }
    async setAsAppMenu() { return de_menu(await invoke('plugin:menu|set_as_app_menu', { rid: this.rid })); }
    async setAsWindowMenu(window) {
      return de_menu(await invoke('plugin:menu|set_as_window_menu', { rid: this.rid, window: etiqueta_de(window) ?? null }));
    }
  }
  const de_menu = (rid) => (rid === null ? null : new Menu(rid, String(rid)));
  Object.assign(por_clase, { Menu, Submenu, MenuItem, CheckMenuItem, IconMenuItem, PredefinedMenuItem });
  modulos.menu = Object.freeze({ Menu, Submenu, MenuItem, CheckMenuItem, IconMenuItem, PredefinedMenuItem });

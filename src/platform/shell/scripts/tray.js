  // Page module `tray`: tray icons of this page, with their icon, menu and
  // tooltip; `action` receives the icon's clicks.
  class TrayIcon extends RecursoConAccion {
    static async new(opciones = {}) {
      const { action, icon, menu, ...resto } = opciones ?? {};
      const args = { ...resto };
      let handler;
      if (typeof action === 'function') handler = args.handler = abrir_canal(action);
      if (icon != null) args.icon = rid_de(icon);
      if (menu != null) args.menu = rid_de(menu);
      try {
        const { rid, id } = await invoke('plugin:tray|new', args);
        return new TrayIcon(rid, id, handler);
      } catch (error) {
        if (handler !== undefined) cerrar_canal(handler);
        throw error;
      }
    }
    static async getById(id) {
      const d = await invoke('plugin:tray|get_by_id', { id });
      return d === null ? null : new TrayIcon(d.rid, d.id);
    }
    static removeById(id) { return invoke('plugin:tray|remove_by_id', { id }); }
    setIcon(icon) { return invoke('plugin:tray|set_icon', { rid: this.rid, icon: icon == null ? null : rid_de(icon) }); }
    setMenu(menu) { return invoke('plugin:tray|set_menu', { rid: this.rid, menu: menu == null ? null : rid_de(menu) }); }
    setTooltip(tooltip) { return invoke('plugin:tray|set_tooltip', { rid: this.rid, tooltip }); }
    setTitle(title) { return invoke('plugin:tray|set_title', { rid: this.rid, title }); }
    setVisible(visible) { return invoke('plugin:tray|set_visible', { rid: this.rid, visible }); }
    setTempDirPath(path) { return invoke('plugin:tray|set_temp_dir_path', { rid: this.rid, path }); }
    setIconAsTemplate(asTemplate) { return invoke('plugin:tray|set_icon_as_template', { rid: this.rid, asTemplate }); }
    setIconWithAsTemplate(icon, asTemplate) {
      return invoke('plugin:tray|set_icon_with_as_template', { rid: this.rid, icon: icon == null ? null : rid_de(icon), asTemplate });
    }
    setShowMenuOnLeftClick(onLeft) { return invoke('plugin:tray|set_show_menu_on_left_click', { rid: this.rid, onLeft }); }
  }
  modulos.tray = Object.freeze({ TrayIcon });

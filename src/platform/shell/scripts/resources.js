  // Page module `resources`: what the shell made for this page (images,
  // menus, tray icons, updates) is held by id; `close` frees it at once,
  // and a navigation or the window's close frees everything the page made.
  class Resource {
    #rid;
    constructor(rid) {
      this.#rid = rid;
    }
    get rid() {
      return this.#rid;
    }
    close() {
      return invoke('plugin:resources|close', { rid: this.#rid });
    }
  }
  // A resource that carries a page callback (a menu item's or a tray icon's
  // action): the callback goes with the resource.
  class RecursoConAccion extends Resource {
    #id;
    #handler;
    constructor(rid, id, handler) {
      super(rid);
      this.#id = id;
      this.#handler = handler;
    }
    get id() {
      return this.#id;
    }
    async close() {
      await super.close();
      if (this.#handler !== undefined) cerrar_canal(this.#handler);
    }
  }
  // A handle or a bare id, as every command of the resource modules takes it.
  const rid_de = (recurso) => (recurso instanceof Resource ? recurso.rid : recurso);
  modulos.resources = Object.freeze({
    Resource,
    close: (recurso) => invoke('plugin:resources|close', { rid: rid_de(recurso) }),
  });

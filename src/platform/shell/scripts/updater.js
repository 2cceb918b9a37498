// Page API of the application updater: `check` answers the update it found
// as a handle; its download stays with the page until installed or closed.
(() => {
  'use strict';

  const api = window.__TOLVENAR__;
  if (api === undefined || api === null || Object.prototype.hasOwnProperty.call(api, 'updater')) {
    return;
  }
  const { invoke } = api;
  const { abrirCanal: abrir_canal, cerrarCanal: cerrar_canal } = api.core;
  const PromesaNativa = Promise;
  // Without the resources module the handles are plain records.
  const Base = api.resources?.Resource ?? class {
    #rid;
    constructor(rid) { this.#rid = rid; }
    get rid() { return this.#rid; }
    close() { return invoke('plugin:resources|close', { rid: this.#rid }); }
  };

  // Progress events reach `onEvent` while the call runs. The events and the
  // answer travel apart, so a download that succeeded resolves only once its
  // "Finished" event, sent before the answer, has been delivered too; a
  // failed one stops listening at once.
  async function con_eventos(onEvent, llamada) {
    if (typeof onEvent !== 'function') return llamada(undefined);
    let terminar;
    const terminado = new PromesaNativa((resolver) => { terminar = resolver; });
    const id = abrir_canal((evento) => {
      try {
        onEvent(evento);
      } finally {
        if (evento !== null && typeof evento === 'object' && evento.event === 'Finished') terminar();
      }
    });
    try {
      const valor = await llamada(id);
      await terminado;
      return valor;
    } finally {
      cerrar_canal(id);
    }
  }

  class DownloadedUpdate extends Base {
    constructor({ rid, length }) {
      super(rid);
      this.length = length;
    }
    install() { return invoke('plugin:updater|install', { rid: this.rid }); }
  }

  class Update extends Base {
    constructor({ rid, currentVersion, version, notes }) {
      super(rid);
      Object.assign(this, { currentVersion, version, notes });
    }
    async download(onEvent) {
      const d = await con_eventos(onEvent, (id) => invoke('plugin:updater|download', { rid: this.rid, onEvent: id ?? null }));
      return new DownloadedUpdate(d);
    }
    downloadAndInstall(onEvent) {
      return con_eventos(onEvent, (id) => invoke('plugin:updater|download_and_install', { rid: this.rid, onEvent: id ?? null }));
    }
  }

  Object.defineProperty(api, 'updater', {
    value: Object.freeze({
      Update,
      DownloadedUpdate,
      async check() {
        const d = await invoke('plugin:updater|check', {});
        return d === null ? null : new Update(d);
      },
    }),
    enumerable: true,
  });
})();

// Page API of the application updater: `check` answers the update it found
// as a handle; its download stays with the page until installed or closed.
(() => {
  'use strict';

  const api = window.__TOLVENAR__;
  if (api === undefined || api === null || Object.prototype.hasOwnProperty.call(api, 'updater')) {
    return;
  }
  const { invoke } = api;
  const { transformCallback, unregisterCallback } = api.core;
  // Without the resources module the handles are plain records.
  const Base = api.resources?.Resource ?? class {
    #rid;
    constructor(rid) { this.#rid = rid; }
    get rid() { return this.#rid; }
    close() { return invoke('plugin:resources|close', { rid: this.#rid }); }
  };

  // Progress events reach `onEvent` while the call runs, and no longer.
  async function con_eventos(onEvent, llamada) {
    const id = typeof onEvent === 'function' ? transformCallback(onEvent) : undefined;
    try {
      return await llamada(id);
    } finally {
      if (id !== undefined) unregisterCallback(id);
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

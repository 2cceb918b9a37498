// Page API of the opener, and ctrl- or shift-clicks on web, mail and phone
// links sent to it instead of opening a window of the engine.
(() => {
  'use strict';

  const api = window.__TOLVENAR__;
  if (api === undefined || api === null || Object.prototype.hasOwnProperty.call(api, 'opener')) {
    return;
  }
  const invoke = api.invoke;

  const opener = Object.freeze({
    openUrl: (url) => invoke('plugin:opener|open_url', { url: String(url) }),
    openPath: (path) => invoke('plugin:opener|open_path', { path: String(path) }),
  });
  Object.defineProperty(api, 'opener', { value: opener, enumerable: true });

  const PROTOCOLOS = ['http:', 'https:', 'mailto:', 'tel:'];

  // The composed path, not the target: a link inside an open shadow root is
  // seen here through its host only.
  function direccion_del_enlace(evento) {
    for (const nodo of evento.composedPath()) {
      if (nodo !== null && typeof nodo === 'object' && typeof nodo.matches === 'function' && nodo.matches('a[href]')) {
        const url = new URL(nodo.getAttribute('href'), nodo.baseURI);
        return PROTOCOLOS.includes(url.protocol) ? url.href : null;
      }
    }
    return null;
  }

  // On the window, so that the shell facility's listener on the body has
  // seen the click first; a click it has handled arrives cancelled.
  window.addEventListener('click', (evento) => {
    try {
      if (evento.defaultPrevented || !(evento.ctrlKey || evento.shiftKey)) return;
      const url = direccion_del_enlace(evento);
      if (url === null) return;
      evento.preventDefault();
      opener.openUrl(url).catch(() => {});
    } catch {
      // An unparsable address or an odd event: the page keeps its default.
    }
  }, false);
})();

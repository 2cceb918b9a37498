// Page API of the child-process facility, and plain clicks on web, mail and
// phone links with target _blank sent to its open command.
(() => {
  'use strict';

  const api = window.__TOLVENAR__;
  if (api === undefined || api === null || Object.prototype.hasOwnProperty.call(api, 'shell')) {
    return;
  }
  const invoke = api.invoke;

  const shell = Object.freeze({
    open: (path) => invoke('plugin:shell|open', { path: String(path) }),
  });
  Object.defineProperty(api, 'shell', { value: shell, enumerable: true });

  const PROTOCOLOS = ['http:', 'https:', 'mailto:', 'tel:'];

  function enlace_en_ventana_nueva(evento) {
    for (const nodo of evento.composedPath()) {
      if (nodo !== null && typeof nodo === 'object' && typeof nodo.matches === 'function' && nodo.matches('a[href]')) {
        // Target keywords compare without regard to ASCII case.
        if ((nodo.getAttribute('target') ?? '').toLowerCase() !== '_blank') return null;
        const url = new URL(nodo.getAttribute('href'), nodo.baseURI);
        return PROTOCOLOS.includes(url.protocol) ? url.href : null;
      }
    }
    return null;
  }

  const sin_teclas = (e) => e.button === 0 && !e.ctrlKey && !e.shiftKey && !e.altKey && !e.metaKey;

  // Cancelling the click is also the mark that tells the opener's listener on
  // the window, which runs after this one, that the click is taken.
  function al_pulsar(evento) {
    try {
      if (evento.defaultPrevented || !sin_teclas(evento)) return;
      const url = enlace_en_ventana_nueva(evento);
      if (url === null) return;
      evento.preventDefault();
      shell.open(url).catch(() => {});
    } catch {
      // An unparsable address or an odd event: the page keeps its default.
    }
  }

  // At document creation there is no body yet.
  const instalar = () => {
    if (document.body) document.body.addEventListener('click', al_pulsar, false);
  };
  if (document.body) instalar();
  else document.addEventListener('DOMContentLoaded', instalar, { once: true });
})();

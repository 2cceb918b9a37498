// Page API of the log facility: a page's own records, sent to the program's log.
(() => {
  'use strict';

  const api = window.__TOLVENAR__;
  if (api === undefined || api === null || Object.prototype.hasOwnProperty.call(api, 'log')) {
    return;
  }
  const invoke = api.invoke;

  const nivel = (level) => (message) => invoke('plugin:log|log', { level, message: String(message) });

  Object.defineProperty(api, 'log', {
    value: Object.freeze({
      trace: nivel('trace'),
      debug: nivel('debug'),
      info: nivel('info'),
      warn: nivel('warn'),
      error: nivel('error'),
    }),
    enumerable: true,
  });
})();

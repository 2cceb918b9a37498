// Page API of the application updater.
(() => {
  'use strict';

  const api = window.__TOLVENAR__;
  if (api === undefined || api === null || Object.prototype.hasOwnProperty.call(api, 'updater')) {
    return;
  }
  const invoke = api.invoke;

  const orden = (cmd) => (args) => invoke(cmd, args);

  Object.defineProperty(api, 'updater', {
    value: Object.freeze({
      check: orden('plugin:updater|check'),
      download: orden('plugin:updater|download'),
      install: orden('plugin:updater|install'),
      downloadAndInstall: orden('plugin:updater|download_and_install'),
    }),
    enumerable: true,
  });
})();

// Page API of the native dialogs, and the page's alert and confirm boxes
// turned into calls of the dialog commands.
(() => {
  'use strict';

  const api = window.__TOLVENAR__;
  if (api === undefined || api === null || Object.prototype.hasOwnProperty.call(api, 'dialog')) {
    return;
  }
  const invoke = api.invoke;

  const opciones = (valor) => (valor === undefined ? {} : valor);

  const dialog = Object.freeze({
    open: (options) => invoke('plugin:dialog|open', { options: opciones(options) }),
    save: (options) => invoke('plugin:dialog|save', { options: opciones(options) }),
    message: (text, options) => invoke('plugin:dialog|message', { message: String(text), options: opciones(options) }),
    ask: (text, options) => invoke('plugin:dialog|ask', { message: String(text), options: opciones(options) }),
    confirm: (text, options) => invoke('plugin:dialog|confirm', { message: String(text), options: opciones(options) }),
  });
  Object.defineProperty(api, 'dialog', { value: dialog, enumerable: true });

  // The boxes' own argument rule: a missing message is an empty text.
  const texto = (mensaje) => {
    try {
      return mensaje === undefined ? '' : String(mensaje);
    } catch {
      return '';
    }
  };
  const sin_ruido = (promesa) => {
    promesa.catch(() => {});
  };

  window.alert = function alert(message) {
    sin_ruido(dialog.message(texto(message)));
  };
  // A native confirm blocks the page until the user answers; a bridge call
  // cannot, so the box answers "no" at once and the call goes out anyway.
  window.confirm = function confirm(message) {
    sin_ruido(dialog.confirm(texto(message)));
    return false;
  };
})();

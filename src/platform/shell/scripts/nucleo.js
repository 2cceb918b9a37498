// Page API of the shell: the global object through which a page calls native
// commands. Runs at document creation in every frame, before any page script.
(() => {
  'use strict';

  if (Object.prototype.hasOwnProperty.call(window, '__TOLVENAR__')) {
    return;
  }

  // Taken now, before page code runs: a page that wraps or replaces
  // XMLHttpRequest (analytics, zone-style patching) must not see or break
  // the bridge traffic.
  const Peticion = window.XMLHttpRequest;
  const { open: abrir, setRequestHeader: poner_cabecera, send: enviar } = Peticion.prototype;
  const aplicar = Reflect.apply;
  const a_json = JSON.stringify;
  const de_json = JSON.parse;
  const codificar = encodeURIComponent;
  const tiene_propia = Object.prototype.hasOwnProperty;
  const PromesaNativa = Promise;
  const ErrorNativo = Error;
  const temporizador = setTimeout;

  const PUENTE = 'tolvenar-ipc://localhost/';
  const SIN_PUENTE = 'No se pudo conectar con el puente de comandos de Tolvenar.';

  // The envelope is the whole contract with the shell; anything else means
  // the call never reached it (or the answer was mangled on the way back).
  function leer_sobre(texto) {
    let sobre;
    try {
      sobre = de_json(texto);
    } catch {
      return null;
    }
    if (sobre === null || typeof sobre !== 'object' || Array.isArray(sobre)) return null;
    if (sobre.ok === true && aplicar(tiene_propia, sobre, ['valor'])) return sobre;
    if (sobre.ok === false && typeof sobre.error === 'string') return sobre;
    return null;
  }

  function invoke(cmd, args) {
    return new PromesaNativa((resolver, rechazar) => {
      const peticion = new Peticion();
      try {
        const argumentos = a_json(args === undefined ? {} : args);
        if (argumentos === undefined) {
          throw new TypeError('Los argumentos del comando no se pueden pasar a JSON.');
        }
        aplicar(abrir, peticion, ['POST', PUENTE + codificar(String(cmd)), true]);
        aplicar(poner_cabecera, peticion, ['Tolvenar-Args', codificar(argumentos)]);
        aplicar(poner_cabecera, peticion, ['Tolvenar-Href', codificar(location.href)]);
      } catch (error) {
        // Circular or BigInt arguments, a lone surrogate: the caller's mistake,
        // reported as a rejection, and nothing is sent.
        rechazar(error);
        return;
      }
      const sin_puente = () => rechazar(new ErrorNativo(SIN_PUENTE));
      peticion.onload = () => {
        const sobre = peticion.status === 0 ? null : leer_sobre(peticion.responseText);
        if (sobre === null) sin_puente();
        else if (sobre.ok) resolver(sobre.valor);
        else rechazar(new ErrorNativo(sobre.error));
      };
      peticion.onerror = sin_puente;
      peticion.onabort = sin_puente;
      peticion.ontimeout = sin_puente;
      try {
        aplicar(enviar, peticion, []);
      } catch {
        sin_puente();
      }
    });
  }

  const orden = (cmd) => () => invoke(cmd, {});

  // The callback channel: the shell calls back a page function by the id it
  // was given (events, menu actions). Ids are this page's own; a call for an
  // id that is not registered here does nothing.
  const Mapa = Map;
  const { get: leer_mapa, set: poner_mapa, delete: borrar_mapa } = Mapa.prototype;
  const callbacks = new Mapa();
  let siguiente_id = 1;
  function transformCallback(callback, once = false) {
    if (typeof callback !== 'function') throw new TypeError('El callback debe ser una función.');
    const id = siguiente_id++;
    aplicar(poner_mapa, callbacks, [id, { callback, once: Boolean(once) }]);
    return id;
  }
  function unregisterCallback(id) {
    aplicar(borrar_mapa, callbacks, [id]);
  }
  function canal(id, payload) {
    const entrada = aplicar(leer_mapa, callbacks, [id]);
    if (entrada === undefined) return;
    if (entrada.once) aplicar(borrar_mapa, callbacks, [id]);
    try {
      entrada.callback(payload);
    } catch (error) {
      // A listener's own fault stays in the page; the channel goes on.
      temporizador(() => { throw error; }, 0);
    }
  }
  Object.defineProperty(window, '__TOLVENAR_CANAL__', { value: canal, enumerable: false, writable: false, configurable: false });

  const ventana_actual = Object.freeze({
    startDragging: orden('plugin:window|start_dragging'),
    minimize: orden('plugin:window|minimize'),
    toggleMaximize: orden('plugin:window|toggle_maximize'),
    close: orden('plugin:window|close'),
  });

  const modulos = {};
  // <modulos de recursos>
  // @modulos-de-recursos
  // </modulos de recursos>

  const api = {};
  const fijo = (valor) => ({ value: valor, enumerable: true, writable: false, configurable: false });
  Object.defineProperties(api, {
    invoke: fijo(invoke),
    core: fijo(Object.freeze({ invoke, transformCallback, unregisterCallback })),
    window: fijo(Object.freeze({ getCurrent: () => ventana_actual })),
    app: fijo(Object.freeze({
      getName: orden('plugin:app|name'),
      getVersion: orden('plugin:app|version'),
      getIdentifier: orden('plugin:app|identifier'),
    })),
  });
  for (const nombre of Object.keys(modulos)) Object.defineProperty(api, nombre, fijo(modulos[nombre]));
  // Left extensible: the facilities' scripts that follow add their modules.
  Object.defineProperty(window, '__TOLVENAR__', { value: api, enumerable: false, writable: false, configurable: false });
})();

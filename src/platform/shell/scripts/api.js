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
  // Put here by the shell when it injects this script into a document; no
  // worker runs this script, so no worker can send it. Never inside a
  // function the page can see the source of.
  const FICHA = '@ficha-documento@';
  // This document's own name, for what it registers with the shell: its
  // listeners and resources are not its frames' or its parent's.
  const DOCUMENTO = Array.from(crypto.getRandomValues(new Uint8Array(16)), (b) => (b < 16 ? '0' : '') + b.toString(16)).join('');
  const DE_DOCUMENTO = `${FICHA}.${DOCUMENTO}`;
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
        aplicar(poner_cabecera, peticion, ['Tolvenar-Documento', DE_DOCUMENTO]);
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

  // The callback channel: the shell calls back a page function by the id it
  // was given (events, menu actions). Ids are this page's own; a call for an
  // id that is not registered here does nothing.
  const Mapa = Map;
  const { get: leer_mapa, set: poner_mapa, delete: borrar_mapa } = Mapa.prototype;
  const callbacks = new Mapa();
  // Each document starts its ids at a random point: a registration that an
  // old document made while it was being replaced cannot then be answered
  // into a callback of the new one that happens to share its number.
  let siguiente_id = Math.floor(Math.random() * 2 ** 32) * 1024 + 1;
  function abrir_canal(callback, once = false) {
    if (typeof callback !== 'function') throw new TypeError('El callback debe ser una función.');
    const id = siguiente_id++;
    aplicar(poner_mapa, callbacks, [id, { callback, once: Boolean(once) }]);
    return id;
  }
  function cerrar_canal(id) {
    aplicar(borrar_mapa, callbacks, [id]);
  }
  function canal_propio(id, payload) {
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
  // One event for many listeners of this document, in one run: the payload
  // is parsed once and the listeners share it, as a DOM event's listeners do.
  function eventos_propios(ids, evento, texto) {
    let payload;
    try {
      payload = de_json(texto);
    } catch {
      return;
    }
    for (let i = 0; i < ids.length; i++) canal_propio(ids[i], { event: evento, id: ids[i], payload });
  }
  // The shell speaks only to the top document; what is a frame's it passes
  // down to the frame whose document has that name. Frames of another origin
  // cannot be read into, but their own frames can.
  const MAX_MARCOS = 1000;
  function cada_marco(f) {
    const pila = [window];
    for (let vistos = 0; pila.length > 0 && vistos < MAX_MARCOS; vistos++) {
      const w = pila.pop();
      try {
        if (f(w)) return true;
      } catch {
        // another origin
      }
      let n = 0;
      try {
        n = w.length;
      } catch {
        n = 0;
      }
      for (let i = 0; i < n; i++) {
        try {
          pila.push(w[i]);
        } catch {
          // gone meanwhile
        }
      }
    }
    return false;
  }
  const de_otro = (documento) => documento !== undefined && documento !== DOCUMENTO;
  function enviar_a(documento, f) {
    cada_marco((w) => {
      if (w === window || w.__TOLVENAR_DOCUMENTO__ !== documento) return false;
      f(w);
      return true;
    });
  }
  function canal(id, payload, documento) {
    if (de_otro(documento)) enviar_a(documento, (w) => w.__TOLVENAR_CANAL__(id, payload));
    else canal_propio(id, payload);
  }
  function canal_eventos(ids, evento, texto, documento) {
    if (de_otro(documento)) enviar_a(documento, (w) => w.__TOLVENAR_EVENTOS__(ids, evento, texto));
    else eventos_propios(ids, evento, texto);
  }
  // Every document the shell can still reach from here, this one first.
  function documentos() {
    const lista = [];
    cada_marco((w) => {
      const nombre = w.__TOLVENAR_DOCUMENTO__;
      if (typeof nombre === 'string') lista.push(nombre);
      return false;
    });
    return lista;
  }
  const oculto = (valor) => ({ value: valor, enumerable: false, writable: false, configurable: false });
  Object.defineProperties(window, {
    __TOLVENAR_CANAL__: oculto(canal),
    __TOLVENAR_EVENTOS__: oculto(canal_eventos),
    __TOLVENAR_DOCUMENTO__: oculto(DOCUMENTO),
    __TOLVENAR_DOCUMENTOS__: oculto(documentos),
  });

  const congelar = Object.freeze;
  const es_funcion = (f) => typeof f === 'function';
  const llamada = (cmd, args) => invoke(cmd, args === undefined ? {} : args);
  const orden = (cmd) => () => llamada(cmd);
  // The shell gives each window's pages their window's label before any page
  // script runs; read when asked, so the order of the two scripts is free.
  const etiqueta_propia = () => {
    const etiqueta = window.__TOLVENAR_ETIQUETA__;
    return typeof etiqueta === 'string' ? etiqueta : null;
  };

  // ---- event: listeners are page callbacks kept by the shell until the page
  // goes away or unlistens. The callback gets { event, id, payload }.
  function unlisten(event, eventId) {
    cerrar_canal(eventId);
    return llamada('plugin:event|unlisten', { event, eventId });
  }
  async function listen(event, handler, options) {
    if (!es_funcion(handler)) throw new TypeError('El manejador del evento debe ser una función.');
    const target = options !== undefined && options !== null && options.target !== undefined ? options.target : null;
    const id = abrir_canal(handler);
    try {
      await llamada('plugin:event|listen', { event, target, handler: id });
    } catch (error) {
      cerrar_canal(id);
      throw error;
    }
    let activo = true;
    return () => {
      if (!activo) return PromesaNativa.resolve();
      activo = false;
      return unlisten(event, id);
    };
  }
  async function once(event, handler, options) {
    if (!es_funcion(handler)) throw new TypeError('El manejador del evento debe ser una función.');
    let quitar = null;
    let visto = false;
    quitar = await listen(event, (evento) => {
      if (visto) return;
      visto = true;
      if (quitar !== null) quitar().catch(() => {});
      handler(evento);
    }, options);
    return quitar;
  }
  // Emits take turns in the page: a burst of them then never queues in the
  // engine ahead of the page's other calls, and stays under the shell's own
  // bound of emits on their way. The payload is the one given at the call.
  const MAX_EMISIONES = 16;
  let emitiendo = 0;
  let primera_en_espera = 0;
  let siguiente_en_espera = 0;
  const en_espera = new Mapa();
  function por_turno(cmd, args) {
    return new PromesaNativa((resolver, rechazar) => {
      const salir = () => {
        emitiendo--;
        if (primera_en_espera === siguiente_en_espera) return;
        const ir_luego = aplicar(leer_mapa, en_espera, [primera_en_espera]);
        aplicar(borrar_mapa, en_espera, [primera_en_espera++]);
        ir_luego();
      };
      const ir = (argumentos) => {
        emitiendo++;
        llamada(cmd, argumentos).then((v) => { salir(); resolver(v); }, (e) => { salir(); rechazar(e); });
      };
      if (emitiendo < MAX_EMISIONES) return ir(args);
      let texto;
      try {
        texto = a_json(args);
      } catch (error) {
        rechazar(error);
        return;
      }
      aplicar(poner_mapa, en_espera, [siguiente_en_espera++, () => ir(texto === undefined ? args : de_json(texto))]);
    });
  }
  const emit = (event, payload) => por_turno('plugin:event|emit', { event, payload });
  const emitTo = (target, event, payload) => por_turno('plugin:event|emit_to', { target, event, payload });

  const EVENTOS_VENTANA = congelar({
    resized: 'tolvenar://resized', moved: 'tolvenar://moved', focus: 'tolvenar://focus', blur: 'tolvenar://blur',
    scaleChanged: 'tolvenar://scale-change', themeChanged: 'tolvenar://theme-changed',
    closeRequested: 'tolvenar://close-requested', destroyed: 'tolvenar://destroyed',
  });

  const modulos = {};
  modulos.event = congelar({ listen, once, emit, emitTo, unlisten, windowEvents: EVENTOS_VENTANA });

  // ---- window: a handle on the calling window. Its own events reach the
  // listeners of its pages that name no target.
  const de_ventana = (cmd) => `plugin:window|${cmd}`;
  const LECTURAS = [
    ['scaleFactor', 'scale_factor'], ['innerPosition', 'inner_position'], ['outerPosition', 'outer_position'],
    ['innerSize', 'inner_size'], ['outerSize', 'outer_size'], ['isFullscreen', 'is_fullscreen'],
    ['isMinimized', 'is_minimized'], ['isMaximized', 'is_maximized'], ['isFocused', 'is_focused'],
    ['isDecorated', 'is_decorated'], ['isResizable', 'is_resizable'], ['isMaximizable', 'is_maximizable'],
    ['isMinimizable', 'is_minimizable'], ['isClosable', 'is_closable'], ['isVisible', 'is_visible'],
    ['isEnabled', 'is_enabled'], ['title', 'title'], ['theme', 'theme'], ['isAlwaysOnTop', 'is_always_on_top'],
    ['currentMonitor', 'current_monitor'], ['activityName', 'activity_name'], ['sceneIdentifier', 'scene_identifier'],
    ['minimize', 'minimize'], ['toggleMaximize', 'toggle_maximize'], ['internalToggleMaximize', 'internal_toggle_maximize'],
    ['close', 'close'], ['startDragging', 'start_dragging'],
  ];
  const al_evento = (nombre) => (handler) => listen(nombre, handler);
  function crear_ventana_actual() {
    const manija = {};
    for (const [funcion, cmd] of LECTURAS) manija[funcion] = orden(de_ventana(cmd));
    Object.defineProperty(manija, 'label', { get: etiqueta_propia, enumerable: true });
    manija.listen = (event, handler) => listen(event, handler);
    manija.once = (event, handler) => once(event, handler);
    manija.emit = emit;
    manija.emitTo = emitTo;
    manija.onResized = al_evento(EVENTOS_VENTANA.resized);
    manija.onMoved = al_evento(EVENTOS_VENTANA.moved);
    manija.onScaleChanged = al_evento(EVENTOS_VENTANA.scaleChanged);
    manija.onThemeChanged = al_evento(EVENTOS_VENTANA.themeChanged);
    manija.onCloseRequested = al_evento(EVENTOS_VENTANA.closeRequested);
    // One handler for both: it gets { event, id, payload } with payload true
    // when the window gained the focus and false when it lost it.
    manija.onFocusChanged = async (handler) => {
      if (!es_funcion(handler)) throw new TypeError('El manejador del evento debe ser una función.');
      const a = await listen(EVENTOS_VENTANA.focus, (e) => handler({ ...e, payload: true }));
      let b;
      try {
        b = await listen(EVENTOS_VENTANA.blur, (e) => handler({ ...e, payload: false }));
      } catch (error) {
        a().catch(() => {});
        throw error;
      }
      return () => PromesaNativa.all([a(), b()]);
    };
    return congelar(manija);
  }
  const ventana_actual = crear_ventana_actual();
  modulos.window = congelar({
    getCurrent: () => ventana_actual,
    getCurrentWindow: () => ventana_actual,
    getAllWindows: orden(de_ventana('get_all_windows')),
    availableMonitors: orden(de_ventana('available_monitors')),
    primaryMonitor: orden(de_ventana('primary_monitor')),
    currentMonitor: orden(de_ventana('current_monitor')),
    monitorFromPoint: (x, y) => llamada(de_ventana('monitor_from_point'), { x, y }),
    cursorPosition: orden(de_ventana('cursor_position')),
  });

  // ---- webview: the calling window's one web view, under the window's label.
  const vista_actual = congelar(Object.defineProperties({
    position: orden('plugin:webview|webview_position'),
    size: orden('plugin:webview|webview_size'),
    internalToggleDevtools: orden('plugin:webview|internal_toggle_devtools'),
    listen: (event, handler) => listen(event, handler),
    once: (event, handler) => once(event, handler),
    emit,
    emitTo,
  }, {
    label: { get: etiqueta_propia, enumerable: true },
    windowLabel: { get: etiqueta_propia, enumerable: true },
  }));
  modulos.webview = congelar({
    getCurrent: () => vista_actual,
    getCurrentWebview: () => vista_actual,
    getAllWebviews: orden('plugin:webview|get_all_webviews'),
  });

  // ---- app
  modulos.app = congelar({
    getName: orden('plugin:app|name'),
    getVersion: orden('plugin:app|version'),
    getIdentifier: orden('plugin:app|identifier'),
    getShellVersion: orden('plugin:app|shell_version'),
    getBundleType: orden('plugin:app|bundle_type'),
    supportsMultipleWindows: orden('plugin:app|supports_multiple_windows'),
    // App-level listeners of the platform's own events (none on Linux).
    async addListener(event, handler) {
      if (!es_funcion(handler)) throw new TypeError('El manejador del evento debe ser una función.');
      const id = abrir_canal(handler);
      try {
        await llamada('plugin:app|register_listener', { event, handler: id });
      } catch (error) {
        cerrar_canal(id);
        throw error;
      }
      return () => {
        cerrar_canal(id);
        return llamada('plugin:app|remove_listener', { event, id });
      };
    },
  });

  // ---- path: base folders by name, and POSIX path functions done by the shell.
  const de_ruta = (cmd) => `plugin:path|${cmd}`;
  const carpeta = (directory) => () => llamada(de_ruta('resolve_directory'), { directory });
  const CARPETAS = [
    ['appConfigDir', 'appConfig'], ['appDataDir', 'appData'], ['appLocalDataDir', 'appLocalData'],
    ['appCacheDir', 'appCache'], ['appLogDir', 'appLog'], ['resourceDir', 'resource'], ['homeDir', 'home'],
    ['desktopDir', 'desktop'], ['documentDir', 'document'], ['downloadDir', 'download'], ['pictureDir', 'picture'],
    ['audioDir', 'audio'], ['videoDir', 'video'], ['publicDir', 'public'], ['templateDir', 'template'],
    ['tempDir', 'temp'], ['configDir', 'config'], ['dataDir', 'data'], ['localDataDir', 'localData'],
    ['cacheDir', 'cache'], ['runtimeDir', 'runtime'],
  ];
  const ruta = {
    sep: '/',
    delimiter: ':',
    resolveDirectory: (directory, path) => llamada(de_ruta('resolve_directory'), { directory, path }),
    join: (...paths) => llamada(de_ruta('join'), { paths }),
    resolve: (...paths) => llamada(de_ruta('resolve'), { paths }),
    normalize: (path) => llamada(de_ruta('normalize'), { path }),
    dirname: (path) => llamada(de_ruta('dirname'), { path }),
    basename: (path, ext) => llamada(de_ruta('basename'), { path, ext }),
    extname: (path) => llamada(de_ruta('extname'), { path }),
    isAbsolute: (path) => llamada(de_ruta('is_absolute'), { path }),
  };
  for (const [funcion, nombre] of CARPETAS) ruta[funcion] = carpeta(nombre);
  modulos.path = congelar(ruta);

  // <modulos de recursos>
  // @modulos-de-recursos
  // </modulos de recursos>

  const api = {};
  const fijo = (valor) => ({ value: valor, enumerable: true, writable: false, configurable: false });
  Object.defineProperties(api, {
    invoke: fijo(invoke),
    core: fijo(congelar({ invoke, abrirCanal: abrir_canal, cerrarCanal: cerrar_canal })),
  });
  for (const nombre of Object.keys(modulos)) Object.defineProperty(api, nombre, fijo(modulos[nombre]));
  // Left extensible: the facilities' scripts that follow add their modules,
  // and the shell freezes it after the last of them.
  Object.defineProperty(window, '__TOLVENAR__', { value: api, enumerable: false, writable: false, configurable: false });
})();

'use strict';
// The shell core's page modules in the real program, from the main page, on
// an X display of this file's own with a window manager: each module's
// calls as a table of answers, the window's state against what the X server
// says, events between calls and from the window, and listeners that die
// with their page. One run of the program serves the whole file.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const { iniciarPrograma, IDENTIFICADOR } = require('./lib/programa');
const { iniciarPantalla, iniciarGestorVentanas, iniciarAuxiliar, esperarA, ventanasDe, x } = require('./lib/escritorio');
const { sinRestantes } = require('./lib/comprobaciones');
const { TEXTO_ACL, SENALES_DE_CAIDA, invocar, invocarVarias, paginaLista } = require('./puente/llamadas');

const URL_MAIN = 'http://localhost:3211/login.html';
const URL_TTS = 'http://localhost:3211/tts-motor.html';
const VERSION = '0.1.70';

let pantalla;
let gestor;
let bus;
let archivos;  // the file manager on that bus
let programa;
let main;
let ventanaX;  // the X window of main

before(async () => {
  pantalla = await iniciarPantalla();
  gestor = await iniciarGestorVentanas();
  // A session bus of this file's own, with a file manager on it that only
  // tells what it was asked to show.
  bus = await iniciarAuxiliar('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'pipe'] });
  process.env.DBUS_SESSION_BUS_ADDRESS = await esperarA(() => (bus.salida().includes('\n') ? bus.salida().split('\n')[0] : null),
    { mensaje: 'la dirección del bus' });
  archivos = await iniciarAuxiliar(process.env.TOLVENAR_GESTOR_ARCHIVOS, [], { stdio: ['ignore', 'pipe', 'pipe'] });
  await esperarA(() => archivos.salida().includes('listo\n'), { mensaje: () => `el gestor de archivos en el bus: ${archivos.errores()}` });
  programa = await iniciarPrograma({ pantalla: 'x11', variables: { TMPDIR: '/tmp' } });
  // The user's own folders, as xdg-user-dirs writes them.
  const config = programa.entorno.variables.XDG_CONFIG_HOME;
  fs.writeFileSync(path.join(config, 'user-dirs.dirs'), 'XDG_DESKTOP_DIR="$HOME/Escritorio"\nXDG_MUSIC_DIR="$HOME/Música"\n');
  main = await paginaLista(programa, URL_MAIN);
  [ventanaX] = await esperarA(async () => {
    const propias = await ventanasDe(programa.pid, 'Tolvenar');
    return propias.length > 0 ? propias : null;
  }, { mensaje: 'la ventana X de main' });
});

after(async () => {
  await programa?.detener();
  await archivos?.detener();
  await bus?.detener();
  await gestor?.detener();
  await pantalla?.detener();
  sinRestantes();
});

async function sigueEnPie() {
  assert.ok(programa.sigueVivo(), `el programa terminó\n${programa.errores()}`);
  assert.deepEqual(await invocar(main, 'plugin:app|version'), { valor: VERSION });
  assert.doesNotMatch(programa.errores(), SENALES_DE_CAIDA);
}

// What the X server says of a window: its client area, on the root.
async function geometriaX(id) {
  const texto = await x('xwininfo', '-id', id);
  const n = (campo) => Number(texto.match(new RegExp(`${campo}:\\s+(-?\\d+)`))[1]);
  return { x: n('Absolute upper-left X'), y: n('Absolute upper-left Y'), width: n('Width'), height: n('Height') };
}

async function raizX() {
  const texto = await x('xwininfo', '-root');
  const n = (campo) => Number(texto.match(new RegExp(`${campo}:\\s+(-?\\d+)`))[1]);
  return { width: n('Width'), height: n('Height') };
}

// A page-side record of every event its listeners got, under window.__recibidos.
async function escuchar(pagina, evento, opciones) {
  return pagina.evaluate(async (evento, opciones) => {
    window.__recibidos ??= [];
    const quitar = await window.__TOLVENAR__.event.listen(evento, (e) => window.__recibidos.push(e), opciones);
    window.__quitar ??= [];
    window.__quitar.push(quitar);
    return window.__quitar.length - 1;
  }, evento, opciones ?? null);
}

const recibidos = (pagina, evento) => pagina.evaluate(
  (evento) => (window.__recibidos ?? []).filter((e) => e.event === evento), evento);

test('app: nombre, versiones, paquete y oyentes de una plataforma sin ellos', async () => {
  const casos = [
    [['plugin:app|version'], { valor: VERSION }],
    [['plugin:app|name'], { valor: 'Tolvenar' }],
    [['plugin:app|identifier'], { valor: IDENTIFICADOR }],
    [['plugin:app|bundle_type'], { valor: null }],
    [['plugin:app|supports_multiple_windows'], { valor: true }],
    [['plugin:app|remove_listener', { event: 'backButton', id: 3 }], { valor: null }],
    [['plugin:app|register_listener', { event: 'backButton', handler: 3 }],
      { error: 'Linux raises no app event `backButton`: app listeners exist only on mobile systems' }],
    [['plugin:app|register_listener', { event: 7 }], { error: 'invalid args `event` for command plugin:app|register_listener: expected a string' }],
  ];
  assert.deepEqual(await invocarVarias(main, casos.map(([l]) => l)), casos.map(([, r]) => r));
  const { valor: shell } = await invocar(main, 'plugin:app|shell_version');
  assert.match(shell, /^\d+\.\d+\.\d+$/);
  assert.notEqual(shell, VERSION, 'la versión del shell no es la del programa');
  const ayudas = await main.evaluate(async () => {
    const { app } = window.__TOLVENAR__;
    return [await app.getShellVersion(), await app.getBundleType(), await app.supportsMultipleWindows()];
  });
  assert.deepEqual(ayudas, [shell, null, true]);
});

test('la API de la página está congelada: una página no le agrega ni le cambia nada', async () => {
  const resultado = await main.evaluate(() => {
    'use strict';
    const api = window.__TOLVENAR__;
    const intentos = [() => { api.agregado = 1; }, () => { api.dialog = null; }, () => { delete api.opener; }]
      .map((f) => { try { f(); return 'pasó'; } catch { return 'rechazado'; } });
    return { congelada: Object.isFrozen(api), intentos, agregado: 'agregado' in api, modulos: Object.keys(api).length };
  });
  assert.deepEqual(resultado, { congelada: true, intentos: ['rechazado', 'rechazado', 'rechazado'], agregado: false, modulos: 16 });
});

test('path: las funciones puras responden lo mismo que path.posix', async () => {
  const rutas = ['', '.', './', '/', '//a', 'a/b/', '/a/b/../../..', 'a/../../b', '.bashrc', 'a/b.tar.gz', 'archivo.',
    '..', '...', '..a', 'a/b.c/', 'ñandú/./ü.txt'];
  const listas = [[], [''], ['a', 'b'], ['/a', 'b', '../c'], ['a', '/b', 'c'], ['..', 'x'], ['/', '..'], ['a//b', './c']];
  const llamadas = [];
  const esperadas = [];
  for (const r of rutas) {
    llamadas.push(['plugin:path|normalize', { path: r }], ['plugin:path|dirname', { path: r }],
      ['plugin:path|basename', { path: r }], ['plugin:path|extname', { path: r }], ['plugin:path|is_absolute', { path: r }]);
    esperadas.push({ valor: path.posix.normalize(r) }, { valor: path.posix.dirname(r) }, { valor: path.posix.basename(r) },
      { valor: path.posix.extname(r) }, { valor: path.posix.isAbsolute(r) });
  }
  for (const l of listas) {
    llamadas.push(['plugin:path|join', { paths: l }]);
    esperadas.push({ valor: path.posix.join(...l) });
  }
  for (const [r, ext] of [['/a/b.txt', '.txt'], ['x.txt.txt', '.txt'], ['/a/b.txt', '.md']]) {
    llamadas.push(['plugin:path|basename', { path: r, ext }]);
    esperadas.push({ valor: path.posix.basename(r, ext) });
  }
  // Where path.posix keeps a name that is all suffix, the module drops it.
  for (const [r, ext] of [['a', 'a'], ['.txt', '.txt'], ['/a/b.txt', 'b.txt'], ['aaa/bbb/', 'bbb']]) {
    llamadas.push(['plugin:path|basename', { path: r, ext }]);
    esperadas.push({ valor: '' });
  }
  // The pure functions fold text of any length; PATH_MAX is the file system's.
  const larga = `/${'a/'.repeat(2500)}../b.txt`;
  for (const [clave, args, esperado] of [
    ['normalize', { path: larga }, path.posix.normalize(larga)],
    ['dirname', { path: larga }, path.posix.dirname(larga)],
    ['basename', { path: larga, ext: '.txt' }, 'b'],
    ['join', { paths: [larga, larga.slice(1)] }, path.posix.join(larga, larga.slice(1))],
  ]) {
    llamadas.push([`plugin:path|${clave}`, args]);
    esperadas.push({ valor: esperado });
  }
  // Resolved over the program's working folder, which the harness sets to HOME.
  const home = programa.entorno.variables.HOME;
  for (const l of [['a'], ['/x', 'y', '..'], []]) {
    llamadas.push(['plugin:path|resolve', { paths: l }]);
    esperadas.push({ valor: path.posix.resolve(home, ...l) });
  }
  assert.deepEqual(await invocarVarias(main, llamadas), esperadas);
});

test('path: las carpetas base siguen las reglas XDG del entorno', async () => {
  const v = programa.entorno.variables;
  const datos = path.join(v.XDG_DATA_HOME, IDENTIFICADOR);
  const recursos = path.dirname(fs.realpathSync(process.env.TOLVENAR_BIN));
  const casos = [
    ['appData', datos], ['appLocalData', datos], ['appLog', path.join(datos, 'logs')],
    ['appConfig', path.join(v.XDG_CONFIG_HOME, IDENTIFICADOR)], ['appCache', path.join(v.XDG_CACHE_HOME, IDENTIFICADOR)],
    ['resource', recursos], ['home', v.HOME], ['desktop', path.join(v.HOME, 'Escritorio')],
    ['audio', path.join(v.HOME, 'Música')], ['temp', '/tmp'], ['runtime', v.XDG_RUNTIME_DIR],
    ['config', v.XDG_CONFIG_HOME], ['data', v.XDG_DATA_HOME], ['cache', v.XDG_CACHE_HOME],
  ];
  const respuestas = await invocarVarias(main, casos.map(([directory]) => ['plugin:path|resolve_directory', { directory }]));
  assert.deepEqual(respuestas, casos.map(([, esperado]) => ({ valor: esperado })));
  // Every other base the module names resolves to an absolute folder.
  const otras = await main.evaluate(async () => {
    const p = window.__TOLVENAR__.path;
    return Promise.all([p.documentDir(), p.downloadDir(), p.pictureDir(), p.videoDir(), p.publicDir(), p.templateDir()]);
  });
  for (const carpeta of otras) assert.ok(path.posix.isAbsolute(carpeta), carpeta);
  assert.deepEqual(await invocar(main, 'plugin:path|resolve_directory', { directory: 'appData', path: 'a/../b.json' }),
    { valor: path.join(datos, 'b.json') });
});

test('path: argumentos que no son lo que piden se rechazan nombrándolos', async () => {
  const casos = [
    [['plugin:path|resolve_directory', { directory: 'nada' }],
      'invalid args `directory` for command plugin:path|resolve_directory: not a base folder of this platform'],
    [['plugin:path|resolve_directory', { directory: 'home', path: '/etc' }],
      'invalid args `path` for command plugin:path|resolve_directory: must be relative to the base folder'],
    [['plugin:path|resolve_directory', {}], 'invalid args `directory` for command plugin:path|resolve_directory: missing'],
    [['plugin:path|join', { paths: 'a' }], 'invalid args `paths` for command plugin:path|join: expected an array of strings'],
    [['plugin:path|join', { paths: ['a', 1] }], 'invalid args `paths` for command plugin:path|join: expected an array of strings'],
    [['plugin:path|join', { paths: Array(257).fill('a') }], 'invalid args `paths` for command plugin:path|join: more than 256 parts'],
    [['plugin:path|resolve_directory', { directory: 'home', path: 'a'.repeat(4097) }],
      'invalid args `path` for command plugin:path|resolve_directory: longer than 4096 bytes'],
    [['plugin:path|normalize', { path: 'a\u0000b' }], 'invalid args `path` for command plugin:path|normalize: contains a NUL character'],
    [['plugin:path|dirname', []], 'invalid args for command plugin:path|dirname: expected a JSON object'],
  ];
  assert.deepEqual(await invocarVarias(main, casos.map(([l]) => l)), casos.map(([, error]) => ({ error })));
});

test('window: lo que responde coincide con lo que dice el servidor X', async () => {
  const geo = await geometriaX(ventanaX.id);
  const raiz = await raizX();
  await x('xdotool', 'mousemove', '123', '234');
  const claves = ['scale_factor', 'inner_size', 'outer_size', 'inner_position', 'title', 'is_decorated', 'is_resizable',
    'is_maximizable', 'is_minimizable', 'is_closable', 'is_visible', 'is_enabled', 'is_minimized', 'is_maximized',
    'is_fullscreen', 'is_always_on_top', 'get_all_windows', 'cursor_position'];
  const r = Object.fromEntries((await invocarVarias(main, claves.map((c) => [`plugin:window|${c}`])))
    .map((respuesta, i) => [claves[i], respuesta]));
  assert.deepEqual(r.scale_factor, { valor: 1 });
  assert.deepEqual(r.inner_size, { valor: { width: geo.width, height: geo.height } });
  // Without decorations the frame is the client area itself.
  assert.deepEqual(r.outer_size, r.inner_size);
  assert.deepEqual(r.inner_position, { valor: { x: geo.x, y: geo.y } });
  assert.deepEqual(r.title, { valor: 'Tolvenar' });
  for (const [clave, esperado] of [['is_decorated', false], ['is_resizable', true], ['is_maximizable', true],
    ['is_minimizable', true], ['is_closable', true], ['is_visible', true], ['is_enabled', true], ['is_minimized', false],
    ['is_maximized', false], ['is_fullscreen', false], ['is_always_on_top', false]]) {
    assert.deepEqual(r[clave], { valor: esperado }, clave);
  }
  assert.deepEqual(r.get_all_windows, { valor: ['main', 'sonidos-motor', 'tts-motor'] });
  assert.deepEqual(r.cursor_position, { valor: { x: 123, y: 234 } });

  const { valor: monitores } = await invocar(main, 'plugin:window|available_monitors');
  assert.equal(monitores.length, 1);
  const [monitor] = monitores;
  assert.deepEqual(monitor.size, raiz);
  assert.deepEqual(monitor.position, { x: 0, y: 0 });
  assert.equal(monitor.scaleFactor, 1);
  assert.equal(typeof monitor.name, 'string');
  assert.ok(monitor.workArea.size.width <= raiz.width && monitor.workArea.size.height <= raiz.height);
  const otras = await invocarVarias(main, [['plugin:window|primary_monitor'], ['plugin:window|current_monitor'],
    ['plugin:window|monitor_from_point', { x: 10, y: 10 }], ['plugin:window|monitor_from_point', { x: -5000, y: 5 }]]);
  assert.deepEqual(otras, [{ valor: monitor }, { valor: monitor }, { valor: monitor }, { valor: null }]);
  const { valor: tema } = await invocar(main, 'plugin:window|theme');
  assert.ok(tema === 'light' || tema === 'dark', tema);

  // The page module's handle reaches the same commands and knows its label.
  const modulo = await main.evaluate(async () => {
    const v = window.__TOLVENAR__.window.getCurrentWindow();
    return [v.label, await v.innerSize(), await v.isResizable(), await window.__TOLVENAR__.window.getAllWindows()];
  });
  assert.deepEqual(modulo, ['main', r.inner_size.valor, true, r.get_all_windows.valor]);
});

test('window: lo propio de otras plataformas y otra ventana se rechazan sin tocar nada', async () => {
  const casos = [
    [['plugin:window|activity_name'], 'activity_name is not available on Linux: it exists only on Android'],
    [['plugin:window|scene_identifier'], 'scene_identifier is not available on Linux: it exists only on iOS'],
    [['plugin:window|inner_size', { label: 'tts-motor' }], 'command plugin:window|inner_size acts only on the calling window `main`'],
    [['plugin:window|close', { label: 'tts-motor' }], 'command plugin:window|close acts only on the calling window `main`'],
    [['plugin:window|minimize', { label: 7 }], 'command plugin:window|minimize acts only on the calling window `main`'],
    [['plugin:window|monitor_from_point', { x: '1', y: 2 }], 'invalid args `x` for command plugin:window|monitor_from_point: expected a number'],
    [['plugin:window|monitor_from_point', { y: 2 }], 'invalid args `x` for command plugin:window|monitor_from_point: missing'],
    [['plugin:window|title', 'x'], 'invalid args for command plugin:window|title: expected a JSON object'],
  ];
  assert.deepEqual(await invocarVarias(main, casos.map(([l]) => l)), casos.map(([, error]) => ({ error })));
  assert.deepEqual(await invocar(main, 'plugin:window|get_all_windows'), { valor: ['main', 'sonidos-motor', 'tts-motor'] });
  assert.deepEqual(await invocar(main, 'plugin:window|is_visible', { label: 'main' }), { valor: true });
});

test('window: internal_toggle_maximize maximiza y restaura una ventana redimensionable', async () => {
  const antes = await geometriaX(ventanaX.id);
  assert.deepEqual(await invocar(main, 'plugin:window|internal_toggle_maximize'), { valor: null });
  await esperarA(async () => (await invocar(main, 'plugin:window|is_maximized')).valor === true, { mensaje: 'main maximizada' });
  const raiz = await raizX();
  await esperarA(async () => (await geometriaX(ventanaX.id)).width === raiz.width, { mensaje: 'main a todo el ancho' });
  assert.deepEqual(await invocar(main, 'plugin:window|internal_toggle_maximize'), { valor: null });
  await esperarA(async () => (await geometriaX(ventanaX.id)).width === antes.width, { mensaje: 'main restaurada' });
  assert.deepEqual(await invocar(main, 'plugin:window|is_maximized'), { valor: false });
});

test('webview: la vista de main, su tamaño y sus herramientas de desarrollo', async () => {
  const { valor: tamano } = await invocar(main, 'plugin:window|inner_size');
  const r = await invocarVarias(main, [['plugin:webview|get_all_webviews'], ['plugin:webview|webview_size'],
    ['plugin:webview|webview_position'], ['plugin:webview|webview_size', { label: 'tts-motor' }]]);
  assert.deepEqual(r, [
    { valor: ['main', 'sonidos-motor', 'tts-motor'].map((label) => ({ label, windowLabel: label })) },
    { valor: tamano }, { valor: { x: 0, y: 0 } },
    { error: 'command plugin:webview|webview_size acts only on the calling window `main`' },
  ]);
  const herramientas = async () => (await programa.navegador.targets()).filter((t) => t.url().startsWith('devtools://'));
  assert.deepEqual(await herramientas(), []);
  assert.deepEqual(await invocar(main, 'plugin:webview|internal_toggle_devtools'), { valor: true });
  await esperarA(async () => (await herramientas()).length > 0, { mensaje: 'las herramientas abiertas' });
  assert.deepEqual(await invocar(main, 'plugin:webview|internal_toggle_devtools'), { valor: false });
  await esperarA(async () => (await herramientas()).length === 0, { mensaje: 'las herramientas cerradas' });
  await sigueEnPie();
});

test('event: lo que emite una llamada llega a los oyentes, con su destino', async () => {
  await escuchar(main, 'saludo');
  await escuchar(main, 'saludo', { target: 'main' });
  await escuchar(main, 'otro');
  assert.deepEqual(await invocarVarias(main, [
    ['plugin:event|emit', { event: 'saludo', payload: { hola: 'mundo', n: [1, 2] } }],
    ['plugin:event|emit_to', { target: 'main', event: 'saludo', payload: 2 }],
    // tts-motor has no listener, and main's listeners of no target are main's own.
    ['plugin:event|emit_to', { target: 'tts-motor', event: 'saludo', payload: 3 }],
    ['plugin:event|emit', { event: 'otro' }],
  ]), [{ valor: null }, { valor: null }, { valor: null }, { valor: null }]);
  await esperarA(async () => (await recibidos(main, 'otro')).length === 1, { mensaje: 'el evento otro' });
  const saludos = (await recibidos(main, 'saludo')).map((e) => e.payload);
  assert.deepEqual(saludos, [{ hola: 'mundo', n: [1, 2] }, { hola: 'mundo', n: [1, 2] }, 2, 2]);
  assert.deepEqual((await recibidos(main, 'otro')).map((e) => e.payload), [null]);

  // Unlistened, a listener hears nothing more: the later event arrives alone.
  await main.evaluate(async () => {
    for (const quitar of window.__quitar) await quitar();
    window.__quitar = [];
    window.__recibidos = [];
  });
  await escuchar(main, 'control');
  await invocarVarias(main, [['plugin:event|emit', { event: 'saludo', payload: 9 }], ['plugin:event|emit', { event: 'control' }]]);
  await esperarA(async () => (await recibidos(main, 'control')).length === 1, { mensaje: 'el evento control' });
  assert.deepEqual(await recibidos(main, 'saludo'), []);
});

test('event: nombres, destinos y cargas que no sirven se rechazan y no cambian nada', async () => {
  const grande = 'x'.repeat(70 * 1024);
  const casos = [
    [['plugin:event|emit', { event: '' }], 'invalid args `event` for command plugin:event|emit: an event name is 1 to 128 ASCII letters, digits or the characters - / : _'],
    [['plugin:event|emit', { event: 'con espacio' }], 'invalid args `event` for command plugin:event|emit: an event name is 1 to 128 ASCII letters, digits or the characters - / : _'],
    [['plugin:event|emit', { event: 'ñandú' }], 'invalid args `event` for command plugin:event|emit: an event name is 1 to 128 ASCII letters, digits or the characters - / : _'],
    [['plugin:event|emit', { event: 5 }], 'invalid args `event` for command plugin:event|emit: expected a string'],
    [['plugin:event|emit', { event: 'tolvenar://resized' }], 'the events `tolvenar://…` are the shell\'s own and a page cannot emit them'],
    [['plugin:event|emit', { event: 'a', payload: grande }], 'invalid args `payload` for command plugin:event|emit: larger than 65536 bytes as JSON'],
    [['plugin:event|emit_to', { target: 'nadie', event: 'a' }], 'no window is labelled `nadie`'],
    [['plugin:event|emit_to', { event: 'a' }], 'invalid args `target` for command plugin:event|emit_to: missing'],
    [['plugin:event|listen', { event: 'a', handler: 'uno' }], 'invalid args `handler` for command plugin:event|listen: expected a number'],
    [['plugin:event|listen', { event: 'a', handler: 1.5 }], 'invalid args `handler` for command plugin:event|listen: expected a whole number from 1 to 9007199254740991'],
    [['plugin:event|listen', { event: 'a', handler: 4, target: 'nadie' }], 'no window is labelled `nadie`'],
    [['plugin:event|unlisten', { event: 'a', eventId: 424242 }], 'no listener 424242 for the event `a` in this page'],
  ];
  assert.deepEqual(await invocarVarias(main, casos.map(([l]) => l)), casos.map(([, error]) => ({ error })));
  // The page module refuses a handler that is not a function before any call.
  const error = await main.evaluate(() => window.__TOLVENAR__.event.listen('a', 5).then(() => 'sin error', (e) => e.message));
  assert.equal(error, 'El manejador del evento debe ser una función.');
  await sigueEnPie();
});

test('event: una página tiene a lo sumo 256 oyentes, y los pierde al irse', async () => {
  const registrar = (desde, cuantos) => main.evaluate(async (desde, cuantos) => {
    const r = [];
    for (let i = 0; i < cuantos; i += 1) {
      try {
        await window.__TOLVENAR__.invoke('plugin:event|listen', { event: 'lleno', handler: desde + i });
        r.push('ok');
      } catch (error) {
        r.push(error.message);
      }
    }
    return r;
  }, desde, cuantos);
  await main.reload({ waitUntil: 'load' });
  await main.waitForFunction(() => window.__TOLVENAR__ !== undefined);
  const primeros = await registrar(1000, 257);
  assert.deepEqual(primeros.slice(0, 256), Array(256).fill('ok'));
  assert.equal(primeros[256], 'a page may hold at most 256 listeners');
  assert.deepEqual(await invocar(main, 'plugin:event|listen', { event: 'lleno', handler: 1000 }),
    { error: 'a page may hold at most 256 listeners' });

  // A change of fragment or of history entry is the same document: nothing goes.
  await main.evaluate(() => { history.pushState({}, '', '/login.html?otra'); location.hash = '#x'; });
  assert.deepEqual(await invocar(main, 'plugin:event|unlisten', { event: 'lleno', eventId: 1000 }), { valor: null });

  // A new document starts with none of them.
  await main.goto(URL_MAIN, { waitUntil: 'load' });
  await main.waitForFunction(() => window.__TOLVENAR__ !== undefined);
  assert.deepEqual(await invocar(main, 'plugin:event|unlisten', { event: 'lleno', eventId: 1001 }),
    { error: 'no listener 1001 for the event `lleno` in this page' });
  const otra_vez = await registrar(1000, 256);
  assert.deepEqual(otra_vez, Array(256).fill('ok'));
  await main.reload({ waitUntil: 'load' });
  await main.waitForFunction(() => window.__TOLVENAR__ !== undefined);
  await sigueEnPie();
});

test('event: la ventana avisa a sus oyentes cuando cambia de tamaño y de lugar', async () => {
  await main.evaluate(async () => {
    window.__recibidos = [];
    const v = window.__TOLVENAR__.window.getCurrentWindow();
    await v.onResized((e) => window.__recibidos.push(e));
    await v.onMoved((e) => window.__recibidos.push(e));
  });
  await x('xdotool', 'windowsize', ventanaX.id, '1000', '700');
  const redimensionada = await esperarA(async () => (await recibidos(main, 'tolvenar://resized'))
    .find((e) => e.payload.width === 1000 && e.payload.height === 700), { mensaje: 'el aviso de 1000x700' });
  assert.equal(typeof redimensionada.id, 'number');
  assert.deepEqual(Object.keys(redimensionada.payload), ['width', 'height']);
  const geo = await geometriaX(ventanaX.id);
  assert.deepEqual({ width: geo.width, height: geo.height }, { width: 1000, height: 700 });
  await x('xdotool', 'windowmove', ventanaX.id, '40', '50');
  await esperarA(async () => (await recibidos(main, 'tolvenar://moved')).length > 0, { mensaje: 'el aviso de movida' });
  const final = await geometriaX(ventanaX.id);
  await esperarA(async () => {
    const movidas = await recibidos(main, 'tolvenar://moved');
    const ultima = movidas.at(-1).payload;
    return ultima.x === final.x && ultima.y === final.y;
  }, { mensaje: () => `la última posición avisada es ${JSON.stringify(final)}` });
  assert.deepEqual(await invocar(main, 'plugin:window|inner_position'), { valor: { x: final.x, y: final.y } });
});

test('opener: reveal_item_in_dir rechaza lo que no es una ruta absoluta que existe', async () => {
  const casos = [
    [{ path: 'relativa/archivo' }, 'invalid args `path` for command plugin:opener|reveal_item_in_dir: must be an absolute path'],
    [{ path: '/no/existe/nada' }, 'cannot reveal /no/existe/nada: it does not exist'],
    [{ path: 5 }, 'invalid args `path` for command plugin:opener|reveal_item_in_dir: expected a string'],
    [{}, 'invalid args `path` for command plugin:opener|reveal_item_in_dir: missing'],
  ];
  assert.deepEqual(await invocarVarias(main, casos.map(([a]) => ['plugin:opener|reveal_item_in_dir', a])),
    casos.map(([, error]) => ({ error })));
});

test('opener: reveal_item_in_dir muestra el archivo en el gestor de archivos, sin abrirlo', async () => {
  const carpeta = path.join(programa.entorno.variables.HOME, 'Documentos con ñ');
  fs.mkdirSync(carpeta, { recursive: true });
  const archivo = path.join(carpeta, 'informe #1.sh');
  fs.writeFileSync(archivo, '#!/bin/sh\ntouch "$HOME/se-ejecuto"\n', { mode: 0o755 });
  assert.deepEqual(await invocar(main, 'plugin:opener|reveal_item_in_dir', { path: `${carpeta}/./informe #1.sh` }), { valor: null });
  const linea = `ShowItems ${require('node:url').pathToFileURL(archivo).href}`;
  await esperarA(() => archivos.salida().includes(`${linea}\n`), { mensaje: () => `"${linea}" en ${archivos.salida()}` });
  assert.equal(fs.existsSync(path.join(programa.entorno.variables.HOME, 'se-ejecuto')), false);
});

test('opener: reveal_item_in_dir muestra lo que el núcleo resolvió, y un enlace roto no', async () => {
  // rv/enlace -> otro/sub, so rv/enlace/../privada is otro/privada, not rv/privada.
  const rv = path.join(programa.entorno.variables.HOME, 'rv');
  for (const carpeta of ['privada', 'otro/sub', 'otro/privada']) fs.mkdirSync(path.join(rv, carpeta), { recursive: true });
  fs.symlinkSync(path.join(rv, 'otro', 'sub'), path.join(rv, 'enlace'));
  fs.symlinkSync(path.join(rv, 'nada'), path.join(rv, 'colgado'));
  const pedida = `${rv}/enlace/../privada`;
  // The system's realpath(3): Node's own realpathSync folds ".." as text first.
  assert.equal(fs.realpathSync.native(pedida), path.join(fs.realpathSync.native(rv), 'otro', 'privada'));
  assert.deepEqual(await invocar(main, 'plugin:opener|reveal_item_in_dir', { path: pedida }), { valor: null });
  const linea = `ShowItems ${require('node:url').pathToFileURL(fs.realpathSync.native(pedida)).href}\n`;
  await esperarA(() => archivos.salida().includes(linea), { mensaje: () => `"${linea}" en ${archivos.salida()}` });
  assert.ok(!archivos.salida().includes(`ShowItems ${require('node:url').pathToFileURL(path.join(fs.realpathSync(rv), 'privada')).href}\n`));
  const colgado = path.join(rv, 'colgado');
  assert.deepEqual(await invocar(main, 'plugin:opener|reveal_item_in_dir', { path: colgado }),
    { error: `cannot reveal ${colgado}: it does not exist` });
});

// The pointer is driven through XTest, as a user's hand would; the page's
// own listeners tell when the engine has seen a press or a click.
test('window: start_dragging mueve la ventana solo mientras el botón principal está apretado', async () => {
  const antes = await geometriaX(ventanaX.id);
  const punto = (dx, dy) => [String(antes.x + dx), String(antes.y + dy)];
  await main.evaluate(() => {
    window.__clics = 0;
    window.__apretado = false;
    document.addEventListener('mousedown', () => { window.__apretado = true; }, true);
    document.addEventListener('click', (e) => { window.__clics += 1; e.preventDefault(); e.stopPropagation(); }, true);
  });
  // No button held: refused, and the window neither follows the pointer nor takes the next click.
  await x('xdotool', 'mousemove', ...punto(40, antes.height - 40));
  assert.deepEqual(await invocar(main, 'plugin:window|start_dragging'),
    { error: 'start_dragging needs the primary mouse button held down' });
  await x('xdotool', 'mousemove', ...punto(120, antes.height - 80));
  await x('xdotool', 'click', '1');
  await main.waitForFunction(() => window.__clics === 1, { timeout: 15_000 });
  assert.deepEqual(await geometriaX(ventanaX.id), antes);

  // Held down on the page: the window manager moves the window with the pointer.
  await main.evaluate(() => { window.__apretado = false; });
  await x('xdotool', 'mousemove', ...punto(40, antes.height - 40));
  await x('xdotool', 'mousedown', '1');
  try {
    await main.waitForFunction(() => window.__apretado, { timeout: 15_000 });
    assert.deepEqual(await invocar(main, 'plugin:window|start_dragging'), { valor: null });
    for (const paso of [20, 40, 60, 80]) await x('xdotool', 'mousemove', ...punto(40 + paso, antes.height - 40 + paso / 2));
    await esperarA(async () => {
      const g = await geometriaX(ventanaX.id);
      return g.x !== antes.x || g.y !== antes.y;
    }, { mensaje: 'la ventana movida por el gestor de ventanas' });
  } finally {
    await x('xdotool', 'mouseup', '1');
  }
  await sigueEnPie();
});

test('las otras ventanas siguen sin poder llamar a los módulos', async () => {
  const tts = await paginaLista(programa, URL_TTS);
  const claves = ['plugin:window|inner_size', 'plugin:event|emit', 'plugin:path|join', 'plugin:webview|get_all_webviews',
    'plugin:app|shell_version', 'plugin:event|listen'];
  assert.deepEqual(await invocarVarias(tts, claves.map((c) => [c, {}])), claves.map((c) => ({ error: TEXTO_ACL(c) })));
  // The page API is there all the same, with the same modules.
  const modulos = await tts.evaluate(() => Object.keys(window.__TOLVENAR__).sort());
  assert.ok(['app', 'event', 'path', 'webview', 'window'].every((m) => modulos.includes(m)), modulos.join());
});

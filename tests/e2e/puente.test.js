'use strict';
// The command bridge of the real program in the real engine: which page,
// frame and window may call, what a refused call says, and that nothing a
// page can send crashes the program or gets through. One run of the program
// serves the whole file; the tests run in order and leave the main page as
// they found it.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');

const { iniciarPrograma } = require('./lib/programa');
const {
  TEXTO_ACL, TEXTO_NO_ENCONTRADO, invocar, invocarVarias, pedirCrudo, crearMarco, espiarPuente,
  paginaLista, sigueEnPie: sigueEnPiePrograma,
} = require('./puente/llamadas');

const URL_MAIN = 'http://localhost:3211/login.html';
const URL_TTS = 'http://localhost:3211/tts-motor.html';
const URL_SONIDOS = 'http://localhost:3210/widgets/sonidos.html';
const VERSION = '0.1.70';
const PROGRESO_INICIAL = { recibido: 0, total: null, terminado: false, intento: 0 };
const UN_MEGA = 1 << 20;

let programa;
let main;

before(async () => {
  programa = await iniciarPrograma();
  main = await paginaLista(programa, URL_MAIN);
});

after(async () => {
  await programa?.detener();
});

// The program still runs, the main page still answers, and nothing on its
// standard error says that a part of it died.
const sigueEnPie = () => sigueEnPiePrograma(programa, main);

const rechazos_acl = (claves) => claves.map((clave) => ({ error: TEXTO_ACL(clave) }));

test('desde main responden los comandos concedidos que sirven el shell y el programa', async () => {
  const casos = [
    ['plugin:app|version', { valor: VERSION }],
    ['plugin:app|name', { valor: 'Tolvenar' }],
    ['plugin:app|identifier', { valor: 'dev.kovaltis.tolvenar' }],
    ['progreso_descarga', { valor: PROGRESO_INICIAL }],
    ['estado_actualizacion', { valor: null }],
  ];
  assert.deepEqual(await invocarVarias(main, casos.map(([clave]) => [clave])), casos.map(([, esperado]) => esperado));

  // The page API's own helpers reach the same commands.
  const ayudas = await main.evaluate(async () => {
    const { app } = window.__TOLVENAR__;
    return [await app.getName(), await app.getVersion(), await app.getIdentifier()];
  });
  assert.deepEqual(ayudas, ['Tolvenar', VERSION, 'dev.kovaltis.tolvenar']);

  // The two update commands answered by a task pass the check and reach the
  // program's handler: whatever they answer, it is neither refusal.
  for (const clave of ['descargar_actualizacion', 'aplicar_actualizacion_descargada']) {
    const respuesta = await invocar(main, clave);
    assert.notEqual(respuesta.error, TEXTO_ACL(clave), clave);
    assert.notEqual(respuesta.error, TEXTO_NO_ENCONTRADO(clave), clave);
  }
});

test('desde main las claves concedidas de los módulos las sirve el shell: ninguna responde "not found"', async () => {
  const modulos = {
    app: 'bundle_type identifier name register_listener remove_listener shell_version supports_multiple_windows version',
    event: 'emit emit_to listen unlisten',
    image: 'from_bytes from_path new rgba size',
    menu: 'append create_default get insert is_checked is_enabled items new popup prepend remove remove_at ' +
      'set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu ' +
      'set_as_windows_menu_for_nsapp set_checked set_enabled set_icon set_text text',
    path: 'basename dirname extname is_absolute join normalize resolve resolve_directory',
    resources: 'close',
    tray: 'get_by_id new remove_by_id set_icon set_icon_as_template set_icon_with_as_template set_menu ' +
      'set_show_menu_on_left_click set_temp_dir_path set_title set_tooltip set_visible',
    webview: 'get_all_webviews webview_position webview_size',
    window: 'activity_name available_monitors current_monitor cursor_position get_all_windows inner_position ' +
      'inner_size is_always_on_top is_closable is_decorated is_enabled is_focused is_fullscreen is_maximizable ' +
      'is_maximized is_minimizable is_minimized is_resizable is_visible monitor_from_point outer_position ' +
      'outer_size primary_monitor scale_factor scene_identifier theme title',
    opener: 'open_path open_url reveal_item_in_dir',
    updater: 'check download',
  };
  // Left out, as they act on the window or the program even without
  // arguments; their own tests call them: window close, minimize,
  // toggle_maximize, internal_toggle_maximize, start_dragging, webview
  // internal_toggle_devtools, dialog open (a modal dialog), updater install
  // and download_and_install.
  const claves = Object.entries(modulos).flatMap(([m, cs]) => cs.split(' ').map((c) => `plugin:${m}|${c}`));
  assert.equal(claves.length, 95);
  const respuestas = await invocarVarias(main, claves.map((c) => [c]));
  claves.forEach((c, i) => assert.notEqual(respuestas[i].error, TEXTO_NO_ENCONTRADO(c), c));
});

test('desde main una clave no concedida se rechaza nombrando la clave tal como se envió', async () => {
  const claves = [
    // Commands of the facilities and core modules that the grants leave out.
    'plugin:shell|open', 'plugin:shell|execute', 'plugin:log|log', 'plugin:dialog|message', 'plugin:dialog|confirm',
    'plugin:dialog|save', 'plugin:dialog|ask', 'plugin:window|set_title', 'plugin:window|maximize',
    'plugin:window|hide', 'plugin:webview|print', 'plugin:app|app_hide',
    // Bare names that are not the program's four.
    'estado_actualizacio', 'Estado_actualizacion', 'progreso_descarga ', 'descargar', 'version',
    // Near misses of granted keys: no case folding, no trimming, no decoding.
    'plugin:window|Close', 'plugin:window|close ', ' plugin:window|minimize', 'PLUGIN:app|version',
    'plugin:APP|version', 'plugin:app||version', 'plugin:app|version|', 'plugin:app|version/x', 'plugin:app',
    'plugin:', 'plugin:|', 'plugin:app%7Cversion', 'plugin%3Aapp%7Cversion',
    // Empty, odd characters, unicode and percent signs.
    '', ' ', '\t', '\n', 'plugin:app|version\r\nTolvenar-Ventana: main',
    'plugin:app|versión', 'plugin:app|versio\u0301n', '\u{1F642}', '\uFEFFplugin:app|version', '100%', '%41', '%',
    '%ZZ', '%E9%FF', '?', '#', 'a?b#c', '/', '\\', '..%2F', 'plugin:opener|open_url?url=https://example.com/',
  ];
  assert.deepEqual(await invocarVarias(main, claves.map((c) => [c])), rechazos_acl(claves));
  // The close variants above did nothing: the program and its window are still there.
  await sigueEnPie();
});

test('las claves que el motor no lleva tal cual tampoco pasan', async () => {
  const espia = await espiarPuente(main);
  try {
    // The engine folds a path of "." or ".." into "/" before the shell sees
    // it, so the text cannot name these two keys; the call is refused all the same.
    for (const clave of ['.', '..']) {
      const { error } = await invocar(main, clave);
      assert.match(error, /^Command \.{0,2} not allowed by ACL$/, clave);
    }
    // A NUL makes the bridge address invalid: the engine refuses to send it
    // and the page API rejects the call with the engine's error.
    for (const clave of ['plugin:app|version\u0000', '\u0000']) {
      const { error } = await invocar(main, clave);
      assert.match(error, /Invalid URL/, JSON.stringify(clave));
    }
    await invocar(main, 'plugin:app|version');
    await espia.esperar((l) => l.clave === 'plugin:app|version');
    assert.deepEqual(espia.llamadas().filter((l) => l.clave.includes('\u0000')), [], 'nada con NUL llegó al puente');
  } finally {
    await espia.cerrar();
  }
});

test('desde tts-motor y sonidos-motor toda llamada se rechaza, también los comandos del programa', async () => {
  const claves = [
    'plugin:app|version', 'plugin:app|name', 'plugin:app|identifier', 'progreso_descarga', 'estado_actualizacion',
    'descargar_actualizacion', 'aplicar_actualizacion_descargada', 'plugin:window|minimize',
    'plugin:window|toggle_maximize', 'plugin:window|start_dragging', 'plugin:opener|open_path',
    // Granted in main but not served: the check answers before the lookup.
    'plugin:window|theme',
    // Served and with a visible effect if it ran: the window would go away.
    'plugin:window|close',
  ];
  for (const url of [URL_TTS, URL_SONIDOS]) {
    const pagina = await paginaLista(programa, url);
    assert.deepEqual(await invocarVarias(pagina, claves.map((c) => [c])), rechazos_acl(claves), url);
    assert.deepEqual(await invocar(pagina, 'plugin:opener|open_url', { url: 'https://example.com/' }),
      { error: TEXTO_ACL('plugin:opener|open_url') }, url);
  }
  const paginas = programa.navegador.targets().filter((t) => t.type() === 'page').map((t) => t.url());
  assert.ok(paginas.includes(URL_TTS) && paginas.includes(URL_SONIDOS), `las ventanas siguen: ${paginas}`);
});

test('los marcos dentro de main se juzgan por su propio origen', async () => {
  const casos = [
    { nombre: 'otro origen (3210)', atributos: { src: URL_SONIDOS }, permitido: false },
    { nombre: 'data:', atributos: { src: 'data:text/html,<p>dato</p>' }, permitido: false },
    { nombre: 'srcdoc aislado', atributos: { srcdoc: '<p>aislado</p>', sandbox: 'allow-scripts' }, permitido: false },
    // Same origin as the main page and in the window `main`: the grants
    // accept the label and the address, as they do for the page itself.
    { nombre: 'mismo origen', atributos: { src: URL_TTS }, permitido: true },
    { nombre: 'srcdoc', atributos: { srcdoc: '<p>propio</p>' }, permitido: true },
  ];
  for (const caso of casos) {
    const { marco, quitar } = await crearMarco(main, caso.atributos);
    try {
      const respuestas = await invocarVarias(marco, [['plugin:app|version'], ['progreso_descarga']]);
      const esperadas = caso.permitido ? [{ valor: VERSION }, { valor: PROGRESO_INICIAL }]
        : rechazos_acl(['plugin:app|version', 'progreso_descarga']);
      assert.deepEqual(respuestas, esperadas, caso.nombre);
    } finally {
      await quitar();
    }
  }
});

test('una página no puede falsificar su ventana ni su origen', async () => {
  const SELLO = '0123456789abcdef0123456789abcdef';
  const tts = await paginaLista(programa, URL_TTS);
  const falsas = [
    { 'Tolvenar-Ventana': 'main' },
    { 'Tolvenar-Ventana': 'main', 'Tolvenar-Sello': SELLO },
    { 'tolvenar-ventana': 'main', 'tolvenar-sello': SELLO },
    { 'Tolvenar-Ventana': 'main', 'Tolvenar-Href': encodeURIComponent(URL_MAIN) },
  ];
  for (const cabeceras of falsas) {
    const { sobre } = await pedirCrudo(tts, { clave: 'plugin:app|version', cabeceras });
    assert.deepEqual(sobre, { ok: false, error: TEXTO_ACL('plugin:app|version') }, JSON.stringify(cabeceras));
  }

  // From main, a page-set label or seal is overwritten, and an address of
  // another origin is ignored: the call is judged by what it really is.
  const propias = [
    { 'Tolvenar-Ventana': 'tts-motor' },
    { 'Tolvenar-Sello': SELLO },
    { 'Tolvenar-Href': encodeURIComponent('https://evil.test/') },
    { 'Tolvenar-Href': encodeURIComponent('http://localhost:3211@evil.test/') },
    { 'Tolvenar-Href': encodeURIComponent('http://localhost:3211/otra/ruta?x=1#y') },
  ];
  for (const propia of propias) {
    // The page API always sends its arguments; a bridge request without them is not its own.
    const cabeceras = { 'Tolvenar-Args': encodeURIComponent('{}'), ...propia };
    const { sobre } = await pedirCrudo(main, { clave: 'plugin:app|version', cabeceras });
    assert.deepEqual(sobre, { ok: true, valor: VERSION }, JSON.stringify(cabeceras));
  }
  // Without the arguments header, even main's own request runs nothing.
  assert.deepEqual((await pedirCrudo(main, { clave: 'plugin:app|version' })).sobre,
    { ok: false, error: TEXTO_ACL('plugin:app|version') });

  // A frame of another origin inside main cannot borrow main's address, not
  // even through a form that two URL parsers might read differently.
  const { marco, quitar } = await crearMarco(main, { src: URL_SONIDOS });
  try {
    const direcciones = [
      URL_MAIN, 'http://localhost:3211/', 'http://localhost:3211\\@localhost:3210/',
      'http://localhost:3211%5C@localhost:3210/', 'http://localhost:3211@localhost:3210/',
      'http://localhost:3211#@localhost:3210/', 'http://localhost:3211?@localhost:3210/',
      'http://a:b@localhost:3210\\@localhost:3211/', 'http:\\\\localhost:3211\\', 'http://localhost:32%0911/',
      'http://localhost:3211\u0000@localhost:3210/', 'http://[::1]@localhost:3210/', 'HTTP://LOCALHOST:3210/',
    ];
    for (const href of direcciones) {
      const respuesta = await pedirCrudo(marco, {
        clave: 'plugin:app|version', cabeceras: { 'Tolvenar-Href': encodeURIComponent(href), 'Tolvenar-Ventana': 'main' },
      });
      assert.deepEqual(respuesta.sobre, { ok: false, error: TEXTO_ACL('plugin:app|version') }, `${href} ${JSON.stringify(respuesta)}`);
    }
  } finally {
    await quitar();
  }
});

test('main mostrando otra dirección no puede llamar, y vuelve a poder en la suya', async () => {
  for (const url of [URL_SONIDOS, 'http://127.0.0.1:3211/login.html', 'http://localhost:3211/login.html?otra#vez']) {
    await main.goto(url, { waitUntil: 'load' });
    await main.waitForFunction(() => window.__TOLVENAR__ !== undefined);
    const permitido = url.startsWith('http://localhost:3211/');
    assert.deepEqual(await invocar(main, 'progreso_descarga'),
      permitido ? { valor: PROGRESO_INICIAL } : { error: TEXTO_ACL('progreso_descarga') }, url);
  }
  await main.goto(URL_MAIN, { waitUntil: 'load' });
  await sigueEnPie();
});

test('una clave con codificación inválida o UTF-8 inválido se rechaza con el texto de la ACL', async () => {
  const casos = [
    { ruta: '%ZZ', texto: TEXTO_ACL('%ZZ') },
    { ruta: '%', texto: TEXTO_ACL('%') },
    // One stray "%" makes the whole path literal: nothing in it is decoded.
    { ruta: 'plugin:app%7Cversion%', texto: TEXTO_ACL('plugin:app%7Cversion%') },
    { ruta: 'plugin:app|version%' },
    { ruta: '%E9%FF' },
    { ruta: '%C0%AF' },
    { ruta: 'plugin:app%7Cversion%FF' },
    { ruta: '%ED%A0%80' },
    { ruta: `plugin:app|version${'%FF'.repeat(64)}` },
  ];
  for (const { ruta, texto } of casos) {
    const { estado, sobre } = await pedirCrudo(main, { ruta });
    assert.equal(estado, 200, ruta);
    assert.equal(sobre?.ok, false, ruta);
    if (texto !== undefined) assert.equal(sobre.error, texto, ruta);
    else assert.match(sobre.error, /^Command [^]* not allowed by ACL$/, ruta);
  }
  await sigueEnPie();
});

test('argumentos rotos, que no son JSON o que no son UTF-8 no hacen caer nada ni dejan pasar nada', async () => {
  const rotos = ['%ZZ%7B', '\xe9\xff', '{"url":"\xe9\xff"}', 'no es json', '[1,2', '%7B%22url%22%3A%22https%3A%2F%2Fa%FF%22',
    'null', '"texto"', '%00'];
  for (const argumentos of rotos) {
    const cabeceras = { 'Tolvenar-Args': argumentos, 'Tolvenar-Href': argumentos };
    // A command that takes no arguments ignores them.
    assert.deepEqual((await pedirCrudo(main, { clave: 'plugin:app|version', cabeceras })).sobre,
      { ok: true, valor: VERSION }, argumentos);
    assert.deepEqual((await pedirCrudo(main, { clave: 'progreso_descarga', cabeceras })).sobre,
      { ok: true, valor: PROGRESO_INICIAL }, argumentos);
    // A refused key stays refused whatever it carries.
    for (const clave of ['plugin:shell|open', 'plugin:log|log', 'nada']) {
      assert.deepEqual((await pedirCrudo(main, { clave, cabeceras })).sobre, { ok: false, error: TEXTO_ACL(clave) },
        `${clave} ${argumentos}`);
    }
    // The opener finds no address it may open in them, and tries none.
    const { sobre } = await pedirCrudo(main, { clave: 'plugin:opener|open_url', cabeceras });
    assert.equal(sobre?.ok, false, argumentos);
    assert.match(sobre.error, /^(invalid args (`url` )?for command plugin:opener\|open_url: |Not allowed to open url )/, argumentos);
  }
  await sigueEnPie();
});

test('un mega de argumentos o de clave se contesta como cualquier otra llamada', async () => {
  const grande = { relleno: 'a'.repeat(UN_MEGA), acentos: 'á'.repeat(1000) };
  const clave_grande = `plugin:app|version${'x'.repeat(UN_MEGA)}`;
  const respuestas = await invocarVarias(main, [
    ['plugin:app|version', grande], ['plugin:log|log', grande], ['plugin:shell|open', grande], [clave_grande],
  ]);
  assert.deepEqual(respuestas[0], { valor: VERSION });
  assert.deepEqual(respuestas.slice(1, 3), rechazos_acl(['plugin:log|log', 'plugin:shell|open']));
  assert.equal(respuestas[3].error, TEXTO_ACL(clave_grande), 'el rechazo nombra la clave entera');
  await sigueEnPie();
});

test('doscientas llamadas a la vez se contestan todas, cada una con lo suyo', async () => {
  const llamadas = Array.from({ length: 200 }, (_, i) => {
    switch (i % 4) {
      case 0: return [`plugin:app|version`, { i }];
      case 1: return [`no_concedida_${i}`, { i }];
      case 2: return ['progreso_descarga', { i }];
      default: return [`plugin:path|basename`, { path: `/a/${i}.txt`, ext: '.txt' }];
    }
  });
  const esperadas = llamadas.map(([clave], i) => {
    switch (i % 4) {
      case 0: return { valor: VERSION };
      case 1: return { error: TEXTO_ACL(clave) };
      case 2: return { valor: PROGRESO_INICIAL };
      default: return { valor: String(i) };
    }
  });
  assert.deepEqual(await invocarVarias(main, llamadas), esperadas);
});

test('llamadas en curso mientras la página se va no tiran el programa, que contesta después', async () => {
  for (let vuelta = 0; vuelta < 3; vuelta += 1) {
    const navegacion = main.waitForNavigation({ waitUntil: 'load' });
    await main.evaluate((vuelta) => {
      const api = window.__TOLVENAR__;
      for (let i = 0; i < 60; i += 1) {
        for (const clave of ['descargar_actualizacion', 'aplicar_actualizacion_descargada', 'plugin:app|version',
          'estado_actualizacion', 'plugin:shell|open']) {
          api.invoke(clave, { i }).catch(() => {});
        }
      }
      // Away in the middle of the calls, some answered, some not yet.
      setTimeout(() => {
        if (vuelta === 0) location.reload();
        else location.href = `/login.html?vuelta=${vuelta}`;
      }, 0);
    }, vuelta);
    await navegacion;
    await main.waitForFunction(() => window.__TOLVENAR__ !== undefined);
  }
  await main.goto(URL_MAIN, { waitUntil: 'load' });
  await sigueEnPie();
  assert.deepEqual(await invocar(main, 'estado_actualizacion'), { valor: null });
});

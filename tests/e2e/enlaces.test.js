'use strict';
// Links, the opener, the page's alert and confirm boxes, the file dialog and
// the window controls of the main page, in the real program on a real X
// display. A stand-in `xdg-open` first on the program's PATH records what the
// desktop was asked to open, so nothing real is ever opened.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFile } = require('node:child_process');
const fs = require('node:fs');
const fsp = require('node:fs/promises');
const os = require('node:os');
const path = require('node:path');
const { promisify } = require('node:util');

const { iniciarPrograma } = require('./lib/programa');
const { TEXTO_ACL, SENALES_DE_CAIDA, invocar, invocarVarias, espiarPuente, paginaLista } = require('./puente/llamadas');

const ejecutar = promisify(execFile);
const URL_MAIN = 'http://localhost:3211/login.html';
const VERSION = '0.1.70';
const ENLACES = ['http://example.com/web', 'https://example.com/segura?a=1', 'mailto:alguien@example.com', 'tel:+5491100000000'];

let carpeta;
let registro;
let programa;
let main;
let espia;

before(async () => {
  carpeta = await fsp.mkdtemp(path.join(os.tmpdir(), 'tolvenar-enlaces-'));
  registro = path.join(carpeta, 'abiertos.txt');
  const falso = path.join(carpeta, 'bin', 'xdg-open');
  await fsp.mkdir(path.dirname(falso));
  // One line per call, its arguments joined: a call with more than the
  // address shows up as a line that matches nothing.
  await fsp.writeFile(falso, `#!/bin/sh\nprintf '%s\\n' "$*" >> '${registro}'\n`, { mode: 0o755 });
  programa = await iniciarPrograma({
    pantalla: 'x11',
    variables: { PATH: `${path.dirname(falso)}:${process.env.PATH}` },
  });
  main = await paginaLista(programa, URL_MAIN);
  // The windows are built one after the other: the tests that count pages
  // need the two engine windows there first.
  await programa.buscarPagina('localhost:3211/tts-motor.html');
  await programa.buscarPagina('localhost:3210/widgets/sonidos.html');
  espia = await espiarPuente(main);
});

after(async () => {
  await espia?.cerrar();
  await programa?.detener();
  if (carpeta) await fsp.rm(carpeta, { recursive: true, force: true });
});

// Only the lines the stand-in has finished: a read may land between a
// write's address and its newline.
const abiertos = () => {
  if (!fs.existsSync(registro)) return [];
  const lineas = fs.readFileSync(registro, 'utf8').split('\n');
  lineas.pop();
  return lineas.filter((l) => l !== '');
};

async function esperarAbiertos(cuantos, esperaMs = 15_000) {
  const limite = Date.now() + esperaMs;
  while (abiertos().length < cuantos) {
    if (Date.now() > limite) throw new Error(`El escritorio recibió ${JSON.stringify(abiertos())}, no ${cuantos} direcciones.`);
    await new Promise((resolver) => setTimeout(resolver, 50));
  }
  return abiertos();
}

// Opening is asynchronous on the desktop's side: a refused address would
// have reached the stand-in by the time a later allowed one does.
async function soloSeAbrio(testigos) {
  const antes = abiertos().length;
  for (const url of testigos) assert.deepEqual(await invocar(main, 'plugin:opener|open_url', { url }), { valor: null });
  const lineas = await esperarAbiertos(antes + testigos.length);
  assert.deepEqual(lineas.slice(antes).sort(), [...testigos].sort());
}

async function ponerEnlace(href, atributos = {}) {
  await main.evaluate((href, atributos) => {
    document.getElementById('enlace-prueba')?.remove();
    const enlace = document.createElement('a');
    enlace.id = 'enlace-prueba';
    enlace.href = href;
    enlace.textContent = 'un enlace';
    enlace.style.cssText = 'position:fixed;left:40px;top:120px;font-size:24px;padding:8px;z-index:9';
    for (const [nombre, valor] of Object.entries(atributos)) enlace.setAttribute(nombre, valor);
    document.body.appendChild(enlace);
  }, href, atributos);
}

async function clic(tecla) {
  if (tecla) await main.keyboard.down(tecla);
  try {
    await main.click('#enlace-prueba');
  } finally {
    if (tecla) await main.keyboard.up(tecla);
  }
}

const paginas = () => programa.navegador.targets().filter((t) => t.type() === 'page').map((t) => t.url()).sort();

test('un clic simple en un enlace target=_blank no abre nada', async () => {
  const antes = paginas();
  for (const href of ENLACES) {
    espia.olvidar();
    await ponerEnlace(href, { target: '_blank' });
    await clic(null);
    // The shell facility took the click and asked for its own open command.
    const llamada = await espia.esperar((l) => l.clave === 'plugin:shell|open');
    assert.deepEqual(llamada.argumentos, { path: href });
    assert.deepEqual(llamada.sobre, { ok: false, error: TEXTO_ACL('plugin:shell|open') });
    assert.equal(main.url(), URL_MAIN, href);
  }
  await soloSeAbrio(['https://example.com/testigo-blank']);
  assert.deepEqual(espia.llamadas().filter((l) => l.clave === 'plugin:opener|open_url').map((l) => l.argumentos.url),
    ['https://example.com/testigo-blank'], 'el abridor no tomó ningún clic ya atendido');
  assert.deepEqual(paginas(), antes, 'ninguna ventana nueva');
});

test('ctrl-clic y shift-clic en un enlace sin target _blank lo abre el escritorio', async () => {
  for (const tecla of ['Control', 'Shift']) {
    for (const href of ENLACES) {
      espia.olvidar();
      const antes = abiertos().length;
      await ponerEnlace(href);
      await clic(tecla);
      const llamada = await espia.esperar((l) => l.clave === 'plugin:opener|open_url');
      assert.deepEqual(llamada.argumentos, { url: href });
      assert.deepEqual(llamada.sobre, { ok: true, valor: null });
      assert.deepEqual((await esperarAbiertos(antes + 1)).slice(antes), [href], `${tecla} ${href}`);
      assert.equal(main.url(), URL_MAIN);
      assert.deepEqual(espia.llamadas().filter((l) => l.clave === 'plugin:shell|open'), []);
    }
  }
  // An address of another kind is left to the engine, which opens nothing.
  espia.olvidar();
  await ponerEnlace('file:///etc/passwd');
  await clic('Control');
  await soloSeAbrio(['https://example.com/testigo-clic']);
  assert.deepEqual(espia.llamadas().map((l) => l.clave), ['plugin:opener|open_url']);
});

test('el abridor se niega a lo que su ámbito no permite', async () => {
  const urls = ['file:///etc/passwd', 'javascript:alert(1)', 'data:text/html,hola', 'ftp://example.com/archivo',
    'smb://servidor/carpeta', 'FILE:///etc/passwd'];
  const respuestas = await invocarVarias(main, urls.map((url) => ['plugin:opener|open_url', { url }]));
  assert.deepEqual(respuestas, urls.map((url) => ({ error: `Not allowed to open url ${url}` })));
  const rutas = ['/etc/passwd', carpeta, '.', 'file:///etc/passwd'];
  assert.deepEqual(await invocarVarias(main, rutas.map((p) => ['plugin:opener|open_path', { path: p }])),
    rutas.map((p) => ({ error: `Not allowed to open path ${p}` })));
  // The page API's own helpers send the same calls.
  const ayudas = await main.evaluate(async () => {
    const { opener } = window.__TOLVENAR__;
    return Promise.all([opener.openUrl('file:///etc/passwd'), opener.openPath('/etc/passwd')]
      .map((p) => p.then(() => 'abrió', (e) => e.message)));
  });
  assert.deepEqual(ayudas, ['Not allowed to open url file:///etc/passwd', 'Not allowed to open path /etc/passwd']);
  await soloSeAbrio(['https://example.com/testigo-ambito']);
});

test('alert y confirm no muestran nada y su llamada se rechaza', async () => {
  let dialogos = 0;
  const contar = (dialogo) => {
    dialogos += 1;
    dialogo.dismiss().catch(() => {});
  };
  main.on('dialog', contar);
  try {
    espia.olvidar();
    const devuelto = await main.evaluate(() => [window.alert('hola'), window.confirm('¿seguro?'), window.alert()]);
    assert.deepEqual(devuelto, [null, false, null]);
    const mensaje = await espia.esperar((l) => l.clave === 'plugin:dialog|message' && l.argumentos.message === 'hola');
    const confirmacion = await espia.esperar((l) => l.clave === 'plugin:dialog|confirm');
    const vacio = await espia.esperar((l) => l.clave === 'plugin:dialog|message' && l.argumentos.message === '');
    assert.deepEqual(mensaje.sobre, { ok: false, error: TEXTO_ACL('plugin:dialog|message') });
    assert.deepEqual(vacio.sobre, { ok: false, error: TEXTO_ACL('plugin:dialog|message') });
    assert.equal(confirmacion.argumentos.message, '¿seguro?');
    assert.deepEqual(confirmacion.sobre, { ok: false, error: TEXTO_ACL('plugin:dialog|confirm') });
    // Answered: had the engine shown a box, its dialog event came before.
    assert.equal(dialogos, 0, 'el motor no mostró ningún cuadro');
  } finally {
    main.off('dialog', contar);
  }
});

test('el abridor analiza la dirección antes de juzgarla y abre su forma canónica', async () => {
  const invalida = (clave, nombre, motivo) => ({ error: `invalid args \`${nombre}\` for command plugin:opener|${clave}: ${motivo}` });
  const casos = [
    [['open_url', { url: '' }], invalida('open_url', 'url', 'not a URL: the URL has no scheme')],
    [['open_url', { url: '/etc/passwd' }], invalida('open_url', 'url', 'not a URL: the URL has no scheme')],
    [['open_url', { url: 'mailto' }], invalida('open_url', 'url', 'not a URL: the URL has no scheme')],
    [['open_url', { url: 'https//example.com' }], invalida('open_url', 'url', 'not a URL: the URL has no scheme')],
    [['open_url', { url: 'https://' }], invalida('open_url', 'url', 'not a URL: the URL has an empty host')],
    [['open_url', { url: 'http://a b' }], invalida('open_url', 'url', 'not a URL: forbidden character in host')],
    [['open_url', { url: 'http://xn--a/' }], invalida('open_url', 'url', 'not a URL: invalid Punycode label in host')],
    [['open_url', { url: 5 }], invalida('open_url', 'url', 'expected a string')],
    [['open_url', { url: ['https://example.com/'] }], invalida('open_url', 'url', 'expected a string')],
    [['open_url', {}], invalida('open_url', 'url', 'missing')],
    [['open_path', { path: 5 }], invalida('open_path', 'path', 'expected a string')],
    [['open_path', {}], invalida('open_path', 'path', 'missing')],
  ];
  assert.deepEqual(await invocarVarias(main, casos.map(([[clave, args]]) => [`plugin:opener|${clave}`, args])),
    casos.map(([, respuesta]) => respuesta));
  // A scheme is a scheme in any case; the desktop gets the address as parsed.
  const antes = abiertos().length;
  const pedidas = [['HTTPS://EXAMPLE.COM/mayusculas', 'https://example.com/mayusculas'],
    ['Https://Example.com/Mixta?A=1', 'https://example.com/Mixta?A=1'], ['MAILTO:Alguien@Example.com', 'mailto:Alguien@Example.com'],
    ['http://example.com/a/../b', 'http://example.com/b']];
  for (const [url] of pedidas) assert.deepEqual(await invocar(main, 'plugin:opener|open_url', { url }), { valor: null }, url);
  const lineas = await esperarAbiertos(antes + pedidas.length);
  assert.deepEqual(lineas.slice(antes).sort(), pedidas.map(([, abierta]) => abierta).sort());
});

// The file dialog is a top-level X window; `windowfocus` needs no window
// manager, and the key then goes to the dialog's focused widget.
async function teclasAlDialogo(titulo, ...teclas) {
  const { stdout } = await ejecutar('xdotool', ['search', '--sync', '--name', titulo], { timeout: 15_000 });
  const ventana = stdout.trim().split('\n')[0];
  await ejecutar('xdotool', ['windowfocus', '--sync', ventana], { timeout: 15_000 });
  for (const tecla of teclas) {
    if (tecla.startsWith('texto:')) await ejecutar('xdotool', ['type', '--delay', '20', tecla.slice(6)], { timeout: 30_000 });
    else await ejecutar('xdotool', ['key', tecla], { timeout: 15_000 });
  }
}

async function sinVentana(titulo) {
  const limite = Date.now() + 15_000;
  for (;;) {
    try {
      await ejecutar('xdotool', ['search', '--name', titulo]);
    } catch {
      return;  // xdotool exits non-zero when nothing matches
    }
    if (Date.now() > limite) throw new Error(`La ventana "${titulo}" sigue abierta.`);
    await new Promise((resolver) => setTimeout(resolver, 100));
  }
}

test('el diálogo de abrir archivo contesta null al cancelarlo y la ruta al elegirla', async () => {
  const elegido = path.join(carpeta, 'elegido.txt');
  await fsp.writeFile(elegido, 'algo');

  const cancelado = invocar(main, 'plugin:dialog|open', { options: { title: 'Tolvenar prueba cancelar' } });
  await teclasAlDialogo('Tolvenar prueba cancelar', 'Escape');
  assert.deepEqual(await cancelado, { valor: null });
  await sinVentana('Tolvenar prueba cancelar');

  const eleccion = main.evaluate((opciones) => window.__TOLVENAR__.dialog.open(opciones),
    { title: 'Tolvenar prueba elegir', defaultPath: carpeta });
  await teclasAlDialogo('Tolvenar prueba elegir', `texto:${elegido}`, 'Return');
  assert.equal(await eleccion, elegido);
  await sinVentana('Tolvenar prueba elegir');
});

test('el diálogo de abrir archivo rechaza en el acto opciones de otro tipo, campo por campo', async () => {
  const invalida = (nombre, motivo) => ({ error: `invalid args \`${nombre}\` for command plugin:dialog|open: ${motivo}` });
  const casos = [
    ['texto', invalida('options', 'expected an object')],
    [['a'], invalida('options', 'expected an object')],
    [5, invalida('options', 'expected an object')],
    [{ title: 5 }, invalida('options.title', 'expected a string')],
    [{ title: 'x'.repeat(5000) }, invalida('options.title', 'longer than 4096 bytes')],
    [{ defaultPath: [] }, invalida('options.defaultPath', 'expected a string')],
    [{ multiple: 'sí' }, invalida('options.multiple', 'expected true or false')],
    [{ directory: 1 }, invalida('options.directory', 'expected true or false')],
    [{ filters: 'txt' }, invalida('options.filters', 'expected an array')],
    [{ filters: Array(65).fill({ extensions: ['txt'] }) }, invalida('options.filters', 'more than 64 filters')],
    [{ filters: [{ extensions: ['txt'] }, 5] }, invalida('options.filters[1]', 'expected an object')],
    [{ filters: [{ name: 7, extensions: ['txt'] }] }, invalida('options.filters[0].name', 'expected a string')],
    [{ filters: [{ name: 'Textos' }] }, invalida('options.filters[0].extensions', 'expected an array of strings')],
    [{ filters: [{ extensions: ['txt', 3] }] }, invalida('options.filters[0].extensions', 'expected strings of at most 64 bytes')],
  ];
  assert.deepEqual(await invocarVarias(main, casos.map(([options]) => ['plugin:dialog|open', { options }])),
    casos.map(([, respuesta]) => respuesta));
});

test('una ventana tiene un solo diálogo de abrir archivo a la vez', async () => {
  const primero = invocar(main, 'plugin:dialog|open', { options: { title: 'Tolvenar prueba uno', filters: [{ name: 'Textos', extensions: ['txt'] }] } });
  await ejecutar('xdotool', ['search', '--sync', '--name', 'Tolvenar prueba uno'], { timeout: 15_000 });
  const rechazo = { error: 'a file dialog is already open in this window; close it first' };
  assert.deepEqual(await invocarVarias(main, Array(5).fill(['plugin:dialog|open', { options: { title: 'Tolvenar prueba dos' } }])),
    Array(5).fill(rechazo));
  await teclasAlDialogo('Tolvenar prueba uno', 'Escape');
  assert.deepEqual(await primero, { valor: null });
  await sinVentana('Tolvenar prueba uno');
  // Closed, it leaves room for the next one.
  const siguiente = invocar(main, 'plugin:dialog|open', { options: { title: 'Tolvenar prueba tres' } });
  await teclasAlDialogo('Tolvenar prueba tres', 'Escape');
  assert.deepEqual(await siguiente, { valor: null });
  await sinVentana('Tolvenar prueba tres');
});

test('un diálogo abierto mientras la página se va se cierra sin tirar el programa', async () => {
  const pendiente = main.evaluate(() => {
    window.__TOLVENAR__.dialog.open({ title: 'Tolvenar prueba huerfano' }).catch(() => {});
  });
  await pendiente;
  const { stdout } = await ejecutar('xdotool', ['search', '--sync', '--name', 'Tolvenar prueba huerfano'], { timeout: 15_000 });
  assert.ok(stdout.trim() !== '');
  await main.goto(`${URL_MAIN}?despues`, { waitUntil: 'load' });
  await main.waitForFunction(() => window.__TOLVENAR__ !== undefined);
  // The answer now has no page to go to.
  await teclasAlDialogo('Tolvenar prueba huerfano', 'Escape');
  await sinVentana('Tolvenar prueba huerfano');
  assert.deepEqual(await invocar(main, 'plugin:app|version'), { valor: VERSION });
  await main.goto(URL_MAIN, { waitUntil: 'load' });
  await main.waitForFunction(() => window.__TOLVENAR__ !== undefined);
  assert.ok(programa.sigueVivo());
  assert.doesNotMatch(programa.errores(), SENALES_DE_CAIDA);
});

test('los controles de la ventana contestan null', async () => {
  const respuestas = await main.evaluate(async () => {
    const ventana = window.__TOLVENAR__.window.getCurrent();
    return [await ventana.toggleMaximize(), await ventana.toggleMaximize(),
      await ventana.startDragging().catch((e) => e.message)];
  });
  // No button is held: a move would take the window until the next click.
  assert.deepEqual(respuestas, [null, null, 'start_dragging needs the primary mouse button held down']);
  assert.deepEqual(await invocarVarias(main, [['plugin:window|toggle_maximize'], ['plugin:window|toggle_maximize']]),
    [{ valor: null }, { valor: null }]);
  // Minimized last: the page is then hidden for the rest of the run.
  assert.deepEqual(await invocar(main, 'plugin:window|minimize'), { valor: null });
  await main.waitForFunction(() => document.visibilityState === 'hidden', { timeout: 10_000 });
  assert.deepEqual(await invocar(main, 'plugin:app|version'), { valor: VERSION });
  assert.ok(programa.sigueVivo());
  assert.doesNotMatch(programa.errores(), SENALES_DE_CAIDA);
});

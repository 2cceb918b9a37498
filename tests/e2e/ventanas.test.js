'use strict';
// A first start on a real X display: the main window as the X server sees
// it, the two engine windows that run their pages unseen, the pages served
// by the companions, the first lines of a new log, and the program's own
// commands answering from the main page.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const { iniciarPrograma, prepararEntorno } = require('./lib/programa');
const { iniciarPantalla, esperarA, ventanasDe, estadoMapa, propiedades } = require('./lib/escritorio');
const { lineasLog, invocar, sinRestantes, urlsDePaginas } = require('./lib/comprobaciones');

const PAGINAS = [
  // etiqueta, the page, the file of the resource folder it serves, the X window's title, document.visibilityState
  { etiqueta: 'main', url: 'http://localhost:3211/login.html', archivo: 'login.html',
    tituloVentana: 'Tolvenar', vista: 'visible' },
  { etiqueta: 'tts-motor', url: 'http://localhost:3211/tts-motor.html', archivo: 'tts-motor.html',
    tituloVentana: 'Tolvenar TTS', vista: 'hidden' },
  { etiqueta: 'sonidos-motor', url: 'http://localhost:3210/widgets/sonidos.html', archivo: 'widgets/sonidos.html',
    tituloVentana: 'Tolvenar Sonidos', vista: 'hidden' },
];
// _MOTIF_WM_HINTS: flags, functions, decorations, input mode, status; flag 2 = the decorations field counts.
const MOTIF_DECORACIONES = 0x2;

let carpetaPrograma;  // the resource folder: where the program lies
let pantalla;
let entorno;
let programa;
let logAntesDeArrancar;
let principal;  // the X window of `main`

before(async () => {
  assert.ok(process.env.TOLVENAR_BIN, 'TOLVENAR_BIN da la ruta del programa');
  carpetaPrograma = path.dirname(fs.realpathSync(process.env.TOLVENAR_BIN));
  pantalla = await iniciarPantalla();
  entorno = await prepararEntorno();
  logAntesDeArrancar = fs.existsSync(entorno.carpetaDatos);
  programa = await iniciarPrograma({ entorno, pantalla: 'x11' });
  await programa.buscarPagina(PAGINAS[0].url);
  principal = await esperarA(async () => {
    const [v] = await ventanasDe(programa.pid, 'Tolvenar');
    return v && await estadoMapa(v.id) === 'IsViewable' ? v : null;
  }, { mensaje: 'la ventana "Tolvenar" del programa, visible' });
});

after(async () => {
  await programa?.detener();
  await entorno?.limpiar();
  await pantalla?.detener();
  sinRestantes();
});

test('main se ve a 1200 × 800, sin decoraciones y con un mínimo de 900 × 600', async () => {
  assert.equal((await ventanasDe(programa.pid, 'Tolvenar')).length, 1, 'una sola ventana "Tolvenar"');
  assert.deepEqual([principal.ancho, principal.alto], [1200, 800]);
  const pagina = await programa.buscarPagina(PAGINAS[0].url);
  // The target takes the address when the navigation starts; measured once
  // the document is the one at that address, not the blank one before it.
  await pagina.waitForFunction((url) => location.href === url && document.readyState === 'complete',
    { timeout: 30_000 }, PAGINAS[0].url);
  assert.deepEqual(await pagina.evaluate(() => [innerWidth, innerHeight, devicePixelRatio]), [1200, 800, 1]);

  const motif = (await propiedades(principal.id, '_MOTIF_WM_HINTS')).match(/= (.*)$/m);
  assert.ok(motif, 'la ventana declara _MOTIF_WM_HINTS');
  const [banderas, , decoraciones] = motif[1].split(',').map((v) => Number(v.trim()));
  assert.ok(banderas & MOTIF_DECORACIONES, motif[1]);
  assert.equal(decoraciones, 0, motif[1]);

  const normales = await propiedades(principal.id, 'WM_NORMAL_HINTS');
  assert.match(normales, /program specified minimum size: 900 by 600/);
});

test('las ventanas de los motores existen en el motor pero no en pantalla', async () => {
  for (const { tituloVentana, url } of PAGINAS.slice(1)) {
    const pagina = await programa.buscarPagina(url);
    assert.equal(await pagina.evaluate(() => document.visibilityState), 'hidden', url);
    const mapeadas = [];
    for (const v of await ventanasDe(programa.pid, tituloVentana)) {
      if (await estadoMapa(v.id) !== 'IsUnMapped') mapeadas.push(v.id);
    }
    assert.deepEqual(mapeadas, [], `ninguna ventana X "${tituloVentana}" a la vista`);
  }
});

test('las tres páginas vienen de los servidores compañeros', async () => {
  assert.deepEqual(await urlsDePaginas(programa.navegador), PAGINAS.map((p) => p.url).sort());
  for (const { url, archivo, vista } of PAGINAS) {
    const pagina = await programa.buscarPagina(url);
    // The companion serves the file of the resource folder: its title is the page's.
    const servido = fs.readFileSync(path.join(carpetaPrograma, archivo), 'utf8').match(/<title>(.*)<\/title>/)[1];
    await pagina.waitForFunction(() => document.readyState === 'complete');
    const leido = await pagina.evaluate(() =>
      ({ href: location.href, titulo: document.title, visibilidad: document.visibilityState }));
    assert.deepEqual(leido, { href: url, titulo: servido, visibilidad: vista });
  }
});

test('en un primer arranque, el log nuevo empieza con las carpetas del programa', () => {
  assert.equal(logAntesDeArrancar, false, 'no había carpeta de datos antes del arranque');
  const [primera, segunda] = lineasLog(entorno);
  const sello = '\\[\\d{4}-\\d{2}-\\d{2}\\]\\[\\d{2}:\\d{2}:\\d{2}\\]\\[INFO\\]\\[app_lib\\] ';
  assert.equal(primera?.match(new RegExp(`^${sello}Recursos en: (.*)$`))?.[1], carpetaPrograma, primera);
  assert.equal(segunda?.match(new RegExp(`^${sello}Datos de usuario en: (.*)$`))?.[1], entorno.carpetaDatos, segunda);
});

test('la página principal lee el estado de la actualización recién arrancado', async () => {
  const pagina = await programa.buscarPagina(PAGINAS[0].url);
  // Compared as text: the answer keeps its keys in this order.
  assert.equal(JSON.stringify(await invocar(pagina, 'progreso_descarga')),
    '{"recibido":0,"total":null,"terminado":false,"intento":0}');
  assert.equal(JSON.stringify(await invocar(pagina, 'estado_actualizacion')), 'null');
});

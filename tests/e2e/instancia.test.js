'use strict';
// One instance per user: a later launch hands over to the running one and
// leaves nothing of its own; many launches at once leave exactly one; an
// instance killed outright does not block the next start.

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const { iniciarPrograma, prepararEntorno, comprobarPuertosLibres, escucha, hijosDe, procesosDeSesion } =
  require('./lib/programa');
const { esperarA } = require('./lib/escritorio');
const { lineasLog, invocar, esperarNadaDe, sinRestantes, urlsDePaginas, vive } = require('./lib/comprobaciones');

const LINEA_DE_ARRANQUE = /\] (Recursos en|Datos de usuario en): |\] Proceso \w+ iniciado /;
const LANZAMIENTOS_SIMULTANEOS = 20;

after(sinRestantes);

// A later launch into the environment of a running one. It is expected to
// end by itself, and the running one holds the fixed ports meanwhile.
const otro_lanzamiento = (entorno, opciones = {}) =>
  iniciarPrograma({ entorno, conectar: false, puertosFijos: [], ...opciones });

// Runs a launch to its end while watching /proc for any child of it.
async function lanzar_y_vigilar(entorno, opciones) {
  const segundo = await otro_lanzamiento(entorno, opciones);
  const hijos = new Set();
  const vigia = setInterval(() => {
    for (const pid of hijosDe(segundo.pid)) hijos.add(pid);
  }, 5);
  try {
    return { segundo, fin: await segundo.esperarFin({ esperaMs: 30_000 }), hijos: [...hijos] };
  } finally {
    clearInterval(vigia);
    await segundo.detener();
  }
}

test('un segundo arranque termina con 0 sin ventana, línea de log ni procesos propios', async () => {
  const primero = await iniciarPrograma();
  try {
    const login = await primero.buscarPagina('localhost:3211/login.html');
    // The three windows are built one after the other: the comparison below
    // needs all of them there first.
    await primero.buscarPagina('localhost:3211/tts-motor.html');
    await primero.buscarPagina('localhost:3210/widgets/sonidos.html');
    const paginasAntes = await urlsDePaginas(primero.navegador);
    const logAntes = lineasLog(primero.entorno);
    assert.ok(logAntes.some((l) => l.includes('] Recursos en: ')), 'el primero ya escribió su arranque');

    const carpeta = path.join(primero.entorno.raiz, 'otra carpeta');
    fs.mkdirSync(carpeta);
    const { segundo, fin, hijos } = await lanzar_y_vigilar(primero.entorno,
      { cwd: carpeta, argumentos: ['--abrir', 'un archivo.txt', ''] });

    assert.deepEqual(fin, { codigo: 0, senal: null });
    assert.deepEqual(hijos, [], 'el segundo no inicia ningún proceso');
    assert.deepEqual(procesosDeSesion(segundo.pid), [], 'nada del segundo sigue vivo');
    // The logger writes every record to standard output as well: an empty
    // output means the second wrote no log line and the engine never started.
    assert.equal(segundo.salida(), '');
    assert.equal(segundo.errores(), '');
    const logDespues = lineasLog(primero.entorno);
    assert.deepEqual(logDespues.slice(0, logAntes.length), logAntes, 'el log solo crece');
    assert.deepEqual(logDespues.slice(logAntes.length).filter((l) => LINEA_DE_ARRANQUE.test(l)), []);

    // The running instance goes on as before: same pages, its API answers.
    assert.ok(primero.sigueVivo());
    assert.deepEqual(await urlsDePaginas(primero.navegador), paginasAntes);
    assert.equal((await invocar(login, 'progreso_descarga')).intento, 0);
  } finally {
    await primero.detener();
  }
});

test(`${LANZAMIENTOS_SIMULTANEOS} arranques a la vez dejan exactamente una instancia`, async () => {
  await comprobarPuertosLibres();
  const entorno = await prepararEntorno();
  const programas = [];
  try {
    programas.push(...await Promise.all(
      Array.from({ length: LANZAMIENTOS_SIMULTANEOS }, () => otro_lanzamiento(entorno))));
    const terminados = () => programas.filter((p) => !p.sigueVivo());
    await esperarA(() => terminados().length >= LANZAMIENTOS_SIMULTANEOS - 1, {
      esperaMs: 60_000, mensaje: () => `terminaron ${terminados().length} de ${LANZAMIENTOS_SIMULTANEOS}`,
    });

    const vivos = programas.filter((p) => p.sigueVivo());
    assert.equal(vivos.length, 1, 'queda uno corriendo');
    for (const p of terminados()) {
      assert.deepEqual(await p.terminado, { codigo: 0, senal: null }, `pid ${p.pid}`);
      assert.deepEqual(procesosDeSesion(p.pid), [], `nada del pid ${p.pid} sigue vivo`);
    }
    // The one left is a full instance: its companions come up and it wrote
    // the only start of the log.
    await esperarA(async () => await escucha(3210) && await escucha(3211),
      { esperaMs: 60_000, mensaje: 'los compañeros del que quedó escuchando en 3210 y 3211' });
    assert.equal(lineasLog(entorno).filter((l) => l.includes('] Recursos en: ')).length, 1);
    assert.ok(vivos[0].sigueVivo());
  } finally {
    await Promise.all(programas.map((p) => p.detener()));
    await entorno.limpiar();
  }
});

test('una instancia matada con SIGKILL no impide el próximo arranque', async () => {
  const entorno = await prepararEntorno();
  try {
    const primero = await iniciarPrograma({ entorno });
    let companeros;
    try {
      await primero.buscarPagina('localhost:3211/login.html');
      companeros = procesosDeSesion(primero.pid).filter((pid) => pid !== primero.pid);
    } finally {
      // SIGKILL to the program and to everything in its session, the
      // companions included: nothing gets to clean up after itself.
      await primero.detener();
    }
    assert.equal((await primero.terminado).senal, 'SIGKILL');
    assert.deepEqual(companeros.filter(vive), []);
    const quedaron = fs.readdirSync(entorno.variables.XDG_RUNTIME_DIR)
      .filter((n) => fs.statSync(path.join(entorno.variables.XDG_RUNTIME_DIR, n)).isSocket());
    assert.notDeepEqual(quedaron, [], 'el socket de la instancia muerta quedó en la carpeta');

    const nuevo = await iniciarPrograma({ entorno });
    try {
      const login = await nuevo.buscarPagina('localhost:3211/login.html');
      assert.deepEqual(await invocar(login, 'estado_actualizacion'), null);
      assert.equal(lineasLog(entorno).filter((l) => l.includes('] Recursos en: ')).length, 2);
      // The new one holds the guard for real: a launch after it hands over.
      const { fin } = await lanzar_y_vigilar(entorno);
      assert.deepEqual(fin, { codigo: 0, senal: null });
      assert.ok(nuevo.sigueVivo());
    } finally {
      await nuevo.detener();
    }
    await esperarNadaDe(nuevo);
  } finally {
    await entorno.limpiar();
  }
});

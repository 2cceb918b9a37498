'use strict';
// The processes under the program: every way of stopping it leaves none of
// the helpers its companions started (in their group, holding their pipes,
// in a session of their own), the stop signals run the orderly stop, a closed
// standard output does not end it, and the companions see the environment it
// started with.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { copiarPrograma, iniciarPrograma, prepararEntorno } = require('./lib/programa');
const { iniciarPantalla, iniciarBandeja, abrirMenuBandeja, esperarA, estadoMapa, x } = require('./lib/escritorio');
const { COMPANEROS, invocar, lineasLog, pidsCompaneros, vive, esperarNadaDe, sinRestantes } = require('./lib/comprobaciones');

const URL_LOGIN = 'http://localhost:3211/login.html';
// Bounds a hang, not a speed: the longest stop is about 22 s of probes,
// two 5 s waits and the forced kills.
const ESPERA_SALIDA_MS = 60_000;
const SCRIPTS = Object.freeze({ main: 'main.js', cuentas: 'servidorCuentas.js', nube: 'sincronizadorNube.js' });
const TIPOS_AYUDANTE = Object.freeze(['simple', 'heredado', 'sesion']);

// Before each real companion runs: three helpers that never end by
// themselves, and a record of their pids and of the environment the
// companion got, in the data folder.
const ENVOLTURA = `'use strict';
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const dormir = ['-e', 'setInterval(() => {}, 1 << 30)'];
const ayudantes = {
  simple: spawn(process.execPath, dormir, { stdio: 'ignore' }),
  heredado: spawn(process.execPath, dormir, { stdio: 'inherit' }),
  sesion: spawn(process.execPath, dormir, { stdio: 'ignore', detached: true }),
};
const pids = {};
for (const [tipo, a] of Object.entries(ayudantes)) { pids[tipo] = a.pid; a.unref(); }
const registro = path.join(process.env.TOLVENAR_DATOS, 'ayudantes-' + path.basename(__filename) + '.json');
fs.writeFileSync(registro + '.tmp', JSON.stringify({ pids, entorno: process.env }));
fs.renameSync(registro + '.tmp', registro);
require('./real-' + path.basename(__filename));
`;

let carpeta;

// A copy of the program beside the real companions, each wrapped.
function carpetaConAyudantes() {
  const { original, carpeta: destino } = copiarPrograma('tolvenar-ayudantes-');
  for (const archivo of ['servidorLocal.js', 'login.html', 'tts-motor.html'])
    fs.copyFileSync(path.join(original, archivo), path.join(destino, archivo));
  fs.cpSync(path.join(original, 'widgets'), path.join(destino, 'widgets'), { recursive: true });
  for (const script of Object.values(SCRIPTS)) {
    fs.copyFileSync(path.join(original, script), path.join(destino, `real-${script}`));
    fs.writeFileSync(path.join(destino, script), ENVOLTURA);
  }
  return destino;
}

before(() => {
  carpeta = carpetaConAyudantes();
});

after(() => {
  if (carpeta) fs.rmSync(carpeta, { recursive: true, force: true });
  sinRestantes();
});

async function ayudantesDe(entorno) {
  const registros = {};
  for (const [nombre, script] of Object.entries(SCRIPTS)) {
    const archivo = path.join(entorno.carpetaDatos, `ayudantes-${script}.json`);
    registros[nombre] = await esperarA(() => (fs.existsSync(archivo) ? JSON.parse(fs.readFileSync(archivo, 'utf8')) : null),
      { mensaje: `los ayudantes de ${nombre}` });
  }
  return registros;
}

/** Starts the copy and waits for its page, its companions and their helpers. */
async function arrancar(opciones = {}) {
  const entorno = await prepararEntorno();
  const programa = await iniciarPrograma({ binario: path.join(carpeta, 'tolvenar'), entorno, ...opciones });
  try {
    const pagina = opciones.conectar === false ? null : await programa.buscarPagina(URL_LOGIN);
    const companeros = await pidsCompaneros(programa);
    const ayudantes = await ayudantesDe(entorno);
    for (const registro of Object.values(ayudantes))
      for (const tipo of TIPOS_AYUDANTE) assert.ok(vive(registro.pids[tipo]), `el ayudante ${tipo} arrancó`);
    return { entorno, programa, pagina, companeros, ayudantes };
  } catch (error) {
    await programa.detener();
    await entorno.limpiar();
    throw error;
  }
}

async function terminar(corrida) {
  await corrida.programa.detener();
  // The harness sweeps the program's session only; a helper of another
  // session that survived a failed check must not outlive the test.
  for (const registro of Object.values(corrida.ayudantes ?? {}))
    for (const pid of Object.values(registro.pids)) try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
  await corrida.entorno.limpiar();
}

function pidsDeAyudantes(ayudantes, tipos = TIPOS_AYUDANTE) {
  return Object.values(ayudantes).flatMap((r) => tipos.map((t) => r.pids[t]));
}

async function sale_con_cero_sin_restos(corrida) {
  assert.deepEqual(await corrida.programa.esperarFin({ esperaMs: ESPERA_SALIDA_MS }), { codigo: 0, senal: null });
  await esperarNadaDe(corrida.programa, {
    pids: [...Object.values(corrida.companeros), ...pidsDeAyudantes(corrida.ayudantes)],
  });
}

const SENALES = ['SIGTERM', 'SIGINT', 'SIGHUP'];

// Whether the signal waits, undelivered, for the process (its ShdPnd mask).
function senalPendiente(pid, senal) {
  const estado = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const mascara = BigInt('0x' + estado.match(/^ShdPnd:\s*([0-9a-f]+)/m)[1]);
  return (mascara & (1n << BigInt(os.constants.signals[senal] - 1))) !== 0n;
}

for (const senal of SENALES) {
  test(`${senal} corre la parada ordenada: sale con 0 y no queda ningún compañero ni ayudante`, async () => {
    const corrida = await arrancar();
    try {
      process.kill(corrida.programa.pid, senal);
      await sale_con_cero_sin_restos(corrida);
      assert.match(corrida.programa.salida(), /\[main\] Apagando/, 'main recibió la línea de apagado');
      const log = lineasLog(corrida.entorno).join('\n');
      for (const nombre of COMPANEROS) assert.match(log, new RegExp(`Proceso ${nombre} \\(pid \\d+\\) terminó: Tolvenar se está cerrando`));
    } finally {
      await terminar(corrida);
    }
  });
}

test('cerrar la ventana main desde su página no deja ningún ayudante', async () => {
  const corrida = await arrancar();
  try {
    // Not awaited in the page: the answer may never come once the program exits.
    await corrida.pagina.waitForFunction(() => window.__TOLVENAR__ !== undefined);
    await corrida.pagina.evaluate(() => { window.__TOLVENAR__.invoke('plugin:window|close').catch(() => {}); });
    await sale_con_cero_sin_restos(corrida);
  } finally {
    await terminar(corrida);
  }
});

test('una segunda señal durante la parada la fuerza', async () => {
  const corrida = await arrancar();
  const { programa, companeros } = corrida;
  try {
    // A stopped `main` keeps its port open, so the first stop keeps probing.
    process.kill(companeros.main, 'SIGSTOP');
    try {
      process.kill(programa.pid, 'SIGTERM');
      // Two signals of one kind that are both pending count as one: the
      // second is sent once the first has been taken.
      await esperarA(() => !senalPendiente(programa.pid, 'SIGTERM'), { mensaje: 'la primera señal entregada' });
      assert.ok(programa.sigueVivo(), 'la primera señal espera a los compañeros');
      process.kill(programa.pid, 'SIGTERM');
      const fin = await programa.esperarFin({ esperaMs: ESPERA_SALIDA_MS });
      assert.deepEqual(fin, { codigo: 128 + os.constants.signals.SIGTERM, senal: null });
    } finally {
      try { process.kill(companeros.main, 'SIGCONT'); } catch { /* gone */ }
    }
  } finally {
    await terminar(corrida);
  }
});

test('si el programa muere por SIGKILL, los ayudantes del grupo de cada compañero se van con él', async (t) => {
  const corrida = await arrancar();
  try {
    process.kill(corrida.programa.pid, 'SIGKILL');
    await corrida.programa.terminado;
    // Only the companions are left to act: each sees its standard input end
    // and ends its own group. A helper in a session of its own is beyond it.
    await esperarNadaDe(corrida.programa, {
      pids: [...Object.values(corrida.companeros), ...pidsDeAyudantes(corrida.ayudantes, ['simple', 'heredado'])],
    });
    const sobrevivientes = pidsDeAyudantes(corrida.ayudantes, ['sesion']).filter(vive);
    t.diagnostic(`ayudantes en sesión propia que sobreviven a SIGKILL: ${sobrevivientes.length}`);
  } finally {
    await terminar(corrida);
  }
});

test('con la salida estándar cerrada (tolvenar | true) el programa sigue y sale con 0', async () => {
  const entorno = await prepararEntorno();
  const programa = await iniciarPrograma({ entorno, conectar: false });
  try {
    // Nobody reads it any more: every write to it from here on meets EPIPE.
    programa.proceso.stdout.destroy();
    await esperarA(() => lineasLog(entorno).some((l) => l.includes('Proceso nube iniciado')),
      { esperaMs: 60_000, mensaje: 'los compañeros iniciados' });
    // More lines on the closed output: the companions' own go there too.
    await esperarA(() => lineasLog(entorno).some((l) => l.includes('[nube]')), { esperaMs: 30_000, mensaje: 'líneas de nube' });
    assert.ok(programa.sigueVivo(), 'una salida cerrada no termina el programa');
    process.kill(programa.pid, 'SIGTERM');
    assert.deepEqual(await programa.esperarFin({ esperaMs: ESPERA_SALIDA_MS }), { codigo: 0, senal: null });
    await esperarNadaDe(programa);
  } finally {
    await programa.detener();
    await entorno.limpiar();
  }
});

// Started by a shell that closes them first, so the program finds these
// descriptor numbers free.
const CIERRES = [
  { nombre: 'la entrada, la salida y el error', cierre: '<&- >&- 2>&-' },
  { nombre: 'solo la salida', cierre: '>&-' },
];

for (const { nombre, cierre } of CIERRES) {
  test(`arrancado con ${nombre} cerrados, el programa no se detiene solo y sale con 0`, async () => {
    const entorno = await prepararEntorno();
    const programa = await iniciarPrograma({
      entorno, binario: '/bin/sh', argumentos: ['-c', `exec "$0" ${cierre}`, process.env.TOLVENAR_BIN],
    });
    try {
      await programa.buscarPagina(URL_LOGIN);
      await esperarA(() => lineasLog(entorno).some((l) => l.includes('[nube]')), { esperaMs: 30_000, mensaje: 'líneas de nube' });
      assert.ok(programa.sigueVivo(), 'nadie le pidió que se detuviera');
      assert.ok(!lineasLog(entorno).some((l) => l.includes('Tolvenar se está cerrando')), 'ninguna parada antes de la señal');
      assert.doesNotMatch(programa.errores(), /cannot write the log records to standard output/);
      process.kill(programa.pid, 'SIGTERM');
      assert.deepEqual(await programa.esperarFin({ esperaMs: ESPERA_SALIDA_MS }), { codigo: 0, senal: null });
      await esperarNadaDe(programa);
    } finally {
      await programa.detener();
      await entorno.limpiar();
    }
  });
}

// The helpers a restarted companion records, once they are not the ones of
// its earlier life any more.
async function ayudantesNuevos(entorno, nombre, previos) {
  const archivo = path.join(entorno.carpetaDatos, `ayudantes-${SCRIPTS[nombre]}.json`);
  return esperarA(() => {
    const registro = fs.existsSync(archivo) ? JSON.parse(fs.readFileSync(archivo, 'utf8')) : null;
    return registro && registro.pids.sesion !== previos.pids.sesion ? registro : null;
  }, { esperaMs: 60_000, mensaje: `los ayudantes de ${nombre} tras su reinicio` });
}

const existe = (pid) => fs.existsSync(`/proc/${pid}`);

test('los ayudantes en sesión propia de un compañero caído se recogen al terminar y no sobreviven a la parada', async () => {
  const corrida = await arrancar();
  const { programa, entorno, companeros, ayudantes } = corrida;
  try {
    // Both crash; the program adopts their helpers of a session of their own.
    for (const nombre of ['cuentas', 'nube']) process.kill(companeros[nombre], 'SIGKILL');
    const nuevos = {};
    for (const nombre of ['cuentas', 'nube']) nuevos[nombre] = await ayudantesNuevos(entorno, nombre, ayudantes[nombre]);
    corrida.ayudantes = { ...ayudantes, cuentas_nuevo: nuevos.cuentas, nube_nuevo: nuevos.nube };
    const adoptadoQueTermina = ayudantes.cuentas.pids.sesion;
    const adoptadoQueQueda = ayudantes.nube.pids.sesion;
    for (const pid of [adoptadoQueTermina, adoptadoQueQueda]) {
      assert.equal(Number(fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ')[1]), programa.pid,
        `el programa adoptó a ${pid}`);
    }
    // One of them ends while the program runs: it must not stay a zombie.
    process.kill(adoptadoQueTermina, 'SIGKILL');
    await esperarA(() => !existe(adoptadoQueTermina), { esperaMs: 30_000, mensaje: `el ayudante ${adoptadoQueTermina} recogido` });
    assert.ok(vive(adoptadoQueQueda), 'el otro sigue corriendo antes de la parada');
    process.kill(programa.pid, 'SIGTERM');
    await sale_con_cero_sin_restos(corrida);
  } finally {
    await terminar(corrida);
  }
});

test('los compañeros reciben el entorno con que arrancó el programa, más TOLVENAR_DATOS y TOLVENAR_LOGS', async () => {
  const corrida = await arrancar();
  try {
    const inicial = {};
    for (const entrada of fs.readFileSync(`/proc/${corrida.programa.pid}/environ`, 'utf8').split('\0')) {
      const igual = entrada.indexOf('=');
      if (igual > 0) inicial[entrada.slice(0, igual)] = entrada.slice(igual + 1);
    }
    const esperado = { ...inicial, TOLVENAR_DATOS: corrida.entorno.carpetaDatos, TOLVENAR_LOGS: corrida.entorno.carpetaLogs };
    for (const [nombre, registro] of Object.entries(corrida.ayudantes)) {
      assert.deepEqual(registro.entorno, esperado, `el entorno de ${nombre}`);
    }
  } finally {
    await terminar(corrida);
  }
});

test('"Salir de Tolvenar" en la bandeja no deja ningún ayudante', async () => {
  const display = process.env.DISPLAY;
  const pantalla = await iniciarPantalla();
  const bandeja = await iniciarBandeja();
  let corrida;
  try {
    corrida = await arrancar({ pantalla: 'x11' });
    const menu = await abrirMenuBandeja(corrida.programa.pid);
    await x('xdotool', 'key', 'Down', 'Return');
    await esperarA(async () => await estadoMapa(menu.id) !== 'IsViewable', { mensaje: 'el menú se cierra al elegir' });
    await sale_con_cero_sin_restos(corrida);
  } finally {
    if (corrida) await terminar(corrida);
    await bandeja.detener();
    await pantalla.detener();
    if (display === undefined) delete process.env.DISPLAY;
    else process.env.DISPLAY = display;
  }
});

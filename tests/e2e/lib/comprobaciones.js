'use strict';
// What the lifecycle tests check again and again about a run of the real
// program: its log, its companions, and that nothing of it is left.

const fs = require('node:fs');
const path = require('node:path');

const { PUERTOS_FIJOS, escucha, procesosDeSesion, restantes } = require('./programa');
const { esperarA } = require('./escritorio');

const NOMBRE_LOG = 'Tolvenar.log';
const COMPANEROS = Object.freeze(['main', 'cuentas', 'nube']);

/** The lines of Tolvenar.log (none when it does not exist). */
function lineasLog(entorno) {
  const archivo = path.join(entorno.carpetaLogs, NOMBRE_LOG);
  if (!fs.existsSync(archivo)) return [];
  return fs.readFileSync(archivo, 'utf8').split('\n').filter((l) => l !== '');
}

/**
 * The pid of each companion, from the program's "Proceso X iniciado (pid N)."
 * lines. Fails loudly when a companion found its port taken: something
 * outside the test grabbed it after the check before the start.
 */
async function pidsCompaneros(programa, { esperaMs = 60_000 } = {}) {
  const pids = {};
  for (const nombre of COMPANEROS) {
    const linea = new RegExp(`Proceso ${nombre} iniciado \\(pid (\\d+)\\)`);
    const [, pid] = await programa.esperarTexto(linea, { esperaMs });
    pids[nombre] = Number(pid);
  }
  const ocupado = programa.salida().match(/no se pudo escuchar en (127\.0\.0\.1:\d+)/);
  if (ocupado) {
    throw new Error(`Otro proceso tomó ${ocupado[1]} mientras arrancaba el programa; la prueba necesita esos puertos libres.`);
  }
  return pids;
}

// A killed process that its new parent has not reaped yet is a zombie: gone.
const vive = (pid) => {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
};

/**
 * Waits until the ended program's session holds no process, none of the
 * given pids lives and the companions' ports no longer listen; rejects,
 * naming what is left, after esperaMs.
 */
async function esperarNadaDe(programa, { pids = [], esperaMs = 15_000 } = {}) {
  const quedan = async () => {
    const lista = [];
    for (const pid of procesosDeSesion(programa.pid)) lista.push(`pid ${pid} en la sesión`);
    for (const pid of pids) if (vive(pid)) lista.push(`pid ${pid}`);
    for (const puerto of PUERTOS_FIJOS) if (await escucha(puerto, 300)) lista.push(`127.0.0.1:${puerto} escucha`);
    return lista;
  };
  let ultimo = [];
  await esperarA(async () => {
    ultimo = await quedan();
    return ultimo.length === 0;
  }, { esperaMs, mensaje: () => `quedó ${ultimo.join(', ')}` });
}

/** For a file's last hook: every program and helper it started has ended. */
function sinRestantes() {
  const lista = restantes();
  if (lista.length > 0) {
    throw new Error(`Quedaron procesos de esta prueba: ${lista.map((p) => `${p.pid} (${p.comando})`).join('; ')}`);
  }
}

/** The addresses of the engine's pages, sorted. */
async function urlsDePaginas(navegador) {
  return (await navegador.targets()).filter((t) => t.type() === 'page').map((t) => t.url()).sort();
}

/** The page API of a page, once its scripts have run. */
async function invocar(pagina, comando, argumentos) {
  await pagina.waitForFunction(() => window.__TOLVENAR__ !== undefined, { timeout: 30_000 });
  return pagina.evaluate((c, a) => window.__TOLVENAR__.invoke(c, a), comando, argumentos ?? {});
}

module.exports = {
  NOMBRE_LOG, COMPANEROS, lineasLog, pidsCompaneros, vive, esperarNadaDe, sinRestantes, urlsDePaginas, invocar,
};

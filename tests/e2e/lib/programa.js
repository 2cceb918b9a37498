'use strict';
// Runs the real program for an end-to-end test: an isolated environment, the
// DevTools endpoint of its engine, the pages found by address, and a teardown
// that leaves no process, port or folder behind.

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const fsp = require('node:fs/promises');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const IDENTIFICADOR = 'dev.kovaltis.tolvenar';
// The companion servers' ports: a run of the whole program needs both free.
const PUERTOS_FIJOS = Object.freeze([3210, 3211]);
const ESPERA_DEVTOOLS_MS = 60_000;
const ESPERA_FIN_MS = 10_000;

// Programs still running, so that a test runner that dies mid-test does not
// leave an engine and its companions behind.
const vivos = new Set();
// Every session started from this process (programs and the tests' helpers),
// so that a test file can check at its end that none of them left anything.
const sesiones = new Set();
process.on('exit', () => {
  for (const programa of vivos) {
    matar_sesion_sin_espera(programa.pid);
    if (programa.entornoPropio) fs.rmSync(programa.entorno.raiz, { recursive: true, force: true });
  }
});

const pausa = (ms) => new Promise((resolver) => setTimeout(resolver, ms));

/**
 * Temporary HOME, XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME and
 * XDG_RUNTIME_DIR (mode 0700) under one folder, so runs never share a lock,
 * a log, a profile or a cache.
 */
async function prepararEntorno() {
  const raiz = await fsp.mkdtemp(path.join(os.tmpdir(), 'tolvenar-e2e-'));
  const home = path.join(raiz, 'home');
  const variables = {
    HOME: home,
    XDG_DATA_HOME: path.join(home, '.local', 'share'),
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_RUNTIME_DIR: path.join(raiz, 'runtime'),
  };
  for (const carpeta of Object.values(variables)) await fsp.mkdir(carpeta, { recursive: true });
  // mkdir's mode passes through the umask; the runtime folder must be exactly 0700.
  await fsp.chmod(variables.XDG_RUNTIME_DIR, 0o700);
  const carpetaDatos = path.join(variables.XDG_DATA_HOME, IDENTIFICADOR);
  return {
    raiz,
    variables,
    carpetaDatos,
    carpetaLogs: path.join(carpetaDatos, 'logs'),
    limpiar: () => fsp.rm(raiz, { recursive: true, force: true }),
  };
}

/** A port of 127.0.0.1 that nothing listened on a moment ago. */
function puertoLibre() {
  return new Promise((resolver, rechazar) => {
    const servidor = net.createServer();
    servidor.once('error', rechazar);
    servidor.listen(0, '127.0.0.1', () => {
      const { port } = servidor.address();
      servidor.close(() => resolver(port));
    });
  });
}

/** True when a TCP connection to 127.0.0.1:<puerto> succeeds. */
function escucha(puerto, esperaMs = 1000) {
  return new Promise((resolver) => {
    const conexion = net.connect({ host: '127.0.0.1', port: puerto });
    const fin = (resultado) => {
      conexion.destroy();
      resolver(resultado);
    };
    conexion.setTimeout(esperaMs, () => fin(false));
    conexion.once('connect', () => fin(true));
    conexion.once('error', () => fin(false));
  });
}

/** Throws, naming them, when any of these ports already listens. */
async function comprobarPuertosLibres(puertos = PUERTOS_FIJOS) {
  const ocupados = [];
  for (const puerto of puertos) if (await escucha(puerto)) ocupados.push(puerto);
  if (ocupados.length > 0) {
    const lista = ocupados.map((p) => `127.0.0.1:${p}`).join(', ');
    throw new Error(`Ya hay algo escuchando en ${lista}; la prueba necesita esos puertos libres. Cerrá ese proceso y volvé a correrla.`);
  }
}

// The live processes of /proc whose stat fields pass `filtro`. The fields
// are those after the parenthesised command name (which may itself hold
// spaces and parentheses): [0] state, [1] parent, [2] group, [3] session.
function procesos_donde(filtro) {
  const hallados = [];
  for (const entrada of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entrada)) continue;
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${entrada}/stat`, 'utf8');
    } catch {
      continue;  // ended while we looked
    }
    const campos = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    if (campos[0] !== 'Z' && filtro(campos.map(Number), campos)) hallados.push(Number(entrada));
  }
  return hallados;
}

/** The live members of a session (a killed process not reaped yet counts as gone). */
function procesos_de_sesion(sesion) {
  return procesos_donde((n) => n[3] === sesion);
}

/** The live processes whose parent is `pid`. */
function hijosDe(pid) {
  return procesos_donde((n) => n[1] === pid);
}

/** Records a session started from this process, for `restantes`. */
function seguirSesion(sesion) {
  sesiones.add(sesion);
}

/**
 * The processes still alive in any session started from this process, as
 * { sesion, pid, comando }: what a test file should have ended by its end.
 */
function restantes() {
  const lista = [];
  for (const sesion of sesiones) {
    for (const pid of procesos_de_sesion(sesion)) {
      let comando = '';
      try {
        comando = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').join(' ').trim();
      } catch {
        // ended while we looked
      }
      lista.push({ sesion, pid, comando });
    }
  }
  return lista;
}

function matar(pid) {
  try {
    process.kill(pid, 'SIGKILL');
  } catch {
    // Already gone: nothing left to stop.
  }
}

// The program leads its own session; its companions lead process groups of
// their own inside it and outlive a kill of the program's group alone.
function matar_sesion_sin_espera(sesion) {
  matar(-sesion);
  for (const pid of procesos_de_sesion(sesion)) matar(pid);
}

async function matar_sesion(sesion, esperaMs) {
  const limite = Date.now() + esperaMs;
  for (;;) {
    matar_sesion_sin_espera(sesion);
    if (procesos_de_sesion(sesion).length === 0) return;
    if (Date.now() > limite) throw new Error(`No se pudieron detener los procesos de la sesión ${sesion}.`);
    await pausa(50);
  }
}

function leer_json(url) {
  return new Promise((resolver, rechazar) => {
    const pedido = http.get(url, (respuesta) => {
      let cuerpo = '';
      respuesta.setEncoding('utf8');
      respuesta.on('data', (trozo) => { cuerpo += trozo; });
      respuesta.on('end', () => {
        try {
          resolver(JSON.parse(cuerpo));
        } catch (error) {
          rechazar(error);
        }
      });
    });
    pedido.setTimeout(2000, () => pedido.destroy(new Error('sin respuesta')));
    pedido.once('error', rechazar);
  });
}

function variables_del_programa(entorno, pantalla, puertoDevTools, extra) {
  const variables = { ...process.env, ...entorno.variables };
  // A normal user keeps the engine's sandbox even if the caller's shell
  // disabled it; Chromium refuses to start as root with it.
  delete variables.QTWEBENGINE_DISABLE_SANDBOX;
  if (process.getuid() === 0) variables.QTWEBENGINE_DISABLE_SANDBOX = '1';
  if (puertoDevTools !== null) variables.QTWEBENGINE_REMOTE_DEBUGGING = `127.0.0.1:${puertoDevTools}`;
  else delete variables.QTWEBENGINE_REMOTE_DEBUGGING;
  if (pantalla === 'offscreen') {
    variables.QT_QPA_PLATFORM = 'offscreen';
  } else if (pantalla === 'x11') {
    if (!process.env.DISPLAY) throw new Error('Se pidió una pantalla X pero DISPLAY no está definido (¿falta xvfb-run -a?).');
    variables.QT_QPA_PLATFORM = 'xcb';
  } else {
    throw new Error(`Pantalla desconocida: ${pantalla} (se espera "offscreen" o "x11").`);
  }
  for (const [nombre, valor] of Object.entries(extra)) {
    if (valor === undefined || valor === null) delete variables[nombre];
    else variables[nombre] = String(valor);
  }
  return variables;
}

function criterio_de_url(criterio) {
  if (typeof criterio === 'function') return criterio;
  if (criterio instanceof RegExp) return (url) => criterio.test(url);
  if (typeof criterio === 'string') return (url) => url.includes(criterio);
  throw new TypeError('El criterio de página es un texto, una expresión regular o una función de la URL.');
}

/**
 * Starts the program and, unless `conectar` is false, connects to its engine.
 *
 * opciones:
 *   binario        path of the program (default: $TOLVENAR_BIN)
 *   argumentos     its command-line arguments (default none)
 *   pantalla       "offscreen" (default) or "x11" (the current DISPLAY, e.g. under xvfb-run -a)
 *   entorno        a prepararEntorno() result to reuse (a second launch); it is then
 *                  left in place on teardown. Default: a fresh one, removed on teardown
 *   variables      extra environment variables; undefined or null removes one
 *   cwd            working folder (default: the environment's HOME)
 *   conectar       connect over DevTools (default true); false for a run that is
 *                  expected to end on its own, such as a second launch
 *   puertosFijos   ports that must not listen before the start (default 3210, 3211)
 *   esperaMs       how long to wait for the DevTools endpoint (default 60 s)
 *   eco            copy the program's output to this process's stderr as it
 *                  comes (default: when TOLVENAR_E2E_ECO=1)
 */
async function iniciarPrograma(opciones = {}) {
  const binario = opciones.binario ?? process.env.TOLVENAR_BIN;
  if (!binario) throw new Error('Falta la ruta del programa: pasá `binario` o definí TOLVENAR_BIN.');
  await fsp.access(binario, fs.constants.X_OK);
  await comprobarPuertosLibres(opciones.puertosFijos ?? PUERTOS_FIJOS);

  const propio = opciones.entorno === undefined;
  const entorno = propio ? await prepararEntorno() : opciones.entorno;
  const conectar = opciones.conectar ?? true;
  let proceso;
  let puertoDevTools = null;
  try {
    if (conectar) puertoDevTools = await puertoLibre();
    const variables = variables_del_programa(entorno, opciones.pantalla ?? 'offscreen', puertoDevTools, opciones.variables ?? {});
    proceso = spawn(binario, opciones.argumentos ?? [], {
      cwd: opciones.cwd ?? entorno.variables.HOME,
      env: variables,
      stdio: ['ignore', 'pipe', 'pipe'],
      detached: true,  // setsid: the program leads a session that teardown can sweep
    });
    await new Promise((resolver, rechazar) => {
      proceso.once('spawn', resolver);
      proceso.once('error', rechazar);
    });
  } catch (error) {
    if (propio) await entorno.limpiar();
    throw error;
  }
  seguirSesion(proceso.pid);
  const programa = crear_programa(proceso, entorno, propio, opciones.eco ?? process.env.TOLVENAR_E2E_ECO === '1');
  if (!conectar) return programa;
  try {
    await conectar_devtools(programa, puertoDevTools, opciones.esperaMs ?? ESPERA_DEVTOOLS_MS);
  } catch (error) {
    await programa.detener();
    throw new Error(`${error.message}\n--- salida del programa ---\n${programa.salida()}\n--- errores del programa ---\n${programa.errores()}`);
  }
  return programa;
}

function crear_programa(proceso, entorno, propio, eco) {
  const textos = { salida: '', errores: '' };
  const esperas = new Set();
  const revisar = () => {
    for (const espera of esperas) espera();
  };
  for (const [flujo, nombre] of [[proceso.stdout, 'salida'], [proceso.stderr, 'errores']]) {
    flujo.setEncoding('utf8');
    flujo.on('data', (trozo) => {
      textos[nombre] += trozo;
      if (eco) process.stderr.write(trozo);
      revisar();
    });
  }
  let fin = null;
  const terminado = new Promise((resolver) => {
    proceso.once('exit', (codigo, senal) => {
      fin = { codigo, senal };
      resolver(fin);
      revisar();
    });
  });

  let detenido = null;
  const programa = {
    pid: proceso.pid,
    proceso,
    entorno,
    /** True when this run created the environment and removes it on teardown. */
    entornoPropio: propio,
    /** The puppeteer Browser, or null when started with conectar: false. */
    navegador: null,
    puertoDevTools: null,
    /** Resolves with { codigo, senal } when the program ends. */
    terminado,
    salida: () => textos.salida,
    errores: () => textos.errores,
    sigueVivo: () => fin === null,

    /**
     * Waits until the program's output matches `patron` (text or RegExp).
     * opciones: flujo "salida" | "errores" | "ambos" (default "ambos"), esperaMs (default 30 s).
     * Resolves with the match (a RegExp match array, or the text).
     */
    esperarTexto(patron, { flujo = 'ambos', esperaMs = 30_000 } = {}) {
      const leer = () => (flujo === 'ambos' ? textos.salida + textos.errores : textos[flujo]);
      const buscar = () => {
        const texto = leer();
        if (patron instanceof RegExp) return texto.match(patron);
        return texto.includes(patron) ? patron : null;
      };
      return new Promise((resolver, rechazar) => {
        let reloj;
        const espera = () => {
          const hallado = buscar();
          if (hallado === null && fin === null) return;
          esperas.delete(espera);
          clearTimeout(reloj);
          if (hallado !== null) resolver(hallado);
          else rechazar(new Error(`El programa terminó (${JSON.stringify(fin)}) sin escribir ${patron}.`));
        };
        reloj = setTimeout(() => {
          esperas.delete(espera);
          rechazar(new Error(`El programa no escribió ${patron} en ${esperaMs} ms.`));
        }, esperaMs);
        esperas.add(espera);
        espera();
      });
    },

    /** Resolves with { codigo, senal }; rejects if the program still runs after esperaMs. */
    async esperarFin({ esperaMs = ESPERA_FIN_MS } = {}) {
      let reloj;
      const vencido = new Promise((_, rechazar) => {
        reloj = setTimeout(() => rechazar(new Error(`El programa sigue corriendo después de ${esperaMs} ms.`)), esperaMs);
      });
      try {
        return await Promise.race([terminado, vencido]);
      } finally {
        clearTimeout(reloj);
      }
    },

    /**
     * The page whose URL matches `criterio`: a text (contained in the URL),
     * a RegExp, or a function of the URL. Waits for it up to esperaMs (default 30 s).
     */
    async buscarPagina(criterio, { esperaMs = 30_000 } = {}) {
      if (programa.navegador === null) throw new Error('El programa se inició sin conexión de DevTools.');
      const coincide = criterio_de_url(criterio);
      const objetivo = await programa.navegador.waitForTarget(
        (t) => t.type() === 'page' && coincide(t.url()), { timeout: esperaMs });
      return objetivo.page();
    },

    /**
     * Disconnects, kills the program's session (its group, the engine's
     * helpers and the companions in their own groups), waits for the end,
     * and removes the environment if this run created it. Safe to call twice.
     */
    detener() {
      detenido ??= (async () => {
        if (programa.navegador !== null) {
          await programa.navegador.disconnect().catch(() => {});
        }
        await matar_sesion(proceso.pid, ESPERA_FIN_MS);
        await terminado;
        vivos.delete(programa);
        if (propio) await entorno.limpiar();
      })();
      return detenido;
    },
  };
  vivos.add(programa);
  return programa;
}

async function conectar_devtools(programa, puerto, esperaMs) {
  const direccion = `http://127.0.0.1:${puerto}`;
  const limite = Date.now() + esperaMs;
  for (;;) {
    if (!programa.sigueVivo()) throw new Error(`El programa terminó antes de abrir DevTools en ${direccion}.`);
    try {
      await leer_json(`${direccion}/json/version`);
      break;
    } catch {
      if (Date.now() > limite) throw new Error(`DevTools no respondió en ${direccion} en ${esperaMs} ms.`);
      await pausa(100);
    }
  }
  // Loaded here so that the pure helpers work without the package installed.
  const puppeteer = require('puppeteer-core');
  // No viewport of puppeteer's own: the pages keep the size of their windows.
  programa.navegador = await puppeteer.connect({ browserURL: direccion, defaultViewport: null });
  programa.puertoDevTools = puerto;
}

// A copy of the built program in a fresh folder `<prefijo>XXXXXX` under the
// temporary folder, with the build's node beside it: its resource folder is
// that folder, which the caller fills and removes. Answers both folders.
function copiarPrograma(prefijo) {
  const original = path.dirname(fs.realpathSync(process.env.TOLVENAR_BIN));
  const carpeta = fs.mkdtempSync(path.join(os.tmpdir(), prefijo));
  fs.copyFileSync(path.join(original, 'tolvenar'), path.join(carpeta, 'tolvenar'));
  fs.chmodSync(path.join(carpeta, 'tolvenar'), 0o755);
  fs.symlinkSync(fs.realpathSync(path.join(original, 'node')), path.join(carpeta, 'node'));
  return { original, carpeta };
}

module.exports = {
  IDENTIFICADOR,
  PUERTOS_FIJOS,
  prepararEntorno,
  puertoLibre,
  escucha,
  comprobarPuertosLibres,
  iniciarPrograma,
  copiarPrograma,
  procesosDeSesion: procesos_de_sesion,
  matarSesion: matar_sesion,
  matarSesionSinEspera: matar_sesion_sin_espera,
  hijosDe,
  seguirSesion,
  restantes,
};

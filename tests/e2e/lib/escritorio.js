'use strict';
// The desktop around the program for the tests that need real X windows: a
// display of their own, the helpers that live on it (a system tray, a window
// manager), and what the X server says about the program's windows.

const { spawn, execFile } = require('node:child_process');
const { promisify } = require('node:util');

const { matarSesion, matarSesionSinEspera, seguirSesion } = require('./programa');

const ejecutar = promisify(execFile);
const pausa = (ms) => new Promise((resolver) => setTimeout(resolver, ms));
const ESPERA_MS = 15_000;

// Helpers still running, so that a test runner that dies mid-test does not
// leave a display or a tray behind.
const auxiliares = new Set();
process.on('exit', () => {
  for (const pid of auxiliares) matarSesionSinEspera(pid);
});

/**
 * Calls `condicion` until it answers something other than undefined, null or
 * false, and resolves with that answer; rejects with `mensaje` (a text, or a
 * function of the last answer) after esperaMs.
 */
async function esperarA(condicion, { esperaMs = ESPERA_MS, pasoMs = 50, mensaje = 'la condición' } = {}) {
  const limite = Date.now() + esperaMs;
  let ultimo;
  for (;;) {
    ultimo = await condicion();
    if (ultimo !== undefined && ultimo !== null && ultimo !== false) return ultimo;
    if (Date.now() > limite) {
      const texto = typeof mensaje === 'function' ? await mensaje(ultimo) : mensaje;
      throw new Error(`No se cumplió en ${esperaMs} ms: ${texto}`);
    }
    await pausa(pasoMs);
  }
}

// SIGTERM first, so that a display removes its lock and socket; then
// SIGKILL to whatever of the session is left.
async function detener_sesion(sesion, terminado) {
  try {
    process.kill(-sesion, 'SIGTERM');
  } catch {
    // Already gone.
  }
  let reloj;
  await Promise.race([terminado, new Promise((resolver) => { reloj = setTimeout(resolver, 3000); })]);
  clearTimeout(reloj);
  await matarSesion(sesion, 10_000);
  await terminado;
}

/**
 * Starts a helper program (a display, a tray, a window manager) in a session
 * of its own, so that `detener()` ends it and whatever it started. Its
 * standard error is kept; its output too when `stdio` gives it a pipe.
 */
async function iniciarAuxiliar(comando, argumentos = [], { stdio = ['ignore', 'ignore', 'pipe'] } = {}) {
  const proceso = spawn(comando, argumentos, { stdio, detached: true, env: process.env });
  await new Promise((resolver, rechazar) => {
    proceso.once('spawn', resolver);
    proceso.once('error', (e) => rechazar(new Error(`No se pudo iniciar ${comando}: ${e.message}`)));
  });
  seguirSesion(proceso.pid);
  auxiliares.add(proceso.pid);
  let errores = '';
  let salida = '';
  proceso.stderr?.setEncoding('utf8');
  proceso.stderr?.on('data', (t) => { errores += t; });
  proceso.stdout?.setEncoding('utf8');
  proceso.stdout?.on('data', (t) => { salida += t; });
  const terminado = new Promise((resolver) => proceso.once('exit', (codigo, senal) => resolver({ codigo, senal })));
  let detenido = null;
  return {
    pid: proceso.pid,
    proceso,
    terminado,
    errores: () => errores,
    salida: () => salida,
    detener() {
      detenido ??= detener_sesion(proceso.pid, terminado).then(() => { auxiliares.delete(proceso.pid); });
      return detenido;
    },
  };
}

/**
 * A virtual X display of this test file's own, so that no other test's
 * windows, tray or window manager share it. Sets DISPLAY in this process,
 * which the program and the X tools started afterwards inherit.
 */
async function iniciarPantalla() {
  const xvfb = await iniciarAuxiliar('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
  let numero = '';
  const leido = new Promise((resolver, rechazar) => {
    xvfb.proceso.stdio[3].setEncoding('utf8');
    xvfb.proceso.stdio[3].on('data', (t) => {
      numero += t;
      if (numero.includes('\n')) resolver(numero.trim());
    });
    xvfb.terminado.then((fin) => rechazar(new Error(`Xvfb terminó (${JSON.stringify(fin)}): ${xvfb.errores()}`)));
  });
  let reloj;
  const vencido = new Promise((_, rechazar) => {
    const error = () => new Error(`Xvfb no dijo su pantalla en ${ESPERA_MS} ms: ${xvfb.errores()}`);
    reloj = setTimeout(() => rechazar(error()), ESPERA_MS);
  });
  try {
    const display = `:${await Promise.race([leido, vencido])}`;
    process.env.DISPLAY = display;
    delete process.env.WAYLAND_DISPLAY;
    return { ...xvfb, display };
  } catch (error) {
    await xvfb.detener();
    throw error;
  } finally {
    clearTimeout(reloj);
  }
}

async function x(comando, ...argumentos) {
  const { stdout } = await ejecutar(comando, argumentos, { encoding: 'utf8', env: process.env });
  return stdout;
}

// A line of `xwininfo -root -tree`: its indentation (three spaces a level),
// the id, then the name in quotes (or "(has no name)"), the class, the size.
const LINEA_ARBOL = /^( *)(0x[0-9a-f]+) (?:"((?:[^"\\]|\\.)*)"|\(has no name\)):.*?\s(\d+)x(\d+)[+-]/;

/**
 * Every window on the display, at any depth: { id, nombre, ancho, alto,
 * ancestros } where ancestros are the ids of the windows that hold it, the
 * nearest last (the root not included).
 */
async function ventanas() {
  const lista = [];
  const pila = [];  // [sangría, id] of the windows that hold the current line
  for (const linea of (await x('xwininfo', '-root', '-tree')).split('\n')) {
    const m = linea.match(LINEA_ARBOL);
    if (!m) continue;
    const sangria = m[1].length;
    while (pila.length > 0 && pila.at(-1)[0] >= sangria) pila.pop();
    const ancestros = pila.map((p) => p[1]);
    lista.push({ id: m[2], nombre: m[3] ?? null, ancho: Number(m[4]), alto: Number(m[5]), ancestros });
    pila.push([sangria, m[2]]);
  }
  return lista;
}

/** A window's properties as xprop prints them; a window that vanished gives ''. */
async function propiedades(id, ...nombres) {
  try {
    return await x('xprop', '-id', id, ...nombres);
  } catch {
    return '';
  }
}

/** The pid that the window's owner put in _NET_WM_PID, or null. */
async function pidDe(id) {
  const m = (await propiedades(id, '_NET_WM_PID')).match(/_NET_WM_PID\(CARDINAL\) = (\d+)/);
  return m ? Number(m[1]) : null;
}

/** "IsViewable", "IsUnMapped" or "IsUnviewable"; null when the window is gone. */
async function estadoMapa(id) {
  try {
    return (await x('xwininfo', '-id', id)).match(/Map State: (\w+)/)[1];
  } catch {
    return null;
  }
}

/** The windows of process `pid` (by _NET_WM_PID) named exactly `nombre` (any name when omitted). */
async function ventanasDe(pid, nombre) {
  const propias = [];
  for (const v of await ventanas()) {
    if (nombre !== undefined && v.nombre !== nombre) continue;
    if (await pidDe(v.id) === pid) propias.push(v);
  }
  return propias;
}

/** The window that the window manager says is active (_NET_ACTIVE_WINDOW), or null. */
async function ventanaActiva() {
  const m = (await x('xprop', '-root', '_NET_ACTIVE_WINDOW')).match(/window id # (0x[0-9a-f]+)/);
  return m && Number(m[1]) !== 0 ? Number(m[1]) : null;
}

/** The program's icon in trayer's panel: its window inside the panel, or null. */
async function iconoBandeja(pid) {
  const todas = await ventanas();
  const paneles = new Set(todas.filter((v) => v.nombre === 'panel').map((v) => v.id));
  for (const v of todas) {
    if (!v.ancestros.some((a) => paneles.has(a))) continue;
    if (await pidDe(v.id) === pid && await estadoMapa(v.id) === 'IsViewable') return v;
  }
  return null;
}

/**
 * Right-clicks the program's tray icon and waits for the popup menu: a
 * window of the program that was not shown before the click and is now.
 * Resolves with that window.
 */
async function abrirMenuBandeja(pid, { esperaMs = ESPERA_MS } = {}) {
  const limite = Date.now() + esperaMs;
  const icono = await esperarA(() => iconoBandeja(pid), { esperaMs, mensaje: 'el icono del programa en la bandeja' });
  const antes = new Set();
  for (const v of await ventanasDe(pid)) if (await estadoMapa(v.id) === 'IsViewable') antes.add(v.id);
  const menu = async () => {
    for (const v of await ventanasDe(pid)) {
      if (antes.has(v.id) || v.ancestros.includes(icono.id)) continue;
      if (await estadoMapa(v.id) === 'IsViewable') return v;
    }
    return null;
  };
  for (;;) {
    await x('xdotool', 'mousemove', '--window', icono.id, String(Math.floor(icono.ancho / 2)),
      String(Math.floor(icono.alto / 2)), 'click', '3');
    // The toolkit drops a press that comes right after one of its menus
    // closed, as a person's second click would be: then click again.
    try {
      return await esperarA(menu, { esperaMs: Math.min(1000, Math.max(0, limite - Date.now())) });
    } catch (error) {
      if (Date.now() > limite) throw new Error(`${error.message}: el menú del icono de la bandeja no se abrió`);
    }
  }
}

/** Starts trayer, an XEmbed system tray, and waits until it owns the tray selection. */
async function iniciarBandeja() {
  const bandeja = await iniciarAuxiliar('trayer', ['--edge', 'bottom', '--align', 'right', '--widthtype', 'pixel',
    '--width', '200', '--heighttype', 'pixel', '--height', '32', '--transparent', 'false', '--expand', 'false']);
  try {
    await esperarA(async () => (await ventanas()).some((v) => v.nombre === 'panel'), { mensaje: 'el panel de trayer' });
  } catch (error) {
    await bandeja.detener();
    throw new Error(`${error.message}\n${bandeja.errores()}`);
  }
  return bandeja;
}

/** Starts openbox and waits until it manages the display (_NET_SUPPORTING_WM_CHECK on the root). */
async function iniciarGestorVentanas() {
  const gestor = await iniciarAuxiliar('openbox', ['--sm-disable']);
  try {
    await esperarA(async () => /window id #/.test(await x('xprop', '-root', '_NET_SUPPORTING_WM_CHECK')),
      { mensaje: 'openbox administrando la pantalla' });
  } catch (error) {
    await gestor.detener();
    throw new Error(`${error.message}\n${gestor.errores()}`);
  }
  return gestor;
}

module.exports = {
  esperarA,
  iniciarAuxiliar,
  iniciarPantalla,
  iniciarBandeja,
  iniciarGestorVentanas,
  x,
  ventanas,
  propiedades,
  pidDe,
  estadoMapa,
  ventanasDe,
  ventanaActiva,
  iconoBandeja,
  abrirMenuBandeja,
};

'use strict';
// The harness itself, with a small node script standing in for the program:
// the environment it hands over, the teardown that sweeps the whole session,
// and the loud failures before and during the start.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const programa = require('./lib/programa');
const { vive } = require('./lib/comprobaciones');

const FALSO = path.join(__dirname, 'apoyo', 'programa_falso.js');
// Never the real fixed ports: these tests run beside the ones that need them.
const falso = (modo, opciones = {}) => programa.iniciarPrograma({
  binario: process.execPath, argumentos: [FALSO, modo], puertosFijos: [], conectar: false, ...opciones,
});

const grupo_de = (pid) => {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[2]);
};

test('el programa recibe un entorno propio y nada de afuera que lo contradiga', async () => {
  const anterior = process.env.QTWEBENGINE_DISABLE_SANDBOX;
  process.env.QTWEBENGINE_DISABLE_SANDBOX = '1';
  process.env.QUITADA = 'de afuera';
  let p;
  try {
    p = await falso('entorno', { variables: { EXTRA: 7, QUITADA: undefined } });
  } finally {
    if (anterior === undefined) delete process.env.QTWEBENGINE_DISABLE_SANDBOX;
    else process.env.QTWEBENGINE_DISABLE_SANDBOX = anterior;
    delete process.env.QUITADA;
  }
  try {
    const [, json] = await p.esperarTexto(/^ENTORNO (.*)$/m, { flujo: 'salida' });
    const { variables, modo_runtime: modoRuntime, cwd } = JSON.parse(json);
    const { raiz } = p.entorno;
    for (const nombre of ['HOME', 'XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME', 'XDG_RUNTIME_DIR']) {
      assert.ok(variables[nombre].startsWith(raiz + path.sep), `${nombre} = ${variables[nombre]}`);
      assert.ok(!os.homedir().startsWith(variables[nombre]), nombre);
    }
    assert.equal(modoRuntime, 0o700);
    assert.equal(cwd, variables.HOME);
    assert.equal(p.entorno.carpetaDatos, path.join(variables.XDG_DATA_HOME, 'dev.kovaltis.tolvenar'));
    assert.equal(variables.QT_QPA_PLATFORM, 'offscreen');
    assert.equal(variables.QTWEBENGINE_DISABLE_SANDBOX, process.getuid() === 0 ? '1' : null);
    assert.equal(variables.QTWEBENGINE_REMOTE_DEBUGGING, null);
    assert.equal(variables.EXTRA, '7');
    assert.equal(variables.QUITADA, null);
    await p.esperarTexto('arrancó', { flujo: 'errores' });
  } finally {
    await p.detener();
  }
  assert.equal(fs.existsSync(p.entorno.raiz), false, 'el entorno que creó se borra');
});

test('detener barre la sesión entera, también los grupos propios de los hijos', async () => {
  const p = await falso('hijo');
  let hijo;
  try {
    [, hijo] = (await p.esperarTexto(/^HIJO (\d+)$/m, { flujo: 'salida' })).map(Number);
    assert.ok(vive(hijo));
    assert.notEqual(grupo_de(hijo), grupo_de(p.pid), 'el hijo encabeza un grupo propio');
  } finally {
    await p.detener();
  }
  assert.equal(vive(p.pid), false);
  assert.equal(vive(hijo), false);
  assert.deepEqual(await p.terminado, { codigo: null, senal: 'SIGKILL' });
});

test('los hijos y los restos de una sesión se leen de /proc', async () => {
  const p = await falso('hijo');
  let hijo;
  try {
    [, hijo] = (await p.esperarTexto(/^HIJO (\d+)$/m, { flujo: 'salida' })).map(Number);
    assert.deepEqual(programa.hijosDe(p.pid), [hijo]);
    assert.deepEqual(programa.procesosDeSesion(p.pid).sort(), [p.pid, hijo].sort());
    const propios = programa.restantes().filter((r) => r.sesion === p.pid);
    assert.deepEqual(propios.map((r) => r.pid).sort(), [p.pid, hijo].sort());
    assert.match(propios.find((r) => r.pid === hijo).comando, /^sleep 300$/);
  } finally {
    await p.detener();
  }
  assert.deepEqual(programa.restantes().filter((r) => r.sesion === p.pid), []);
});

test('un arranque fallido falla con la salida del programa y no deja nada', async () => {
  const carpeta = fs.mkdtempSync(path.join(os.tmpdir(), 'tolvenar-arnes-'));
  try {
    const casos = [
      ['termina antes de DevTools', 'sale', /terminó antes de abrir DevTools[\s\S]*fallo de arranque: sin pantalla/],
      ['DevTools nunca responde', 'entorno', /DevTools no respondió[\s\S]*ENTORNO/],
    ];
    for (const [nombre, modo, mensaje] of casos) {
      const archivo = path.join(carpeta, `${modo}.pid`);
      await assert.rejects(
        falso(modo, { conectar: true, esperaMs: 1500, variables: { PID_ARCHIVO: archivo } }), mensaje, nombre);
      assert.equal(vive(Number(fs.readFileSync(archivo, 'utf8'))), false, nombre);
    }
  } finally {
    fs.rmSync(carpeta, { recursive: true, force: true });
  }
});

test('un puerto fijo que ya escucha frena el arranque', async () => {
  const servidor = net.createServer();
  await new Promise((resolver) => servidor.listen(0, '127.0.0.1', resolver));
  const { port } = servidor.address();
  try {
    await assert.rejects(falso('entorno', { puertosFijos: [port] }), new RegExp(`127\\.0\\.0\\.1:${port}`));
  } finally {
    servidor.close();
  }
});

test('un segundo arranque en el mismo entorno devuelve su código y deja el entorno', async () => {
  const entorno = await programa.prepararEntorno();
  try {
    const p = await falso('sale', { entorno });
    assert.deepEqual(await p.esperarFin(), { codigo: 3, senal: null });
    await p.detener();
    assert.equal(fs.existsSync(entorno.variables.XDG_RUNTIME_DIR), true);
  } finally {
    await entorno.limpiar();
  }
});

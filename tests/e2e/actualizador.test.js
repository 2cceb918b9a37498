'use strict';
// The updater facility's page commands in the real program: a check and a
// download against an HTTPS server of the test's own (a throw-away CA and
// certificate, packages signed by the real minisign), what the page is told
// while the bytes come, and an install that takes the program's own road:
// the companions stop first and come back when the installer cannot start;
// when it starts, the program ends in order and leaves nothing behind, while
// the installer, which inherited none of its descriptors, runs on.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { iniciarPrograma, seguirSesion, escucha } = require('./lib/programa');
const { esperarA } = require('./lib/escritorio');
const { pidsCompaneros, esperarNadaDe, lineasLog, sinRestantes, vive } = require('./lib/comprobaciones');
const { paginaLista } = require('./puente/llamadas');
const { enPagina } = require('./recursos/pagina');

const URL_MAIN = 'http://localhost:3211/login.html';
const SERVIDOR = path.join(__dirname, '..', 'apoyo', 'servidor_https.js');

let carpeta;
let programa;
let main;

function ejecutar(comando, argumentos) {
  execFileSync(comando, argumentos, { stdio: ['ignore', 'ignore', 'pipe'] });
}

function crearMaterial() {
  carpeta = fs.mkdtempSync(path.join(os.tmpdir(), 'tolvenar-actualizador-'));
  const en = (n) => path.join(carpeta, n);
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  ejecutar('openssl', ['req', '-x509', ...ec, '-keyout', en('ca.key'), '-out', en('ca.pem'), '-days', '2',
    '-subj', '/CN=Tolvenar pruebas CA', '-addext', 'basicConstraints=critical,CA:TRUE',
    '-addext', 'keyUsage=critical,keyCertSign,cRLSign']);
  ejecutar('openssl', ['req', ...ec, '-keyout', en('servidor.key'), '-out', en('servidor.csr'), '-subj', '/CN=localhost']);
  fs.writeFileSync(en('ext.cnf'), 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n');
  ejecutar('openssl', ['x509', '-req', '-in', en('servidor.csr'), '-CA', en('ca.pem'), '-CAkey', en('ca.key'),
    '-CAcreateserial', '-out', en('servidor.pem'), '-days', '2', '-extfile', en('ext.cnf')]);
  ejecutar('minisign', ['-G', '-W', '-p', en('clave.pub'), '-s', en('clave.key')]);
  return { en, clave: fs.readFileSync(en('clave.pub')).toString('base64') };
}

function firmar(en, nombre, bytes) {
  fs.writeFileSync(en(nombre), bytes);
  ejecutar('minisign', ['-S', '-s', en('clave.key'), '-m', en(nombre), '-x', en(`${nombre}.minisig`)]);
  return fs.readFileSync(en(`${nombre}.minisig`)).toString('base64');
}

// The tests' HTTPS server; it ends with its standard input, so a runner
// that dies takes it along.
async function iniciarServidor(rutas, en, archivo) {
  fs.writeFileSync(en(archivo), JSON.stringify(rutas));
  const proceso = spawn(process.execPath,
    [SERVIDOR, '127.0.0.1', en('servidor.pem'), en('servidor.key'), en(archivo), en(`${archivo}.eventos`)],
    { stdio: ['pipe', 'pipe', 'inherit'], detached: true });
  seguirSesion(proceso.pid);
  let salida = '';
  proceso.stdout.setEncoding('utf8');
  proceso.stdout.on('data', (t) => { salida += t; });
  const p = await esperarA(() => salida.match(/puerto (\d+)/)?.[1], { mensaje: 'el servidor de actualizaciones' });
  return { proceso, puerto: Number(p) };
}

let material;

// Two servers: the package's first, since the manifest must name its port.
async function servirActualizacion(nombre, paquete) {
  const { en } = material;
  const firma = firmar(en, nombre, paquete);
  const paquetes = await iniciarServidor({ [`/${nombre}`]: { cuerpo64: paquete.toString('base64'), trozos: 4, pausaMs: 20 } },
    en, `rutas-${nombre}.json`);
  const manifiesto = await iniciarServidor({
    '/actualizaciones/latest.json': {
      cuerpo: JSON.stringify({
        version: '0.1.71', notes: 'Notas de prueba', pub_date: '2026-01-02T03:04:05Z',
        platforms: { 'linux-x86_64-run': { url: `https://localhost:${paquetes.puerto}/${nombre}`, signature: firma } },
      }),
    },
  }, en, `rutas-${nombre}-manifiesto.json`);
  servidores.push(paquetes, manifiesto);
  return `https://localhost:${manifiesto.puerto}/actualizaciones/latest.json`;
}

async function arrancar(endpoint, variables = {}) {
  programa = await iniciarPrograma({
    variables: {
      TOLVENAR_PRUEBA_ENDPOINT: endpoint, TOLVENAR_PRUEBA_CLAVE: material.clave, TOLVENAR_PRUEBA_CA: material.en('ca.pem'),
      ...variables,
    },
  });
  main = await paginaLista(programa, URL_MAIN);
  return pidsCompaneros(programa);
}

const servidores = [];

before(() => {
  material = crearMaterial();
});

after(async () => {
  await programa?.detener();
  for (const s of servidores) s.proceso.kill('SIGTERM');
  await Promise.all(servidores.map((s) => new Promise((r) => (s.proceso.exitCode !== null ? r() : s.proceso.once('exit', r)))));
  if (carpeta) fs.rmSync(carpeta, { recursive: true, force: true });
  sinRestantes();
});

test('check y download: la actualización y sus bytes quedan como recursos de la página, con su avance', async () => {
  const paquete = Buffer.from('esto no es un instalador de ningún tipo\n'.repeat(50));
  await arrancar(await servirActualizacion('malo', paquete));
  const companeros = await pidsCompaneros(programa);
  const r = await enPagina(main, `
    const eventos = [];
    const u = await updater.check();
    const d = await u.download((e) => eventos.push(e));
    const intentar = async (f) => { try { await f(); return 'aceptado'; } catch (e) { return e.message; } };
    return {
      update: { rid: typeof u.rid, version: u.version, currentVersion: u.currentVersion, notes: u.notes },
      largo: d.length, bytesRid: d.rid, eventos,
      otra: await intentar(() => u.download()),
      desconocido: await intentar(() => invoke('plugin:updater|download', { rid: 987654 })),
      clase: await intentar(() => invoke('plugin:updater|install', { rid: u.rid })),
    };`);
  assert.ok(r.valor, JSON.stringify(r));
  const v = r.valor;
  assert.deepEqual(v.update, { rid: 'number', version: '0.1.71', currentVersion: '0.1.70', notes: 'Notas de prueba' });
  assert.equal(v.largo, paquete.length);
  assert.deepEqual(v.eventos[0], { event: 'Started', data: { contentLength: paquete.length } });
  assert.deepEqual(v.eventos.at(-1), { event: 'Finished' });
  const progreso = v.eventos.filter((e) => e.event === 'Progress').reduce((suma, e) => suma + e.data.chunkLength, 0);
  assert.equal(progreso, paquete.length, JSON.stringify(v.eventos));
  assert.match(v.otra, /^this page already holds a downloaded update \(resource \d+\); close it first$/);
  assert.equal(v.desconocido, 'unknown resource id 987654');
  assert.match(v.clase, /is an Update, not an UpdateBytes/);

  // The page asks to install bytes no installer can be made of: the
  // companions stop, come back, and the page is told why in the program's words.
  const inicios = (programa.salida().match(/Proceso main iniciado/g) ?? []).length;
  const instalado = await enPagina(main, `return invoke('plugin:updater|install', { rid: ${v.bytesRid} });`);
  assert.equal(instalado.error, 'No se pudo aplicar la actualización después de cerrar Minecraft/TikTok (invalid updater '
    + 'binary format). Se reintentó levantar Tolvenar localmente — revisá que todo funcione. Podés reintentar aplicar la '
    + 'misma descarga sin bajarla de nuevo.');
  const log = lineasLog(programa.entorno).join('\n');
  assert.match(log, /Cerrando Minecraft\/TikTok\/Node antes de aplicar la actualización\.\.\./);
  assert.match(log, /No se pudo aplicar la actualización tras cerrar los servicios \(invalid updater binary format\)/);
  await esperarA(() => (programa.salida().match(/Proceso main iniciado/g) ?? []).length > inicios,
    { mensaje: 'el compañero main arrancó de nuevo' });
  assert.ok(programa.sigueVivo());
  for (const pid of Object.values(companeros)) assert.throws(() => process.kill(pid, 0), `el compañero ${pid} se detuvo`);
  // The page keeps its bytes for another try.
  assert.deepEqual(await enPagina(main, `return invoke('plugin:resources|close', { rid: ${v.bytesRid} });`), { valor: null });
  await programa.detener();
  programa = null;
});

// The environment a process was started with, as "NAME=value" texts, sorted.
function entornoDeArranque(pid) {
  return fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').filter((v) => v !== '').sort();
}

// The report of tests/e2e/herramientas/instalador_espia.c.
function leerInforme(archivo) {
  const informe = { pid: null, fds: [], args: [], env: [] };
  for (const linea of fs.readFileSync(archivo, 'utf8').split('\n')) {
    const [clave, ...resto] = linea.split(' ');
    const valor = resto.join(' ');
    if (clave === 'pid') informe.pid = Number(valor);
    else if (clave === 'fd') informe.fds.push(valor);
    else if (clave === 'arg') informe.args.push(valor);
    else if (clave === 'env') informe.env.push(valor);
  }
  informe.env.sort();
  return informe;
}

test('downloadAndInstall arranca el instalador sin nada del programa y el programa termina sin dejar nada', async () => {
  const carpetaInforme = material.en('informe-instalador');
  fs.mkdirSync(carpetaInforme);
  const espia = fs.readFileSync(process.env.TOLVENAR_INSTALADOR_ESPIA);
  await arrancar(await servirActualizacion('bueno', espia), { TOLVENAR_PRUEBA_INFORME: carpetaInforme });
  const entorno = entornoDeArranque(programa.pid);
  const companeros = await pidsCompaneros(programa);
  const puertoDevTools = programa.puertoDevTools;
  let instalador = null;
  try {
    // The process ends before any answer reaches the page.
    void enPagina(main, 'const u = await updater.check(); await u.downloadAndInstall(); return null;').catch(() => {});
    assert.deepEqual(await programa.esperarFin({ esperaMs: 90_000 }), { codigo: 0, senal: null });
    const archivo = path.join(carpetaInforme, 'informe');
    await esperarA(() => fs.existsSync(archivo), { mensaje: 'el instalador escribió su informe' });
    instalador = leerInforme(archivo);
    seguirSesion(instalador.pid);  // it leads a session of its own

    // The installer runs on, and holds nothing of the program: the engine's
    // helpers, the companions and the DevTools listener are all gone.
    await esperarNadaDe(programa, { pids: Object.values(companeros) });
    assert.equal(await escucha(puertoDevTools, 300), false, 'el puerto de DevTools sigue escuchando');
    assert.ok(vive(instalador.pid), 'el instalador terminó antes de tiempo');
    assert.deepEqual(instalador.fds, ['0', '1', '2']);
    assert.deepEqual(instalador.env, entorno);
    assert.deepEqual(instalador.args.slice(0, 4), ['/P', '/R', '/UPDATE', '/ARGS']);
  } finally {
    fs.writeFileSync(path.join(carpetaInforme, 'terminar'), '');
    if (instalador !== null) await esperarA(() => !vive(instalador.pid), { mensaje: 'el instalador terminó' });
    await programa.detener();
    programa = null;
  }
});

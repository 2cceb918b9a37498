'use strict';
// Runs every benchmark and prints one table: each figure of Tolvenar beside
// its peer, measured in the same run with the sides interleaved, as
// "median [min–max]". Started by bench/medir.sh, which gives it a display
// and its own folders.
//
//   node bench/medir.js --bin build/bin [--rapido] [--detalle] [--en-proceso | --solo-proceso]
//                       [--cerrojo-tomado] [--corridas N]
//
// Whole-process rows run the real program and the bare peer (bin/par_motor)
// in turns, each run holding the fixed-port lock only for itself. In-process
// rows come from every program listed in <build>/bench/programas.txt (Google
// Benchmark); a row is "<row>/<side>", the side "tolvenar" is ours and any
// other side is the peer.

const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const fsp = require('node:fs/promises');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const raiz = path.resolve(__dirname, '..');
const puppeteer = require(path.join(raiz, 'tests/e2e/node_modules/puppeteer-core'));
const { leerSondeos, partesDelArranque } = require('./arranque');

const CERROJO = '/tmp/tolvenar-puertos.lock';
const PUERTOS = [3210, 3211];
const TICKS = 100;  // USER_HZ of /proc/<pid>/stat on Linux
const dormir = (ms) => new Promise((r) => setTimeout(r, ms));

function opciones() {
  const a = process.argv.slice(2);
  const valor = (n, d) => (a.includes(n) ? a[a.indexOf(n) + 1] : d);
  const rapido = a.includes('--rapido');
  return {
    bin: path.resolve(valor('--bin', path.join(raiz, 'build/bin'))),
    detalle: a.includes('--detalle'),
    soloEnProceso: a.includes('--en-proceso'),  // no program run, no port lock
    soloProceso: a.includes('--solo-proceso'),  // no in-process benchmark
    // The caller holds the port lock for the whole run (`flock -o`), so the
    // runs need not queue for it one by one behind other users of the ports.
    cerrojoTomado: a.includes('--cerrojo-tomado'),
    rapido,
    corridas: Number(valor('--corridas', rapido ? 2 : 5)),  // per side
    inactivoS: rapido ? 10 : 60,
    llamadas: rapido ? 400 : 2000,
    repeticiones: rapido ? 2 : 5,  // in-process
  };
}

// ---- statistics ---------------------------------------------------------

function resumen(valores) {
  const v = valores.filter((x) => Number.isFinite(x)).sort((x, y) => x - y);
  if (v.length === 0) return null;
  const m = v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
  return { mediana: m, min: v[0], max: v[v.length - 1], n: v.length };
}

function percentil(v, p) {
  const o = [...v].sort((x, y) => x - y);
  return o[Math.min(o.length - 1, Math.floor((p / 100) * o.length))];
}

// ---- the process tree ---------------------------------------------------

function leerStat(pid) {
  try {
    const s = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const cierre = s.lastIndexOf(')');
    const campos = s.slice(cierre + 2).split(' ');
    return { nombre: s.slice(s.indexOf('(') + 1, cierre), ppid: Number(campos[1]), cpu: Number(campos[11]) + Number(campos[12]) };
  } catch {
    return null;
  }
}

function arbol(raizPid) {
  const hijos = new Map();
  for (const e of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(e)) continue;
    const s = leerStat(e);
    if (!s) continue;
    if (!hijos.has(s.ppid)) hijos.set(s.ppid, []);
    hijos.get(s.ppid).push(Number(e));
  }
  const todos = [];
  const pendientes = [raizPid];
  while (pendientes.length) {
    const p = pendientes.pop();
    todos.push(p);
    pendientes.push(...(hijos.get(p) ?? []));
  }
  return todos;
}

// A Chromium helper is known by its --type; the rest by its name.
function clase(pid) {
  try {
    const args = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');
    const tipo = args.find((x) => x.startsWith('--type='));
    const util = args.find((x) => x.startsWith('--utility-sub-type='));
    // Helpers forked by the zygote keep its command line: tell them apart
    // by their parent.
    if (tipo === '--type=zygote' && clase(leerStat(pid)?.ppid).startsWith('zygote')) return 'renderer/utilidad';
    if (tipo) return tipo.slice(7) + (util ? `:${util.split('.').pop()}` : '');
    if (args[0].endsWith('node')) return `node ${path.basename(args[1] ?? '')}`;
    return path.basename(args[0]);
  } catch {
    return '?';
  }
}

/** CPU seconds of each live process of the tree, by pid. */
function cpuArbol(raizPid) {
  const r = new Map();
  for (const pid of arbol(raizPid)) {
    const s = leerStat(pid);
    if (s) r.set(pid, { cpu: s.cpu / TICKS, clase: clase(pid) });
  }
  return r;
}

function diferenciaCpu(antes, despues) {
  let total = 0;
  const porClase = {};
  for (const [pid, d] of despues) {
    const delta = d.cpu - (antes.get(pid)?.cpu ?? 0);
    total += delta;
    porClase[d.clase] = (porClase[d.clase] ?? 0) + delta;
  }
  return { total, porClase };
}

function pssArbol(raizPid) {
  let kb = 0;
  for (const pid of arbol(raizPid)) {
    try {
      const m = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB/m);
      if (m) kb += Number(m[1]);
    } catch {
      // gone between the listing and the read
    }
  }
  return kb / 1000;  // MB
}

// ---- ports and the lock -------------------------------------------------

function escucha(puerto) {
  return new Promise((resolver) => {
    const s = net.connect({ host: '127.0.0.1', port: puerto });
    s.once('connect', () => { s.destroy(); resolver(true); });
    s.once('error', () => resolver(false));
  });
}

async function puertoLibre() {
  return new Promise((resolver, rechazar) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolver(port));
    });
    s.once('error', rechazar);
  });
}

// Holds the machine-wide port lock while `trabajo` runs: flock keeps it for
// as long as its `cat` reads our standard input. With -o the lock's
// descriptor stays in flock alone: a process a run leaves behind can never
// keep the lock from the next one.
async function conCerrojo(trabajo, tomado = false) {
  if (tomado) return puertosLibres(trabajo);
  const f = spawn('flock', ['-o', CERROJO, 'sh', '-c', 'echo tomado; exec cat >/dev/null'], { stdio: ['pipe', 'pipe', 'inherit'] });
  await new Promise((resolver, rechazar) => {
    f.stdout.once('data', resolver);
    f.once('error', rechazar);
  });
  try {
    return await puertosLibres(trabajo);
  } finally {
    f.stdin.end();
    await new Promise((r) => f.once('exit', r));
  }
}

// The previous run's companions may still be closing their ports.
async function puertosLibres(trabajo) {
  for (let i = 0; i < 100 && (await Promise.all(PUERTOS.map(escucha))).some(Boolean); i++) await dormir(200);
  if ((await Promise.all(PUERTOS.map(escucha))).some(Boolean)) throw new Error('3210/3211 siguen ocupados');
  return trabajo();
}

// ---- one whole-process run ----------------------------------------------

async function conectar(puerto, limiteMs = 60_000) {
  const fin = Date.now() + limiteMs;
  for (;;) {
    try {
      return await puppeteer.connect({ browserURL: `http://127.0.0.1:${puerto}`, defaultViewport: null });
    } catch (e) {
      if (Date.now() > fin) throw e;
      await dormir(20);
    }
  }
}

async function paginaPrincipal(navegador, limiteMs = 60_000) {
  const fin = Date.now() + limiteMs;
  while (Date.now() < fin) {
    for (const t of navegador.targets()) {
      if (t.type() === 'page' && t.url().includes('/login.html')) {
        const p = await t.page();
        const fin = await p.evaluate(() => performance.timing.loadEventEnd).catch(() => 0);
        if (fin > 0) return { pagina: p, cargada: fin };
      }
    }
    await dormir(20);
  }
  throw new Error('la página principal no terminó de cargar');
}

// Each side runs with the probe recorder preloaded (bench/sondeos.c), which
// notes its connects to the fixed ports in a file of the run's own.
async function lanzar(binario, puertoDevTools) {
  const sondeos = path.join(os.tmpdir(), `tolvenar-sondeos-${process.pid}-${puertoDevTools}.txt`);
  fs.rmSync(sondeos, { force: true });
  const entorno = {
    ...process.env,
    QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${puertoDevTools}`,
    LD_PRELOAD: path.join(path.dirname(binario), 'libsondeos.so'),
    TOLVENAR_SONDEOS_ARCHIVO: sondeos,
    TOLVENAR_SONDEOS_PUERTOS: PUERTOS.join(','),
  };
  const inicio = Date.now();
  const proceso = spawn(binario, [], { env: entorno, stdio: ['ignore', 'ignore', 'pipe'], cwd: os.homedir() });
  let errores = '';
  proceso.stderr.on('data', (d) => { errores = (errores + d).slice(-4000); });
  const fin = new Promise((r) => proceso.once('exit', () => r(Date.now())));
  return { proceso, inicio, fin, sondeos, errores: () => errores };
}

const LLAMAR = {
  puente: async (n) => {
    const t = [];
    for (let i = 0; i < n; i++) {
      const a = performance.now();
      await window.__TOLVENAR__.invoke('plugin:app|version');
      t.push(performance.now() - a);
    }
    return t;
  },
  xhr: async (n) => {
    const t = [];
    for (let i = 0; i < n; i++) {
      const a = performance.now();
      await new Promise((resolver, rechazar) => {
        const x = new XMLHttpRequest();
        x.open('GET', 'http://localhost:3211/');
        x.onload = resolver;
        x.onerror = () => rechazar(new Error('xhr'));
        x.send();
      });
      t.push(performance.now() - a);
    }
    return t;
  },
};

// A session of the main page's own, without a puppeteer Page: puppeteer
// turns the Network domain on for every Page it makes, and DevTools would
// then record each bridge request, a cost the round trips are not the
// program's (about half a millisecond a call).
async function sesionSinRed(navegador, limiteMs = 60_000) {
  const fin = Date.now() + limiteMs;
  while (Date.now() < fin) {
    const t = navegador.targets().find((x) => x.type() === 'page' && x.url().includes('/login.html'));
    if (t) return t.createCDPSession();
    await dormir(20);
  }
  throw new Error('sin la página principal');
}

async function evaluar(sesion, funcion, ...argumentos) {
  const { result, exceptionDetails } = await sesion.send('Runtime.evaluate', {
    expression: `(${funcion})(...${JSON.stringify(argumentos)})`, awaitPromise: true, returnByValue: true,
  });
  if (exceptionDetails) throw new Error(exceptionDetails.exception?.description ?? exceptionDetails.text);
  return result.value;
}

// `muestras` round trips of plugin:app|version while `emisiones` emits of
// 64 KiB go, all at once, to `oyentes` listeners of the same page.
async function inundar(emisiones, oyentes, muestras) {
  const { event, invoke } = window.__TOLVENAR__;
  const quitar = [];
  for (let i = 0; i < oyentes; i++) quitar.push(await event.listen('bench-inundacion', () => {}));
  const carga = 'x'.repeat(64 * 1024 - 2);
  const todas = Array.from({ length: emisiones }, () => event.emit('bench-inundacion', carga).catch(() => {}));
  const t = [];
  for (let i = 0; i < muestras; i++) {
    const a = performance.now();
    await invoke('plugin:app|version');
    t.push(performance.now() - a);
  }
  await Promise.all(todas);
  await Promise.all(quitar.map((q) => q()));
  return t;
}
const INUNDACION = { emisiones: 200, oyentes: 256, muestras: 20 };

// The two kinds of call in alternating blocks, the CPU of the tree taken
// around each block.
async function idaYVuelta(sesion, pid, llamadas) {
  const BLOQUES = 8;
  const r = { puente: { t: [], cpu: 0, clases: {} }, xhr: { t: [], cpu: 0, clases: {} } };
  for (let b = 0; b < BLOQUES; b++) {
    for (const tipo of b % 2 ? ['xhr', 'puente'] : ['puente', 'xhr']) {
      const antes = cpuArbol(pid);
      const t = await evaluar(sesion, LLAMAR[tipo], Math.ceil(llamadas / BLOQUES));
      const d = diferenciaCpu(antes, cpuArbol(pid));
      r[tipo].t.push(...t);
      r[tipo].cpu += d.total;
      for (const [c, v] of Object.entries(d.porClase)) r[tipo].clases[c] = (r[tipo].clases[c] ?? 0) + v;
    }
  }
  return r;
}

async function corrida(lado, binario, o) {
  const puerto = await puertoLibre();
  const p = await lanzar(binario, puerto);
  const r = {};
  try {
    let navegador = await conectar(puerto);
    const { cargada } = await paginaPrincipal(navegador);
    r.arranque = cargada - p.inicio;
    const eventos = leerSondeos(fs.existsSync(p.sondeos) ? fs.readFileSync(p.sondeos, 'utf8') : '', p.proceso.pid);
    r.partes = partesDelArranque({ inicio: p.inicio, cargada, eventos, puertos: PUERTOS });
    await navegador.disconnect();
    // Nothing of ours talks to the engine while it idles.
    await dormir(Math.max(0, cargada + 10_000 - Date.now()));
    r.pss = pssArbol(p.proceso.pid);
    const antes = cpuArbol(p.proceso.pid);
    await dormir(o.inactivoS * 1000);
    const inactivo = diferenciaCpu(antes, cpuArbol(p.proceso.pid));
    r.inactivo = inactivo.total * (60 / o.inactivoS);
    r.clasesInactivo = inactivo.porClase;
    if (lado === 'tolvenar') {
      navegador = await conectar(puerto);
      const sesion = await sesionSinRed(navegador);
      r.llamadas = await idaYVuelta(sesion, p.proceso.pid, o.llamadas);
      const { emisiones, oyentes, muestras } = INUNDACION;
      r.inundacion = await evaluar(sesion, inundar, emisiones, oyentes, muestras);
      const t0 = Date.now();
      await evaluar(sesion, () => { window.__TOLVENAR__.window.getCurrent().close().catch(() => {}); });
      const limite = dormir(30_000).then(() => null);
      const fin = await Promise.race([p.fin, limite]);
      r.cierre = fin === null ? NaN : fin - t0;
      await navegador.disconnect().catch(() => {});
    }
  } catch (e) {
    process.stderr.write(`${lado}: ${e.message}\n${p.errores()}\n`);
  } finally {
    fs.rmSync(p.sondeos, { force: true });
    if (p.proceso.exitCode === null && p.proceso.signalCode === null) {
      p.proceso.kill('SIGTERM');
      await Promise.race([p.fin, dormir(10_000)]);
      if (p.proceso.exitCode === null && p.proceso.signalCode === null) p.proceso.kill('SIGKILL');
      await p.fin;
    }
  }
  return r;
}

async function filasDeProceso(o) {
  const lados = { tolvenar: path.join(o.bin, 'tolvenar'), par: path.join(o.bin, 'par_motor') };
  const res = { tolvenar: [], par: [] };
  for (let i = 0; i < o.corridas; i++) {
    // Interleaved, and the first side alternates, so neither always runs
    // on a machine the other just warmed or loaded.
    for (const lado of i % 2 ? ['par', 'tolvenar'] : ['tolvenar', 'par']) {
      process.stderr.write(`corrida ${i + 1}/${o.corridas}: ${lado}\n`);
      res[lado].push(await conCerrojo(() => corrida(lado, lados[lado], o), o.cerrojoTomado));
    }
  }
  return res;
}

// ---- in-process benchmarks ----------------------------------------------

function programasBench(o) {
  const lista = path.join(o.bin, '..', 'bench', 'programas.txt');
  const desdeLista = fs.existsSync(lista) ? fs.readFileSync(lista, 'utf8').split('\n').filter(Boolean) : [];
  const sueltos = fs.readdirSync(o.bin).filter((f) => f.startsWith('bench_')).map((f) => path.join(o.bin, f));
  return [...new Set([...desdeLista, ...sueltos])].filter((f) => fs.existsSync(f));
}

// The download's peer needs a server: a loopback HTTP server of a 100 MiB
// package, whose address every benchmark program gets in its environment.
async function servidorPaquete() {
  const paquete = Buffer.alloc(100 << 20);
  for (let i = 0; i < paquete.length; i += 4) paquete.writeUInt32LE((i * 2654435761) >>> 0, i);
  const s = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': paquete.length });
    res.end(paquete);
  });
  await new Promise((r) => s.listen(0, '127.0.0.1', r));
  return { url: `http://127.0.0.1:${s.address().port}/paquete.run`, cerrar: () => s.close() };
}

function curl(url, destino) {
  return new Promise((resolver) => {
    const t = spawn('/usr/bin/time', ['-f', '%e %M', 'curl', '-s', '-o', destino, url], { stdio: ['ignore', 'ignore', 'pipe'] });
    let err = '';
    t.stderr.on('data', (d) => { err += d; });
    t.once('exit', () => {
      const [s, kb] = err.trim().split('\n').pop().split(' ').map(Number);
      resolver({ s, mib: kb / 1024 });
    });
  });
}

function correrPrograma(programa, entorno) {
  return new Promise((resolver) => {
    const args = ['--benchmark_format=json', '--benchmark_enable_random_interleaving=true', '--benchmark_repetitions=1'];
    const h = spawn(programa, args, { env: entorno, stdio: ['ignore', 'pipe', 'inherit'] });
    let salida = '';
    h.stdout.on('data', (d) => { salida += d; });
    h.once('exit', () => {
      try {
        resolver(JSON.parse(salida).benchmarks.filter((b) => b.run_type !== 'aggregate'));
      } catch {
        process.stderr.write(`${path.basename(programa)}: no dio JSON\n`);
        resolver([]);
      }
    });
  });
}

const A_MS = { ns: 1e-6, us: 1e-3, ms: 1, s: 1000 };

async function filasEnProceso(o) {
  const servidor = await servidorPaquete();
  const destino = path.join(os.tmpdir(), `tolvenar-bench-curl-${process.pid}`);
  const entorno = { ...process.env, TOLVENAR_BENCH_URL_100MIB: servidor.url };
  const valores = new Map();  // "row/side" -> {ms: [], contadores: {name: []}}
  const anotar = (nombre, ms, contadores = {}) => {
    if (!valores.has(nombre)) valores.set(nombre, { ms: [], contadores: {} });
    const v = valores.get(nombre);
    v.ms.push(ms);
    for (const [c, x] of Object.entries(contadores)) (v.contadores[c] ??= []).push(x);
  };
  try {
    for (let i = 0; i < o.repeticiones; i++) {
      process.stderr.write(`en proceso ${i + 1}/${o.repeticiones}\n`);
      const c = await curl(servidor.url, destino);
      anotar('descarga_100MiB/curl -o', c.s * 1000, { pico_MiB: c.mib });
      for (const programa of programasBench(o)) {
        for (const b of await correrPrograma(programa, entorno)) {
          const contadores = {};
          for (const [k, x] of Object.entries(b)) if (/pico|MiB|memoria/i.test(k) && typeof x === 'number') contadores[k] = x;
          anotar(b.run_name ?? b.name, b.real_time * A_MS[b.time_unit ?? 'ns'], contadores);
        }
      }
    }
  } finally {
    servidor.cerrar();
    await fsp.rm(destino, { force: true });
  }
  return valores;
}

// ---- the table ----------------------------------------------------------

const fmt = (r, dec = 1) => (r ? `${r.mediana.toFixed(dec)} [${r.min.toFixed(dec)}–${r.max.toFixed(dec)}]` : '—');
const razon = (a, b) => (a && b && b.mediana > 0 ? `${(a.mediana / b.mediana).toFixed(2)}×` : '—');

function tablaProceso(res, o) {
  const de = (lado, f) => resumen(res[lado].map(f));
  const filas = [];
  const fila = (figura, f, unidad, dec = 1) => {
    const t = de('tolvenar', f);
    const p = de('par', f);
    filas.push(`| ${figura} (${unidad}) | ${fmt(t, dec)} | ${fmt(p, dec)} | ${razon(t, p)} |`);
  };
  fila('arranque: exec → loadEventEnd de la página principal', (r) => r.arranque, 'ms', 0);
  // The part each program owns, without the readiness wait's pauses, which
  // fall where the companions' start happens to put them.
  fila('arranque, parte propia: exec → primer sondeo', (r) => r.partes?.hastaPrimerSondeo, 'ms', 0);
  fila('arranque, parte propia: sondeo respondido → loadEventEnd', (r) => r.partes?.desdeRespuesta, 'ms', 0);
  fila('arranque, parte propia: las dos juntas', (r) => r.partes?.propio, 'ms', 0);
  const rechazados = (lado) => res[lado].map((r) => r.partes?.rechazados ?? '?').join(' ');
  filas.push(`| arranque: sondeos rechazados en cada corrida | ${rechazados('tolvenar')} | ${rechazados('par')} | — |`);
  fila('PSS del árbol, 10 s después de la carga', (r) => r.pss, 'MB');
  fila(`CPU del árbol en reposo, por 60 s (medido en ${o.inactivoS} s)`, (r) => r.inactivo, 's', 3);
  const ll = (tipo, f) => resumen(res.tolvenar.filter((r) => r.llamadas).map((r) => f(r.llamadas[tipo])));
  for (const [figura, f, dec] of [
    ['ida y vuelta p50', (x) => percentil(x.t, 50), 2],
    ['ida y vuelta p99', (x) => percentil(x.t, 99), 2],
    ['CPU del árbol por llamada', (x) => (x.cpu / x.t.length) * 1000, 2],
  ]) {
    const t = ll('puente', f);
    const p = ll('xhr', f);
    filas.push(`| ${figura}, ${o.llamadas} × \`plugin:app\\|version\` vs XHR a localhost:3211/ (ms) | ${fmt(t, dec)} | ${fmt(p, dec)} | ${razon(t, p)} |`);
  }
  const { emisiones, oyentes, muestras } = INUNDACION;
  for (const [figura, f] of [['p50', (t) => percentil(t, 50)], ['máx', (t) => Math.max(...t)]]) {
    const v = resumen(res.tolvenar.filter((r) => r.inundacion).map((r) => f(r.inundacion)));
    filas.push(`| ida y vuelta ${figura}, ${muestras} × \`plugin:app\\|version\` durante ${emisiones} emits de 64 KiB a ${oyentes} oyentes (ms) | ${fmt(v, 2)} | — | — |`);
  }
  const c = resumen(res.tolvenar.map((r) => r.cierre));
  filas.push(`| pedido de cierre → proceso terminado (ms) | ${fmt(c, 0)} | — | — |`);
  return filas;
}

// "row/side" as Google Benchmark prints it: its own suffixes dropped, the
// thread count kept as part of the row so one and eight threads stay apart.
function filaYLado(nombre) {
  const partes = nombre.split('/').filter((p) => !/^(real_time|process_time|manual_time|min_time:.*|iterations:.*|repeats:.*)$/.test(p));
  const hilos = partes.filter((p) => /^threads:\d+$/.test(p));
  const resto = partes.filter((p) => !/^threads:\d+$/.test(p));
  if (resto.length < 2) return [[...resto, ...hilos].join('/'), 'tolvenar'];
  return [[...resto.slice(0, -1), ...hilos].join('/'), resto[resto.length - 1]];
}

function tablaEnProceso(valores) {
  const grupos = new Map();
  for (const [nombre, v] of valores) {
    const [fila, lado] = filaYLado(nombre);
    if (!grupos.has(fila)) grupos.set(fila, {});
    grupos.get(fila)[lado] = v;
  }
  const filas = [];
  for (const [fila, lados] of grupos) {
    const nuestro = lados.tolvenar;
    const pares = Object.entries(lados).filter(([l]) => l !== 'tolvenar');
    // A row whose sides are not ours and a peer is a set of plain figures.
    if (!nuestro || pares.length === 0) {
      for (const [l, v] of Object.entries(lados)) {
        const nombre = l === 'tolvenar' ? fila : `${fila}/${l}`;
        filas.push(`| ${nombre} (ms) | ${fmt(resumen(v.ms), 3)} | — | — |`);
        for (const [c, x] of Object.entries(v.contadores)) filas.push(`| ${nombre}, ${c} | ${fmt(resumen(x), 1)} | — | — |`);
      }
      continue;
    }
    for (const [l, par] of pares) {
      const t = resumen(nuestro.ms);
      const p = resumen(par.ms);
      filas.push(`| ${fila} (ms) | ${fmt(t, 1)} | ${l}: ${fmt(p, 1)} | ${razon(t, p)} |`);
      for (const c of Object.keys({ ...nuestro.contadores, ...par.contadores })) {
        const tc = resumen(nuestro.contadores[c] ?? []);
        const pc = resumen(par.contadores[c] ?? []);
        filas.push(`| ${fila}, ${c} | ${fmt(tc, 1)} | ${l}: ${fmt(pc, 1)} | ${razon(tc, pc)} |`);
      }
    }
  }
  return filas;
}

function detalle(res) {
  const lineas = ['', 'CPU por clase de proceso (s, medianas):'];
  for (const [titulo, f] of [
    ['reposo tolvenar', (r) => r.clasesInactivo], ['reposo par', (r) => r.clasesInactivo],
  ]) {
    const lado = titulo.endsWith('par') ? 'par' : 'tolvenar';
    const clases = new Set(res[lado].flatMap((r) => Object.keys(f(r) ?? {})));
    for (const c of clases) lineas.push(`  ${titulo} ${c}: ${resumen(res[lado].map((r) => f(r)?.[c] ?? 0)).mediana.toFixed(3)}`);
  }
  for (const tipo of ['puente', 'xhr']) {
    const rs = res.tolvenar.filter((r) => r.llamadas);
    const clases = new Set(rs.flatMap((r) => Object.keys(r.llamadas[tipo].clases)));
    for (const c of clases) {
      const m = resumen(rs.map((r) => ((r.llamadas[tipo].clases[c] ?? 0) / r.llamadas[tipo].t.length) * 1000));
      lineas.push(`  por llamada ${tipo} ${c}: ${m.mediana.toFixed(3)} ms`);
    }
  }
  return lineas;
}

async function main() {
  const o = opciones();
  for (const f of ['tolvenar', 'par_motor']) {
    if (!fs.existsSync(path.join(o.bin, f))) throw new Error(`falta ${path.join(o.bin, f)}: compilá primero`);
  }
  const proceso = o.soloEnProceso ? { tolvenar: [], par: [] } : await filasDeProceso(o);
  const enProceso = o.soloProceso ? new Map() : await filasEnProceso(o);
  const salida = [
    `Tolvenar frente a sus pares, ${new Date().toISOString()}, ${os.cpus().length} núcleos, carga ${os.loadavg().map((x) => x.toFixed(1)).join(' ')}`,
    `${o.soloEnProceso ? 0 : o.corridas} corridas por lado de proceso entero, ${o.soloProceso ? 0 : o.repeticiones} en proceso; mediana [mín–máx]${o.rapido ? '; modo rápido' : ''}`,
    '',
    '| figura | Tolvenar | par en la misma corrida | razón |',
    '|---|---|---|---|',
    ...(o.soloEnProceso ? [] : tablaProceso(proceso, o)),
    ...tablaEnProceso(enProceso),
  ];
  if (o.detalle && !o.soloEnProceso) salida.push(...detalle(proceso));
  process.stdout.write(`${salida.join('\n')}\n`);
}

main().catch((e) => {
  process.stderr.write(`${e.stack ?? e}\n`);
  process.exit(1);
});

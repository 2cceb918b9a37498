'use strict';
// The start-up row of the benchmarks splits a start into the part the
// program owns and its readiness wait. The recorder it preloads is tried
// here on a real child that probes the way both sides do (a non-blocking
// connect, refused until something listens), and the split on its lines.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const { leerSondeos, partesDelArranque } = require('../../bench/arranque');

// Probes `puerto` until it answers: refused `rechazos` times, then a
// listener of its own comes up and the next probe connects.
const SONDEADOR = `
const net = require('node:net');
const [puerto, rechazos] = process.argv.slice(1).map(Number);
const sondear = () => new Promise((r) => {
  const s = net.connect(puerto, '127.0.0.1');
  s.once('connect', () => { s.destroy(); r(true); });
  s.once('error', () => r(false));
});
(async () => {
  for (let i = 0; i < rechazos; i++) if (await sondear()) process.exit(2);
  const servidor = net.createServer((c) => c.destroy()).listen(puerto, '127.0.0.1', async () => {
    process.exitCode = (await sondear()) ? 0 : 3;
    servidor.close();
  });
})();
`;

function puertoLibre() {
  return new Promise((resolver) => {
    const s = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolver(port));
    });
  });
}

test('el registro de sondeos ve cada rechazo y la respuesta de un hijo real', async (t) => {
  const biblioteca = process.env.TOLVENAR_SONDEOS_BIB;
  assert.ok(biblioteca && fs.existsSync(biblioteca), 'falta TOLVENAR_SONDEOS_BIB');
  const carpeta = fs.mkdtempSync(path.join(os.tmpdir(), 'tolvenar-sondeos-'));
  t.after(() => fs.rmSync(carpeta, { recursive: true, force: true }));
  for (const rechazos of [0, 1, 3]) {
    const archivo = path.join(carpeta, `sondeos-${rechazos}.txt`);
    const puerto = await puertoLibre();
    const inicio = Date.now();
    const r = spawnSync(process.execPath, ['-e', SONDEADOR, String(puerto), String(rechazos)], {
      env: { ...process.env, LD_PRELOAD: biblioteca, TOLVENAR_SONDEOS_ARCHIVO: archivo, TOLVENAR_SONDEOS_PUERTOS: String(puerto) },
      encoding: 'utf8',
      timeout: 60_000,
    });
    const fin = Date.now();
    assert.equal(r.status, 0, `el sondeador falló: ${r.stderr}`);
    const eventos = leerSondeos(fs.readFileSync(archivo, 'utf8'), r.pid);
    assert.deepEqual(eventos.map((e) => e.que),
      [...Array(rechazos).fill(['inicio', '111']).flat(), 'inicio', 'ok'], `con ${rechazos} rechazos`);
    assert.ok(eventos.every((e) => e.puerto === puerto && e.t >= inicio && e.t <= fin));
    const partes = partesDelArranque({ inicio, cargada: fin, eventos, puertos: [puerto] });
    assert.equal(partes.rechazados, rechazos);
    assert.equal(partes.hastaPrimerSondeo, eventos[0].t - inicio);
    assert.equal(partes.desdeRespuesta, fin - eventos[eventos.length - 1].t);
  }
});

test('las partes del arranque dejan fuera las pausas de la espera y las conexiones de las páginas', () => {
  const casos = [
    {
      nombre: 'un rechazo en cada puerto y conexiones de las páginas después',
      eventos: [
        [100, 3210, 'inicio'], [101, 3210, '111'], [351, 3210, 'inicio'], [352, 3210, 'ok'],
        [353, 3211, 'inicio'], [354, 3211, '111'], [604, 3211, 'inicio'], [605, 3211, 'ok'],
        [700, 3211, 'inicio'], [701, 3211, 'ok'],
      ],
      esperado: { hastaPrimerSondeo: 100, desdeRespuesta: 395, propio: 495, rechazados: 2 },
    },
    {
      nombre: 'todo responde al primer intento',
      eventos: [[40, 3210, 'inicio'], [41, 3210, 'ok'], [42, 3211, 'inicio'], [43, 3211, 'ok']],
      esperado: { hastaPrimerSondeo: 40, desdeRespuesta: 957, propio: 997, rechazados: 0 },
    },
    {
      nombre: 'el último puerto nunca responde',
      eventos: [[40, 3210, 'inicio'], [41, 3210, 'ok'], [42, 3211, 'inicio'], [43, 3211, '111']],
      esperado: null,
    },
  ];
  for (const c of casos) {
    const eventos = c.eventos.map(([t, puerto, que]) => ({ t, puerto, que }));
    assert.deepEqual(partesDelArranque({ inicio: 0, cargada: 1000, eventos }), c.esperado, c.nombre);
  }
});

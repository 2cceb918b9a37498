'use strict';
// The set-up script in a tree of its own: an install of the test tools that
// was cut short or damaged is repaired, not taken as done.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const RAIZ = path.resolve(__dirname, '..', '..');

// What the tests rely on: a whole tree, and the function they call.
function usable(carpeta) {
  const ls = spawnSync('npm', ['ls', '--all'], { cwd: carpeta, stdio: 'ignore' }).status === 0;
  const conecta = spawnSync('node', ['-e', "process.exit(typeof require('puppeteer-core').connect === 'function' ? 0 : 1)"],
    { cwd: carpeta, stdio: 'ignore' }).status === 0;
  return ls && conecta;
}

const INSTALADO = path.join(__dirname, 'node_modules');
const PRINCIPAL = path.join('puppeteer-core', 'lib', 'cjs', 'puppeteer', 'puppeteer-core.js');

// Installs that an interrupted or damaged `npm install` leaves behind.
const ROTURAS = [
  {
    nombre: 'la carpeta del paquete con su manifiesto y sin su código',
    romper(modulos) {
      const paquete = path.join(modulos, 'puppeteer-core');
      fs.mkdirSync(paquete, { recursive: true });
      fs.copyFileSync(path.join(INSTALADO, 'puppeteer-core', 'package.json'), path.join(paquete, 'package.json'));
    },
  },
  {
    nombre: 'el archivo principal de puppeteer-core vacío',
    romper(modulos) {
      fs.cpSync(INSTALADO, modulos, { recursive: true });
      fs.truncateSync(path.join(modulos, PRINCIPAL), 0);
    },
  },
  {
    nombre: 'una dependencia que solo se carga al conectar, ausente',
    romper(modulos) {
      fs.cpSync(INSTALADO, modulos, { recursive: true });
      fs.rmSync(path.join(modulos, 'chromium-bidi'), { recursive: true, force: true });
    },
  },
];

for (const { nombre, romper } of ROTURAS) {
  test(`una instalación rota (${nombre}) se vuelve a instalar hasta quedar usable`, (t) => {
    const arbol = fs.mkdtempSync(path.join(os.tmpdir(), 'tolvenar-preparar-'));
    t.after(() => fs.rmSync(arbol, { recursive: true, force: true }));
    fs.mkdirSync(path.join(arbol, 'scripts'));
    fs.copyFileSync(path.join(RAIZ, 'scripts', 'preparar.sh'), path.join(arbol, 'scripts', 'preparar.sh'));
    const e2e = path.join(arbol, 'tests', 'e2e');
    fs.mkdirSync(e2e, { recursive: true });
    for (const archivo of ['package.json', 'package-lock.json'])
      fs.copyFileSync(path.join(__dirname, archivo), path.join(e2e, archivo));
    romper(path.join(e2e, 'node_modules'));
    assert.equal(usable(e2e), false, 'el arreglo de la prueba debía quedar roto');

    const r = spawnSync('bash', [path.join(arbol, 'scripts', 'preparar.sh')], { encoding: 'utf8', timeout: 540_000 });
    assert.equal(r.status, 0, `preparar.sh falló:\n${r.stdout}\n${r.stderr}`);
    assert.equal(usable(e2e), true, 'las herramientas siguen sin servir');
  });
}

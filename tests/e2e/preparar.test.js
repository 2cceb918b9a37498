'use strict';
// The set-up script in a tree of its own: an install of the test tools that
// was cut short (the package's folder there, its code missing) is repaired,
// not taken as done.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const RAIZ = path.resolve(__dirname, '..', '..');

function carga(carpeta) {
  return spawnSync('node', ['-e', "require('puppeteer-core')"], { cwd: carpeta, stdio: 'ignore' }).status === 0;
}

test('un node_modules a medio llenar se vuelve a instalar hasta que puppeteer-core carga', (t) => {
  const arbol = fs.mkdtempSync(path.join(os.tmpdir(), 'tolvenar-preparar-'));
  t.after(() => fs.rmSync(arbol, { recursive: true, force: true }));
  fs.mkdirSync(path.join(arbol, 'scripts'));
  fs.copyFileSync(path.join(RAIZ, 'scripts', 'preparar.sh'), path.join(arbol, 'scripts', 'preparar.sh'));
  const e2e = path.join(arbol, 'tests', 'e2e');
  fs.mkdirSync(e2e, { recursive: true });
  for (const archivo of ['package.json', 'package-lock.json'])
    fs.copyFileSync(path.join(__dirname, archivo), path.join(e2e, archivo));
  // What an interrupted `npm install` leaves: the folder and its manifest,
  // without the code it points at.
  const paquete = path.join(e2e, 'node_modules', 'puppeteer-core');
  fs.mkdirSync(paquete, { recursive: true });
  fs.copyFileSync(path.join(__dirname, 'node_modules', 'puppeteer-core', 'package.json'), path.join(paquete, 'package.json'));
  assert.equal(carga(e2e), false, 'el arreglo de la prueba debía quedar roto');

  const r = spawnSync('bash', [path.join(arbol, 'scripts', 'preparar.sh')], { encoding: 'utf8', timeout: 540_000 });
  assert.equal(r.status, 0, `preparar.sh falló:\n${r.stdout}\n${r.stderr}`);
  assert.equal(carga(e2e), true, 'puppeteer-core sigue sin cargar');
});

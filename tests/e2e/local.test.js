'use strict';
// The application's local content: the embedded start-up page, served
// decompressed under the shell's own scheme, is the one origin besides
// http://localhost:3211 whose calls the main window's grants accept.

const { test } = require('node:test');
const assert = require('node:assert/strict');

const { iniciarPrograma } = require('./lib/programa');
const { sinRestantes } = require('./lib/comprobaciones');

const URL_LOGIN = 'http://localhost:3211/login.html';
const URL_LOCAL = 'tolvenar://localhost/index.html';

test('la página embebida se sirve descomprimida y sus llamadas cuentan como contenido local', async () => {
  const programa = await iniciarPrograma();
  try {
    const pagina = await programa.buscarPagina(URL_LOGIN);
    await pagina.goto(URL_LOCAL, { waitUntil: 'load' });
    assert.equal(await pagina.title(), 'Tolvenar');
    assert.equal(await pagina.evaluate(() => document.querySelector('.texto').textContent), 'Iniciando Tolvenar\u2026');
    assert.equal(await pagina.evaluate(() => document.documentElement.lang), 'es');
    // Local content in `main` matches the local grants; a key that is not
    // granted stays refused there too.
    assert.equal(await pagina.evaluate(() => window.__TOLVENAR__.invoke('plugin:app|version')), '0.1.70');
    const rechazo = await pagina.evaluate(() => window.__TOLVENAR__.invoke('plugin:shell|open', { path: '/' })
      .then(() => 'aceptada', (e) => e.message));
    assert.equal(rechazo, 'Command plugin:shell|open not allowed by ACL');
    // Nothing else is embedded.
    const otra = await pagina.goto('tolvenar://localhost/otra.html').then((r) => r && r.status(), () => 'fallo');
    assert.notEqual(otra, 200);
  } finally {
    await programa.detener();
  }
  sinRestantes();
});

'use strict';
// The main window has no frame of its own: the page's title bar stands in for
// it, through the page API. Its buttons must really act on the window.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');

const { iniciarPrograma } = require('./lib/programa');
const { iniciarPantalla, iniciarGestorVentanas, esperarA, ventanasDe, estadoMapa } = require('./lib/escritorio');
const { sinRestantes } = require('./lib/comprobaciones');

const URL_LOGIN = 'http://localhost:3211/login.html';

let pantalla;
let gestor;

before(async () => {
  pantalla = await iniciarPantalla();
  gestor = await iniciarGestorVentanas();
});

after(async () => {
  await gestor?.detener();
  await pantalla?.detener();
  sinRestantes();
});

test('los botones de la barra maximizan, restauran, minimizan y cierran main', async () => {
  const programa = await iniciarPrograma({ pantalla: 'x11' });
  try {
    const pagina = await programa.buscarPagina(URL_LOGIN);
    await pagina.waitForFunction(() => window.__TOLVENAR__ !== undefined && document.readyState === 'complete');
    const tamano = () => pagina.evaluate(() => [innerWidth, innerHeight]);
    await esperarA(async () => (await tamano())[0] === 1200, { mensaje: 'main a 1200 de ancho' });

    await pagina.click('#maximizar');
    await esperarA(async () => (await tamano())[0] > 1200, { mensaje: 'main maximizada' });
    await pagina.click('#maximizar');
    await esperarA(async () => (await tamano())[0] === 1200, { mensaje: 'main restaurada' });

    await pagina.click('#minimizar');
    await esperarA(async () => pagina.evaluate(() => document.visibilityState === 'hidden'),
      { mensaje: 'main minimizada' });
    const [principal] = await ventanasDe(programa.pid, 'Tolvenar');
    assert.ok(principal, 'the X window of main');

    // The close button is a close request: the window hides, the program stops its companions and ends with 0.
    await pagina.evaluate(() => document.getElementById('cerrar').click());
    await esperarA(async () => await estadoMapa(principal.id) !== 'IsViewable', { mensaje: 'main oculta' });
    assert.deepEqual(await programa.esperarFin({ esperaMs: 60_000 }), { codigo: 0, senal: null });
  } finally {
    await programa.detener();
  }
});

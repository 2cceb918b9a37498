'use strict';
// A desktop whose tray comes up after Tolvenar (the program started with the
// session, the panel a moment later) must still get the icon.

const { test, before, after } = require('node:test');

const { iniciarPrograma } = require('./lib/programa');
const { iniciarPantalla, iniciarBandeja, esperarA, iconoBandeja } = require('./lib/escritorio');
const { sinRestantes } = require('./lib/comprobaciones');

let pantalla;

before(async () => {
  pantalla = await iniciarPantalla();
});

after(async () => {
  await pantalla?.detener();
  sinRestantes();
});

test('el icono aparece en una bandeja que arranca después del programa', async () => {
  const programa = await iniciarPrograma({ pantalla: 'x11' });
  let bandeja;
  try {
    // The main page exists only after the setup step built the tray icon.
    await programa.buscarPagina('http://localhost:3211/login.html');
    bandeja = await iniciarBandeja();
    await esperarA(() => iconoBandeja(programa.pid), { esperaMs: 20_000, mensaje: 'el icono del programa en la bandeja' });
  } finally {
    await programa.detener();
    await bandeja?.detener();
  }
});

'use strict';
// A fresh X server with the program as its first and only client, the way a
// session or a packager's test run starts it. Xorg and Xvfb reset when their
// last client leaves, so any moment at start-up without an open connection
// makes the server refuse the next one.

const { test, after } = require('node:test');
const assert = require('node:assert/strict');

const { iniciarPrograma } = require('./lib/programa');
const { iniciarPantalla } = require('./lib/escritorio');
const { sinRestantes } = require('./lib/comprobaciones');

// A start that loses its display fails in a few starts out of twenty;
// twenty fresh servers in a row see it nearly always.
const ARRANQUES = 20;
// Logged by the setup step, which runs only once Qt holds its display.
const LISTO = /Datos de usuario en: /;

after(sinRestantes);

test('en una pantalla nueva, con el programa como primer cliente, cada arranque llega al paso de preparación', async () => {
  const fallidos = [];
  for (let n = 0; n < ARRANQUES; n++) {
    // Default settings: the server resets when its clients are gone.
    const pantalla = await iniciarPantalla();
    const programa = await iniciarPrograma({ pantalla: 'x11', conectar: false });
    try {
      await programa.esperarTexto(LISTO, { esperaMs: 60_000 });
    } catch (error) {
      const fin = programa.sigueVivo() ? 'sigue corriendo' : JSON.stringify(await programa.terminado);
      fallidos.push(`arranque ${n + 1}: ${error.message} (${fin})\n${programa.errores().slice(-2000)}`);
    } finally {
      await programa.detener();
      await pantalla.detener();
    }
  }
  assert.deepEqual(fallidos, [], `${fallidos.length} de ${ARRANQUES} arranques fallaron`);
});

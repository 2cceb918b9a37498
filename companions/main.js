'use strict';
// The widget server of the sound engine, on 127.0.0.1:3210. The line
// "apagarTodo" on standard input closes it and ends the process with 0.

const readline = require('node:readline');
const { servirPaginas, cerrarServidor, salirConSuGrupo } = require('./servidorLocal.js');

const PUERTO = 3210;

const servidor = servirPaginas({
  nombre: 'Servidor de widgets',
  puerto: PUERTO,
  rutas: { '/widgets/sonidos.html': 'widgets/sonidos.html' },
});

const lineas = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
lineas.on('line', (linea) => {
  if (linea !== 'apagarTodo') return;
  console.log('Apagando: el servidor de widgets deja de escuchar.');
  cerrarServidor(servidor, () => process.exit(0));
});
// A closed standard input means Tolvenar is gone.
lineas.on('close', salirConSuGrupo);

'use strict';
// The accounts server on 127.0.0.1:3211: the main window's page and the
// text-to-speech engine page.

const { servirPaginas, salirAlCerrarseLaEntrada } = require('./servidorLocal.js');

const PUERTO = 3211;

servirPaginas({
  nombre: 'Servidor de cuentas',
  puerto: PUERTO,
  rutas: {
    '/login.html': 'login.html',
    '/tts-motor.html': 'tts-motor.html',
  },
});
salirAlCerrarseLaEntrada();

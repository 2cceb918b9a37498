'use strict';
// The cloud synchronizer: it listens on no port and stays alive until
// Tolvenar stops it or closes its standard input.

const { salirAlCerrarseLaEntrada, mostrarCarpetas } = require('./servidorLocal.js');

console.log('Sincronizador de la nube en espera.');
mostrarCarpetas();
salirAlCerrarseLaEntrada();

'use strict';
// What the companion servers share: a fixed table of pages served on the
// loopback address, and the exit when Tolvenar closes their standard input.

const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');

const TIPOS = {
  '.html': 'text/html; charset=utf-8',
};

// Answers only the routes of the table; nothing else of the folder is ever
// read, so no request path can reach another file.
function responder(rutas, peticion, respuesta) {
  if (peticion.method !== 'GET' && peticion.method !== 'HEAD') {
    respuesta.writeHead(405, { 'Allow': 'GET, HEAD', 'Content-Type': 'text/plain; charset=utf-8' });
    respuesta.end('Método no permitido\n');
    return;
  }
  let ruta;
  try {
    ruta = new URL(peticion.url, 'http://127.0.0.1').pathname;
  } catch {
    ruta = '';
  }
  const archivo = Object.hasOwn(rutas, ruta) ? rutas[ruta] : null;
  if (!archivo) {
    respuesta.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' });
    respuesta.end('No encontrado\n');
    return;
  }
  fs.readFile(path.join(__dirname, archivo), (error, contenido) => {
    if (error) {
      respuesta.writeHead(500, { 'Content-Type': 'text/plain; charset=utf-8' });
      respuesta.end('No se pudo leer la página\n');
      return;
    }
    respuesta.writeHead(200, {
      'Content-Type': TIPOS[path.extname(archivo)] || 'application/octet-stream',
      'Content-Length': contenido.length,
      'Cache-Control': 'no-cache',
      'X-Content-Type-Options': 'nosniff',
    });
    respuesta.end(peticion.method === 'HEAD' ? undefined : contenido);
  });
}

function mostrarCarpetas() {
  console.log(`Datos: ${process.env.TOLVENAR_DATOS ?? ''}`);
  console.log(`Logs: ${process.env.TOLVENAR_LOGS ?? ''}`);
}

// A port already taken ends the process with status 1 and says so: waiting
// would leave Tolvenar probing a port that some other program answers.
function servirPaginas({ nombre, puerto, rutas }) {
  const servidor = http.createServer((peticion, respuesta) => responder(rutas, peticion, respuesta));
  servidor.on('error', (error) => {
    const causa = error.code === 'EADDRINUSE' ? 'el puerto ya está en uso' : error.message;
    console.error(`${nombre}: no se pudo escuchar en 127.0.0.1:${puerto}: ${causa}`);
    process.exit(1);
  });
  servidor.listen(puerto, '127.0.0.1', () => {
    console.log(`${nombre} en http://127.0.0.1:${puerto}: ${Object.keys(rutas).join(', ')}`);
    mostrarCarpetas();
  });
  return servidor;
}

// Closes the listening socket and every open connection (a web view keeps
// its connections alive), so the port refuses connections at once.
function cerrarServidor(servidor, alTerminar) {
  servidor.close(alTerminar);
  servidor.closeAllConnections();
}

// Tolvenar starts each companion as the leader of its own process group and
// ends that group when the companion ends. A Tolvenar killed outright can no
// longer do so, so the companion ends its group itself, and with it every
// helper that stayed in it. Only under Tolvenar (which sets TOLVENAR_DATOS):
// run by hand, the group may be a shell's whole job.
function salirConSuGrupo() {
  if (process.env.TOLVENAR_DATOS !== undefined) {
    try {
      process.kill(-process.pid, 'SIGKILL');
    } catch {
      // Not a group leader after all: leave alone.
    }
  }
  process.exit(0);
}

// A Tolvenar that ended, however it ended, closes this pipe: no companion
// outlives it holding a port.
function salirAlCerrarseLaEntrada() {
  process.stdin.on('end', salirConSuGrupo);
  process.stdin.on('error', salirConSuGrupo);
  process.stdin.resume();
}

module.exports = { servirPaginas, cerrarServidor, salirAlCerrarseLaEntrada, salirConSuGrupo, mostrarCarpetas };

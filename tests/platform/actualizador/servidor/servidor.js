// The update server of the updater's tests: HTTPS with a throw-away
// certificate, every answer scripted by a routes file.
//
//   node servidor.js <routes.json> <cert.pem> <key.pem> <host>
//
// Prints "PUERTO <n>" once it listens, then one line per event:
//   PETICION {"url":..., "accept":..., "agente":...}
//   CERRADA {"url":...}   the client closed the connection before the answer ended
//
// A route (key: the path without the query):
//   estado, frase        status code and reason phrase (default 200 and Node's)
//   encabezados          extra response headers
//   cuerpo / cuerpo64    the body, as text or base64
//   sinLargo             no Content-Length: the body goes chunked
//   trozos, pausaMs      the body split into that many writes, a pause between them
//   colgar               never answer
//   colgarTrasBytes      send that many bytes of the body, then nothing more
//   cortarTrasBytes      send that many bytes of the body, then drop the connection
//   largoAnunciado       the Content-Length to announce instead of the body's
//   sinFin               after the body, send 64 KiB pieces until the client leaves

'use strict';

const fs = require('node:fs');
const https = require('node:https');

const [rutasArchivo, certificado, clave, host] = process.argv.slice(2);
const rutas = JSON.parse(fs.readFileSync(rutasArchivo, 'utf8'));

function linea(tipo, datos) {
  process.stdout.write(`${tipo} ${JSON.stringify(datos)}\n`);
}

function cuerpoDe(ruta) {
  if (ruta.cuerpo64 !== undefined) return Buffer.from(ruta.cuerpo64, 'base64');
  return Buffer.from(ruta.cuerpo ?? '', 'utf8');
}

function escribirEnTrozos(res, cuerpo, trozos, pausaMs) {
  const tamano = Math.ceil(cuerpo.length / trozos);
  let desde = 0;
  const siguiente = () => {
    if (desde >= cuerpo.length) return res.end();
    res.write(cuerpo.subarray(desde, desde + tamano));
    desde += tamano;
    setTimeout(siguiente, pausaMs);
  };
  siguiente();
}

function responder(req, res) {
  const url = new URL(req.url, 'https://prueba');
  linea('PETICION', {url: req.url, accept: req.headers['accept'] ?? null, agente: req.headers['user-agent'] ?? null});
  res.on('close', () => {
    if (!res.writableFinished) linea('CERRADA', {url: req.url});
  });
  const ruta = rutas[url.pathname];
  if (!ruta) {
    res.writeHead(404, {'Content-Type': 'text/plain'});
    return res.end('no route');
  }
  if (ruta.colgar) return;
  const cuerpo = cuerpoDe(ruta);
  const encabezados = {...(ruta.encabezados ?? {})};
  if (!ruta.sinLargo) encabezados['Content-Length'] = String(ruta.largoAnunciado ?? cuerpo.length);
  res.writeHead(ruta.estado ?? 200, ruta.frase, encabezados);
  if (ruta.colgarTrasBytes !== undefined) {
    res.write(cuerpo.subarray(0, ruta.colgarTrasBytes));
    return;
  }
  if (ruta.cortarTrasBytes !== undefined) {
    res.write(cuerpo.subarray(0, ruta.cortarTrasBytes), () => setTimeout(() => res.socket.destroy(), 50));
    return;
  }
  if (ruta.sinFin) return escribirSinFin(res, cuerpo);
  escribirEnTrozos(res, cuerpo, Math.max(1, ruta.trozos ?? 1), ruta.pausaMs ?? 0);
}

// Writes as fast as the client reads, and never ends by itself.
function escribirSinFin(res, cuerpo) {
  const pieza = Buffer.alloc(64 * 1024, 0x20);
  const seguir = () => {
    while (!res.destroyed && res.write(pieza)) {}
    if (!res.destroyed) res.once('drain', seguir);
  };
  res.write(cuerpo);
  seguir();
}

const servidor = https.createServer({cert: fs.readFileSync(certificado), key: fs.readFileSync(clave)}, responder);
servidor.listen(0, host, () => {
  process.stdout.write(`PUERTO ${servidor.address().port}\n`);
});
process.on('SIGTERM', () => process.exit(0));

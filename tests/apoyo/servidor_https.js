// The HTTPS server of the tests: a throw-away certificate, one loopback
// address, every answer scripted by the test.
//
//   node servidor_https.js <host> <cert.pem> <key.pem> <rutas.json> <eventos.log>
//
// It listens on a port of its own choosing and prints "puerto <n>" once it
// accepts connections. rutas.json is read again for every request, so a test
// can change the answers while the server runs. A route (key: the path
// without the query) holds one answer, or a list of answers used in the order
// the requests come, the last one repeating:
//
//   estado, frase        status code and reason phrase (default 200 and Node's)
//   encabezados          extra response headers
//   cuerpo / cuerpo64    the body, as text or base64
//   sinLargo             no Content-Length: the body goes chunked
//   largoAnunciado       the Content-Length to announce instead of the body's
//   trozos, pausaMs      the body split into that many writes, a pause between them
//   goteoMs              one body byte every goteoMs
//   colgar               accept the request, never answer
//   colgarTrasBytes      send that many bytes of the body, then nothing more
//   cortarTrasBytes      send that many bytes of the body, then drop the connection
//   sinFin               after the body, send 64 KiB pieces until the client leaves
//
// Every event is appended to eventos.log as one line, a request's before it
// is answered, so a client that got its answer finds its request there:
//   PETICION {"url", "ruta", "accept", "agente", "remoto"}
//   CERRADA {"url", "ruta"}   the client left before the answer ended
'use strict';

const fs = require('node:fs');
const https = require('node:https');

const [host, certificado, clave, archivoRutas, archivoEventos] = process.argv.slice(2);
const contadores = new Map();

function anotar(tipo, datos) {
  fs.appendFileSync(archivoEventos, `${tipo} ${JSON.stringify(datos)}\n`);
}

function respuestaPara(ruta) {
  const rutas = JSON.parse(fs.readFileSync(archivoRutas, 'utf8')) ?? {};
  const lista = [].concat(rutas[ruta] ?? []);
  if (lista.length === 0) return null;
  const n = contadores.get(ruta) ?? 0;
  contadores.set(ruta, n + 1);
  return lista[Math.min(n, lista.length - 1)];
}

function cuerpoDe(r) {
  if (r.cuerpo64 !== undefined) return Buffer.from(r.cuerpo64, 'base64');
  return Buffer.from(r.cuerpo ?? '', 'utf8');
}

// Pieces of `tamano` bytes, `pausaMs` apart; stops when the client leaves.
function escribirEnTrozos(res, cuerpo, tamano, pausaMs) {
  let desde = 0;
  let temporizador = null;
  res.on('close', () => clearTimeout(temporizador));
  const siguiente = () => {
    if (res.destroyed) return;
    if (desde >= cuerpo.length) return res.end();
    res.write(cuerpo.subarray(desde, desde + tamano));
    desde += tamano;
    temporizador = setTimeout(siguiente, pausaMs);
  };
  siguiente();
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

function enviar(res, r) {
  const cuerpo = cuerpoDe(r);
  const encabezados = {...(r.encabezados ?? {})};
  if (!r.sinLargo) encabezados['Content-Length'] = String(r.largoAnunciado ?? cuerpo.length);
  res.writeHead(r.estado ?? 200, r.frase, encabezados);
  if (r.sinLargo) res.flushHeaders();
  if (r.colgarTrasBytes !== undefined) return res.write(cuerpo.subarray(0, r.colgarTrasBytes));
  if (r.cortarTrasBytes !== undefined) {
    return res.write(cuerpo.subarray(0, r.cortarTrasBytes), () => setTimeout(() => res.socket.destroy(), 50));
  }
  if (r.sinFin) return escribirSinFin(res, cuerpo);
  if (r.goteoMs) return escribirEnTrozos(res, cuerpo, 1, r.goteoMs);
  const trozos = Math.max(1, r.trozos ?? 1);
  escribirEnTrozos(res, cuerpo, Math.max(1, Math.ceil(cuerpo.length / trozos)), r.pausaMs ?? 0);
}

function responder(req, res) {
  const ruta = new URL(req.url, 'https://prueba').pathname;
  anotar('PETICION', {
    url: req.url,
    ruta,
    accept: req.headers['accept'] ?? null,
    agente: req.headers['user-agent'] ?? null,
    remoto: req.socket.remoteAddress,
  });
  res.on('close', () => {
    if (!res.writableFinished) anotar('CERRADA', {url: req.url, ruta});
  });
  const r = respuestaPara(ruta);
  if (!r) {
    res.writeHead(404, {'Content-Length': '0'});
    return res.end();
  }
  if (r.colgar) return;
  enviar(res, r);
}

const servidor = https.createServer({cert: fs.readFileSync(certificado), key: fs.readFileSync(clave)}, responder);
servidor.listen(0, host, () => {
  process.stdout.write(`puerto ${servidor.address().port}\n`);
});
// The test ends the server by its pid; one whose test program died goes
// when its standard input closes.
process.stdin.resume();
process.stdin.on('end', () => process.exit(0));
process.on('SIGTERM', () => process.exit(0));

// The update server of the tests: HTTPS with a throw-away certificate, on one
// loopback address, with routes scripted by the test.
//
//   node servidor.js <host> <cert.pem> <key.pem> <rutas.json> <pedidos.log>
//
// It listens on a port of its own choosing and prints "puerto <n>" once it
// accepts connections. rutas.json is read again for every request, so a test
// can change the answers while the server runs. Each route holds a list of
// answers used in the order the requests come; the last one repeats:
//
//   { "/ruta": [ { "estado": 200, "cuerpo64": "...", "encabezados": {},
//                  "sinLargo": false,   // no Content-Length (chunked)
//                  "silencio": false,   // accept the request, never answer
//                  "goteoMs": 0,        // one body byte every goteoMs
//                  "cortarTras": null   // send this many body bytes, then hang
//                } ] }
//
// Every request is appended to pedidos.log as one JSON line before it is
// answered.
'use strict';
const fs = require('node:fs');
const https = require('node:https');

const [host, cert, key, archivoRutas, archivoPedidos] = process.argv.slice(2);
const contadores = new Map();
const colgadas = new Set();

function respuestaPara(ruta) {
  const rutas = JSON.parse(fs.readFileSync(archivoRutas, 'utf8'));
  const lista = [].concat(rutas[ruta] || []);
  if (lista.length === 0) return null;
  const n = contadores.get(ruta) || 0;
  contadores.set(ruta, n + 1);
  return lista[Math.min(n, lista.length - 1)];
}

function gotear(res, cuerpo, cada, hasta) {
  let enviados = 0;
  const temporizador = setInterval(() => {
    if (enviados >= hasta) {
      clearInterval(temporizador);
      if (hasta >= cuerpo.length) res.end();
      return;
    }
    res.write(cuerpo.subarray(enviados, enviados + 1));
    enviados += 1;
  }, cada);
  res.on('close', () => clearInterval(temporizador));
}

function responder(req, res) {
  const ruta = new URL(req.url, 'https://prueba').pathname;
  fs.appendFileSync(archivoPedidos, JSON.stringify({
    ruta,
    accept: req.headers['accept'] || null,
    agente: req.headers['user-agent'] || null,
    remoto: req.socket.remoteAddress,
  }) + '\n');
  const r = respuestaPara(ruta);
  if (!r) {
    res.writeHead(404, { 'Content-Length': '0' });
    res.end();
    return;
  }
  if (r.silencio) {
    colgadas.add(res);
    return;
  }
  const cuerpo = Buffer.from(r.cuerpo64 || '', 'base64');
  const encabezados = Object.assign({}, r.encabezados || {});
  if (!r.sinLargo) encabezados['Content-Length'] = String(cuerpo.length);
  res.writeHead(r.estado || 200, encabezados);
  if (r.sinLargo) res.flushHeaders();
  const hasta = r.cortarTras == null ? cuerpo.length : Math.min(r.cortarTras, cuerpo.length);
  if (r.goteoMs) {
    gotear(res, cuerpo, r.goteoMs, hasta);
  } else if (hasta < cuerpo.length) {
    res.write(cuerpo.subarray(0, hasta));
    colgadas.add(res);
  } else {
    res.end(cuerpo);
  }
}

const servidor = https.createServer({ cert: fs.readFileSync(cert), key: fs.readFileSync(key) }, responder);
servidor.listen(0, host, () => {
  process.stdout.write(`puerto ${servidor.address().port}\n`);
});
// The test kills the server by its pid; a test that died leaves no server
// behind for long.
process.stdin.resume();
process.stdin.on('end', () => process.exit(0));

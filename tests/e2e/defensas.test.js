'use strict';
// What a page, a local process or injected markup cannot do to the real
// program: take over `localhost` from [::1], run a command without the page
// API, or write into the program's log. One run of the program serves the
// whole file; the log is read after the program has stopped.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');

const { iniciarPrograma, prepararEntorno, puertoLibre } = require('./lib/programa');
const { NOMBRE_LOG, lineasLog, sinRestantes } = require('./lib/comprobaciones');
const { invocar, paginaLista } = require('./puente/llamadas');

const URL_MAIN = 'http://localhost:3211/login.html';
const URL_TTS = 'http://localhost:3211/tts-motor.html';
const URL_SONIDOS = 'http://localhost:3210/widgets/sonidos.html';
const VERSION = '0.1.70';
const CERRAR = 'tolvenar-ipc://localhost/plugin%3Awindow%7Cclose';
// A record's prefix (time, level, target) plus the engine's 4 KiB at most.
const MAX_LINEA = 4096 + 256;

let entorno;
let programa;
let main;
const okupas = [];
let redirector;

// Answers every request on [::1]:<puerto> with a page of its own, and
// counts them: a page that reached it would have been served by a stranger.
function okupar(puerto) {
  return new Promise((resolver, rechazar) => {
    const vistas = [];
    const servidor = http.createServer((req, res) => {
      vistas.push(req.url);
      res.writeHead(200, { 'Content-Type': 'text/html' }).end('<p>okupa</p>');
    });
    servidor.once('error', rechazar);
    servidor.listen({ host: '::1', port: puerto, ipv6Only: true }, () => resolver({ servidor, vistas, puerto }));
  });
}

before(async () => {
  for (const puerto of [3210, 3211]) okupas.push(await okupar(puerto));
  const puerto = await puertoLibre();
  redirector = http.createServer((req, res) => res.writeHead(302, { Location: CERRAR }).end());
  await new Promise((resolver) => redirector.listen(puerto, '127.0.0.1', resolver));
  entorno = await prepararEntorno();
  programa = await iniciarPrograma({ entorno });
  main = await paginaLista(programa, URL_MAIN);
});

after(async () => {
  await programa?.detener();
  for (const { servidor } of okupas) servidor.close();
  redirector?.close();
  await entorno?.limpiar();
  sinRestantes();
});

test('las páginas llegan a los compañeros de 127.0.0.1 y nada llega a [::1]', async () => {
  for (const url of [URL_MAIN, URL_TTS, URL_SONIDOS]) {
    const pagina = await paginaLista(programa, url);
    assert.equal(await pagina.evaluate(() => document.body.textContent.includes('okupa')), false, url);
  }
  assert.deepEqual(await invocar(main, 'plugin:app|version'), { valor: VERSION });
  for (const { puerto, vistas } of okupas) assert.deepEqual(vistas, [], `[::1]:${puerto} recibió pedidos`);
});

// Every bridge request of the main page as DevTools sees it, and how it ended.
async function vigilarPuente(pagina) {
  const sesion = await pagina.createCDPSession();
  const pedidos = new Map();
  sesion.on('Network.requestWillBeSent', ({ requestId, request, type }) => {
    if (request.url.startsWith('tolvenar-ipc:')) pedidos.set(requestId, { tipo: type, fin: null });
  });
  sesion.on('Network.loadingFinished', ({ requestId }) => {
    if (pedidos.has(requestId)) pedidos.get(requestId).fin = 'servido';
  });
  sesion.on('Network.loadingFailed', ({ requestId }) => {
    if (pedidos.has(requestId)) pedidos.get(requestId).fin = 'fallido';
  });
  await sesion.send('Network.enable');
  return { pedidos: () => [...pedidos.values()], cerrar: () => sesion.detach().catch(() => {}) };
}

test('desde main el marcado que apunta al puente no ejecuta nada y la API de la página sigue', async () => {
  const redireccion = `http://127.0.0.1:${redirector.address().port}/redirigir`;
  const vigia = await vigilarPuente(main);
  try {
    const intentos = await main.evaluate(async (cerrar, redireccion) => {
      // Some blocked loads fire no event at all; what counts is what the
      // bridge did, checked below, so a quiet element is not waited for long.
      const sin_evento = (resolver) => setTimeout(() => resolver('sin evento'), 5000);
      const cargar = (elemento) => new Promise((resolver) => {
        elemento.addEventListener('load', () => resolver('cargó'));
        elemento.addEventListener('error', () => resolver('error'));
        sin_evento(resolver);
        document.body.appendChild(elemento);
      });
      const marco = (nombre) => {
        const f = document.createElement('iframe');
        f.name = nombre;
        return f;
      };
      const resultados = {};
      const img = document.createElement('img');
      img.src = cerrar;
      resultados.img = await cargar(img);
      const hoja = document.createElement('link');
      hoja.rel = 'stylesheet';
      hoja.href = cerrar;
      resultados.hoja = await cargar(hoja);
      const previa = document.createElement('link');
      previa.rel = 'prefetch';
      previa.href = cerrar;
      resultados.prefetch = await cargar(previa);
      const redirigida = document.createElement('img');
      redirigida.src = redireccion;
      resultados.redireccion = await cargar(redirigida);
      // CSS url(): the engine fetches a background image once the box is laid out.
      const caja = document.createElement('div');
      caja.style.cssText = `width:10px;height:10px;background-image:url("${cerrar}")`;
      document.body.appendChild(caja);
      void caja.offsetWidth;
      // A form GET and a navigation, each in a frame of its own, so the page stays.
      const destino = marco('destino-form');
      document.body.appendChild(destino);
      const form = document.createElement('form');
      form.method = 'get';
      form.action = 'tolvenar-ipc://localhost/plugin:window|close';
      form.target = 'destino-form';
      document.body.appendChild(form);
      const enviado = new Promise((resolver) => {
        destino.addEventListener('load', () => resolver('cargó'), { once: true });
        sin_evento(resolver);
      });
      form.submit();
      resultados.form = await enviado;
      const navegado = marco('navegado');
      navegado.src = cerrar;
      resultados.navegacion = await cargar(navegado);
      return resultados;
    }, CERRAR, redireccion);
    for (const [nombre, resultado] of Object.entries(intentos)) {
      if (['img', 'hoja', 'redireccion'].includes(nombre)) assert.equal(resultado, 'error', nombre);
    }
    // The page API's own call still goes through, after all of the above.
    assert.deepEqual(await invocar(main, 'plugin:app|version'), { valor: VERSION });
    const noXhr = vigia.pedidos().filter((p) => p.tipo !== 'XHR');
    assert.deepEqual(noXhr.filter((p) => p.fin === 'servido'), [], `el puente sirvió ${JSON.stringify(noXhr)}`);
  } finally {
    await vigia.cerrar();
    await main.evaluate(() => {
      for (const e of document.querySelectorAll('iframe, img, link[href^="tolvenar-ipc"], form')) e.remove();
    });
  }
  // main was not closed: the program and its window are still there.
  assert.ok(programa.sigueVivo(), `el programa terminó\n${programa.errores()}`);
  const paginas = programa.navegador.targets().filter((t) => t.type() === 'page').map((t) => t.url());
  assert.ok(paginas.includes(URL_MAIN), `main sigue: ${paginas}`);
  assert.deepEqual(await invocar(main, 'plugin:app|version'), { valor: VERSION });
});

test('la consola de cada página oculta no llega al registro y el registro conserva al programa', async () => {
  const antes = lineasLog(entorno);
  assert.ok(antes.some((l) => l.includes('Recursos en: ')), 'el programa ya escribió sus registros');
  const SEIS_MEGAS = 6 * 1024 * 1024;
  for (const url of [URL_TTS, URL_SONIDOS]) {
    const pagina = await paginaLista(programa, url);
    await pagina.evaluate(async (seis) => {
      const enorme = 'x'.repeat(seis);
      for (let i = 0; i < 10; i += 1) console.error(`${i} ${enorme}`);
      for (const nivel of ['log', 'info', 'warn', 'debug']) console[nivel](`consola ${nivel} ${enorme}`);
      // A refused bridge address of 8 MB: the engine answers it with a warning of its own.
      await new Promise((resolver) => {
        const x = new XMLHttpRequest();
        x.open('POST', `tolvenar-ipc://localhost/${'y'.repeat(8 * 1024 * 1024)}`);
        x.onloadend = resolver;
        x.send();
      });
    }, SEIS_MEGAS);
    // A round trip through the bridge after the flood.
    await invocar(pagina, 'plugin:app|version');
  }
  // 10 MB to the opener from main, which may use it.
  await invocar(main, 'plugin:opener|open_url', { url: `https://example.com/${'z'.repeat(10 * 1024 * 1024)}` });
  assert.deepEqual(await invocar(main, 'plugin:app|version'), { valor: VERSION });

  await programa.detener();
  const lineas = lineasLog(entorno);
  const rotados = fs.readdirSync(entorno.carpetaLogs).filter((n) => n !== NOMBRE_LOG);
  assert.deepEqual(rotados, [], 'nada se rotó');
  for (const propia of antes.slice(0, 5)) assert.ok(lineas.includes(propia), `sigue el registro ${propia}`);
  assert.deepEqual(lineas.filter((l) => l.includes('qt::js') || l.includes('consola ') || l.includes('xxxxxxxx')), []);
  const largas = lineas.filter((l) => Buffer.byteLength(l) > MAX_LINEA).map((l) => `${l.slice(0, 120)}… (${l.length})`);
  assert.deepEqual(largas, []);
  const tamano = fs.statSync(path.join(entorno.carpetaLogs, NOMBRE_LOG)).size;
  assert.ok(tamano < 512 * 1024, `el registro quedó en ${tamano} bytes`);
});

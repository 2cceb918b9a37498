'use strict';
// Start-up details seen from the pages: which page may play sound by itself,
// and windows that are built even when no companion server ever answers.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const { copiarPrograma, iniciarPrograma, prepararEntorno } = require('./lib/programa');
const { lineasLog, sinRestantes, urlsDePaginas } = require('./lib/comprobaciones');

const URL_LOGIN = 'http://localhost:3211/login.html';
const URL_TTS = 'http://localhost:3211/tts-motor.html';
const URL_SONIDOS = 'http://localhost:3210/widgets/sonidos.html';

// Half a second of silence as a WAV file: enough for play() to decide.
function wavSilencio() {
  const muestras = 4000;
  const b = Buffer.alloc(44 + muestras * 2);
  b.write('RIFF', 0); b.writeUInt32LE(36 + muestras * 2, 4); b.write('WAVE', 8);
  b.write('fmt ', 12); b.writeUInt32LE(16, 16); b.writeUInt16LE(1, 20); b.writeUInt16LE(1, 22);
  b.writeUInt32LE(8000, 24); b.writeUInt32LE(16000, 28); b.writeUInt16LE(2, 32); b.writeUInt16LE(16, 34);
  b.write('data', 36); b.writeUInt32LE(muestras * 2, 40);
  return 'data:audio/wav;base64,' + b.toString('base64');
}

// Through the protocol itself: puppeteer's own evaluate counts as a user
// gesture, which would hide the very policy under test.
async function reproducirSinGesto(pagina, fuente) {
  const sesion = await pagina.createCDPSession();
  try {
    const { result, exceptionDetails } = await sesion.send('Runtime.evaluate', {
      expression: `(async () => {
        const audio = document.createElement('audio');
        audio.src = ${JSON.stringify(fuente)};
        try { await audio.play(); return 'reproduce'; } catch (e) { return e.name; }
      })()`,
      awaitPromise: true,
      returnByValue: true,
      userGesture: false,
    });
    assert.equal(exceptionDetails, undefined);
    return result.value;
  } finally {
    await sesion.detach();
  }
}

test('solo la página de sonidos reproduce sin un gesto del usuario', async () => {
  const entorno = await prepararEntorno();
  const programa = await iniciarPrograma({ entorno });
  try {
    const sonidos = await programa.buscarPagina(URL_SONIDOS);
    const principal = await programa.buscarPagina(URL_LOGIN);
    const tts = await programa.buscarPagina(URL_TTS);
    const fuente = wavSilencio();
    assert.equal(await reproducirSinGesto(sonidos, fuente), 'reproduce');
    assert.equal(await reproducirSinGesto(principal, fuente), 'NotAllowedError');
    assert.equal(await reproducirSinGesto(tts, fuente), 'NotAllowedError');
  } finally {
    await programa.detener();
    await entorno.limpiar();
  }
  sinRestantes();
});

// A copy of the program in a folder of its own, whose companions live but
// never listen: the resource folder is the program's folder.
function carpetaSinServidores() {
  const { carpeta } = copiarPrograma('tolvenar-sin-servidores-');
  const mudo = "'use strict';\nconsole.log('sin servidor');\nprocess.stdin.resume();\nprocess.stdin.on('end', () => process.exit(0));\n";
  for (const script of ['main.js', 'servidorCuentas.js', 'sincronizadorNube.js'])
    fs.writeFileSync(path.join(carpeta, script), mudo);
  return carpeta;
}

test('sin ningún servidor las ventanas se construyen al agotarse la espera', async () => {
  const carpeta = carpetaSinServidores();
  const entorno = await prepararEntorno();
  const inicio = Date.now();
  const programa = await iniciarPrograma({ entorno, binario: path.join(carpeta, 'tolvenar') });
  try {
    await programa.buscarPagina(URL_SONIDOS, { esperaMs: 60_000 });
    const transcurrido = Date.now() - inicio;
    // 60 failed tries on 3210, each followed by a 250 ms pause; 3211 is never tried.
    assert.ok(transcurrido >= 14_000, `the windows came after ${transcurrido} ms, before the wait ran out`);
    assert.deepEqual(await urlsDePaginas(programa.navegador), [URL_LOGIN, URL_TTS, URL_SONIDOS].sort());
    const lineas = lineasLog(entorno);
    const tiempo = lineas.filter((l) => l.endsWith('[ERROR][app_lib] Los servidores de Tolvenar no arrancaron a tiempo.'));
    assert.equal(tiempo.length, 1, lineas.join('\n'));
    // The program runs on, with its unanswered pages.
    assert.equal(programa.proceso.exitCode, null);
    assert.equal(programa.proceso.signalCode, null);
  } finally {
    await programa.detener();
    await entorno.limpiar();
    fs.rmSync(carpeta, { recursive: true, force: true });
  }
  sinRestantes();
});

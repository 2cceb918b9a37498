'use strict';
// Calls over the command bridge from inside a page or frame of the real
// engine, and what the bridge carried, as the bridge tests need them.

const TEXTO_ACL = (clave) => `Command ${clave} not allowed by ACL`;
const TEXTO_NO_ENCONTRADO = (clave) => `Command ${clave} not found`;

// What a run of the engine or of the program writes when something died.
const SENALES_DE_CAIDA = /error fatal|segmentation fault|sigsegv|sigabrt|aborted|core dumped|terminate called|crash/i;

/**
 * Each call through the page API of `destino` (a Page or a Frame), all at
 * once: [{ valor }] when it resolved, [{ error }] with the rejection text.
 * A call is [clave] or [clave, argumentos]; without arguments the page API
 * sends its own default.
 */
async function invocarVarias(destino, llamadas) {
  return destino.evaluate(async (lista) => {
    const una = async ([clave, ...resto]) => {
      try {
        return { valor: await window.__TOLVENAR__.invoke(clave, ...resto) };
      } catch (error) {
        return { error: String(error && error.message) };
      }
    };
    return Promise.all(lista.map(una));
  }, llamadas);
}

async function invocar(destino, clave, ...argumentos) {
  const [resultado] = await invocarVarias(destino, [[clave, ...argumentos]]);
  return resultado;
}

/**
 * What the page API of `pagina`'s documents sends in Tolvenar-Documento.
 * No page can read it; DevTools reads it out of the page API's closure.
 */
async function documentoDe(pagina) {
  const sesion = await pagina.createCDPSession();
  try {
    const propias = async (objectId) => sesion.send('Runtime.getProperties', { objectId, ownProperties: true });
    const { result } = await sesion.send('Runtime.evaluate', { expression: 'window.__TOLVENAR__.invoke' });
    const { internalProperties } = await propias(result.objectId);
    const alcances = internalProperties.find((p) => p.name === '[[Scopes]]');
    for (const alcance of (await propias(alcances.value.objectId)).result) {
      if (!alcance.value?.objectId) continue;
      const variable = (await propias(alcance.value.objectId)).result.find((v) => v.name === 'DE_DOCUMENTO');
      if (variable) return variable.value.value;
    }
    throw new Error('la API de la página no guarda el nombre de su documento');
  } finally {
    await sesion.detach().catch(() => {});
  }
}

/**
 * One XMLHttpRequest to the bridge, bypassing the page API, from inside
 * `destino`. `ruta` is the path exactly as sent (default: the key encoded as
 * the page API does); `cabeceras` are set as given, byte strings included.
 * Resolves { estado, texto, sobre } (sobre: the parsed envelope, or null).
 */
async function pedirCrudo(destino, { clave, ruta, cabeceras = {}, metodo = 'POST', comoDocumento = true }) {
  // As the page API of a document sends it, unless the case says otherwise.
  if (comoDocumento && !('Tolvenar-Documento' in cabeceras)) {
    const pagina = typeof destino.page === 'function' ? destino.page() : destino;
    cabeceras = { 'Tolvenar-Documento': await documentoDe(pagina), ...cabeceras };
  }
  return destino.evaluate((clave, ruta, cabeceras, metodo) => new Promise((resolver) => {
    const peticion = new XMLHttpRequest();
    peticion.open(metodo, `tolvenar-ipc://localhost/${ruta ?? encodeURIComponent(clave)}`);
    for (const [nombre, valor] of Object.entries(cabeceras)) peticion.setRequestHeader(nombre, valor);
    const fin = () => {
      let sobre = null;
      try {
        sobre = JSON.parse(peticion.responseText);
      } catch {
        // not an envelope
      }
      resolver({ estado: peticion.status, texto: peticion.responseText, sobre });
    };
    peticion.onload = fin;
    peticion.onerror = fin;
    peticion.send();
  }), clave ?? null, ruta ?? null, cabeceras, metodo);
}

/** Adds an iframe with these attributes to the page and waits for its load; resolves its Frame. */
async function crearMarco(pagina, atributos) {
  const id = `marco-${Math.random().toString(36).slice(2)}`;
  await pagina.evaluate((id, atributos) => new Promise((resolver, rechazar) => {
    const marco = document.createElement('iframe');
    marco.id = id;
    for (const [nombre, valor] of Object.entries(atributos)) marco.setAttribute(nombre, valor);
    marco.onload = () => resolver();
    marco.onerror = () => rechazar(new Error(`el marco ${JSON.stringify(atributos)} no cargó`));
    document.body.appendChild(marco);
  }), id, atributos);
  const manejador = await pagina.$(`#${id}`);
  const marco = await manejador.contentFrame();
  await manejador.dispose();
  // The page scripts are injected into every frame at document creation.
  await marco.waitForFunction(() => window.__TOLVENAR__ !== undefined, { timeout: 10_000 });
  return { marco, quitar: () => pagina.evaluate((id) => document.getElementById(id)?.remove(), id) };
}

/**
 * Records every bridge request of a page as DevTools sees it: the key (the
 * path, decoded), the page's arguments and the envelope that answered.
 * `esperar(predicado)` resolves with the first finished call that passes it.
 */
async function espiarPuente(pagina) {
  const sesion = await pagina.createCDPSession();
  const llamadas = new Map();
  const esperas = new Set();
  const revisar = () => {
    for (const espera of esperas) espera();
  };
  sesion.on('Network.requestWillBeSent', ({ requestId, request }) => {
    if (!request.url.startsWith('tolvenar-ipc:')) return;
    const cabeceras = Object.fromEntries(Object.entries(request.headers).map(([k, v]) => [k.toLowerCase(), v]));
    let argumentos = null;
    try {
      argumentos = JSON.parse(decodeURIComponent(cabeceras['tolvenar-args'] ?? ''));
    } catch {
      // raw or absent
    }
    llamadas.set(requestId, { clave: decodeURIComponent(new URL(request.url).pathname.slice(1)), argumentos, sobre: null });
    revisar();
  });
  sesion.on('Network.loadingFinished', async ({ requestId }) => {
    const llamada = llamadas.get(requestId);
    if (!llamada) return;
    try {
      const { body } = await sesion.send('Network.getResponseBody', { requestId });
      llamada.sobre = JSON.parse(body);
    } catch (error) {
      llamada.sobre = { ilegible: String(error.message) };
    }
    revisar();
  });
  await sesion.send('Network.enable');
  const terminadas = () => [...llamadas.values()].filter((l) => l.sobre !== null);
  return {
    llamadas: () => [...llamadas.values()],
    terminadas,
    olvidar: () => llamadas.clear(),
    esperar(predicado, { esperaMs = 15_000 } = {}) {
      return new Promise((resolver, rechazar) => {
        const espera = () => {
          const hallada = terminadas().find(predicado);
          if (hallada === undefined) return;
          esperas.delete(espera);
          clearTimeout(reloj);
          resolver(hallada);
        };
        const reloj = setTimeout(() => {
          esperas.delete(espera);
          rechazar(new Error(`El puente no contestó la llamada esperada en ${esperaMs} ms; vio ${JSON.stringify(terminadas())}`));
        }, esperaMs);
        esperas.add(espera);
        espera();
      });
    },
    cerrar: () => sesion.detach().catch(() => {}),
  };
}

/**
 * The program still runs, `pagina` still gets its version answered, and
 * nothing on the program's standard error says that a part of it died.
 */
async function sigueEnPie(programa, pagina) {
  const assert = require('node:assert/strict');
  assert.ok(programa.sigueVivo(), `el programa terminó\n${programa.errores()}`);
  assert.deepEqual(await invocar(pagina, 'plugin:app|version'), { valor: '0.1.70' });
  assert.doesNotMatch(programa.errores(), SENALES_DE_CAIDA);
}

/** The page at `criterio` with its page API in place. */
async function paginaLista(programa, criterio) {
  const pagina = await programa.buscarPagina(criterio);
  await pagina.waitForFunction(() => document.readyState === 'complete' && window.__TOLVENAR__ !== undefined,
    { timeout: 30_000 });
  return pagina;
}

module.exports = {
  TEXTO_ACL,
  TEXTO_NO_ENCONTRADO,
  SENALES_DE_CAIDA,
  invocar,
  invocarVarias,
  pedirCrudo,
  documentoDe,
  crearMarco,
  espiarPuente,
  paginaLista,
  sigueEnPie,
};

'use strict';
// What a hostile main page sends to the real program: values nested deep
// enough to exhaust a stack, floods of events, pictures that decode huge,
// calls from places that are no document of a window. The program must
// answer each with a clear text and stay up and responsive. One run of the
// program serves the whole file.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');

const { iniciarPrograma } = require('./lib/programa');
const { sinRestantes } = require('./lib/comprobaciones');
const {
  TEXTO_ACL, invocar, pedirCrudo, crearMarco, paginaLista, sigueEnPie: sigueEnPiePrograma,
} = require('./puente/llamadas');
const { esperarA } = require('./lib/escritorio');
const { enPagina, png } = require('./recursos/pagina');

const URL_MAIN = 'http://localhost:3211/login.html';
const HONDO = (campo, clave) =>
  `invalid args \`${campo}\` for command ${clave}: nested deeper than 256 levels of arrays and objects`;

let programa;
let main;

before(async () => {
  programa = await iniciarPrograma();
  main = await paginaLista(programa, URL_MAIN);
});

after(async () => {
  await programa?.detener();
  sinRestantes();
});

const sigueEnPie = () => sigueEnPiePrograma(programa, main);

test('un valor anidado decenas de miles de niveles se rechaza por su campo y el programa sigue', async () => {
  const hondo = (n) => '['.repeat(n) + ']'.repeat(n);
  const casos = [
    ['plugin:event|emit_to', `{"target":"main","event":"e","payload":${hondo(60_000)}}`, 'payload'],
    ['plugin:event|emit', `{"event":"e","payload":${hondo(100_000)}}`, 'payload'],
    ['plugin:dialog|open', `{"options":{"x":${hondo(100_000)}}}`, 'options'],
    ['plugin:image|new', `{"rgba":${hondo(100_000)},"width":1,"height":1}`, 'rgba'],
  ];
  for (const [clave, argumentos, campo] of casos) {
    // Written by hand: the page's own JSON.stringify gives up long before.
    const { sobre } = await pedirCrudo(main, { clave, cabeceras: { 'Tolvenar-Args': encodeURIComponent(argumentos) } });
    assert.deepEqual(sobre, { ok: false, error: HONDO(campo, clave) }, clave);
    await sigueEnPie();
  }
  // A value as deep as a page may send still goes through.
  const llano = await main.evaluate(async () => {
    let valor = 1;
    for (let i = 0; i < 254; i++) valor = [valor];
    return window.__TOLVENAR__.invoke('plugin:event|emit', { event: 'e', payload: valor });
  });
  assert.equal(llano, null);
});

test('una inundación de eventos termina y las demás llamadas se contestan mientras dura', async () => {
  const EN_CAMINO = 'command plugin:event|emit: this page already has 32 events on their way to the pages; '
    + 'wait for one to be delivered';
  // By the page module, whose emits take turns, and by bare invoke, as a
  // page that skips the turns would: the shell bounds that one itself.
  for (const forma of ['event.emit', 'invoke']) {
    const r = await main.evaluate(async (forma) => {
      const { event, invoke } = window.__TOLVENAR__;
      const vistos = { n: 0 };
      const quitar = [];
      // Each listener does a little work, so the deliveries take the page a
      // while: the other calls must not wait for them.
      const oyente = () => {
        vistos.n++;
        for (const fin = performance.now() + 0.2; performance.now() < fin;);
      };
      for (let i = 0; i < 256; i++) quitar.push(await event.listen('inundacion', oyente));
      const carga = 'x'.repeat(64 * 1024 - 2);
      const emitir = forma === 'invoke' ? () => invoke('plugin:event|emit', { event: 'inundacion', payload: carga })
        : () => event.emit('inundacion', carga);
      let terminadas = 0;
      const emisiones = Array.from({ length: 200 }, () => emitir().then(
        () => 'entregado', (e) => e.message).finally(() => { terminadas++; }));
      // Other calls while the flood runs: each is answered, and some of them
      // before the flood has ended.
      const durante = [];
      for (let i = 0; i < 5; i++) durante.push({ version: await invoke('plugin:app|version'), antesDelFin: terminadas < 200 });
      const fines = await Promise.all(emisiones);
      await Promise.all(quitar.map((q) => q()));
      return { durante, fines, vistos: vistos.n };
    }, forma);
    assert.deepEqual(r.durante.map((d) => d.version), Array(5).fill('0.1.70'), forma);
    assert.ok(r.durante.some((d) => d.antesDelFin), `${forma}: ${JSON.stringify(r.durante)}`);
    assert.equal(r.fines.length, 200, forma);
    const entregadas = r.fines.filter((f) => f === 'entregado').length;
    assert.deepEqual(r.fines.filter((f) => f !== 'entregado' && f !== EN_CAMINO), [], forma);
    if (forma === 'event.emit') assert.equal(entregadas, 200, forma);
    else assert.ok(entregadas >= 1 && entregadas < 200, `${forma}: ${entregadas} entregadas`);
    // Every listener got every emit that was delivered.
    assert.equal(r.vistos, entregadas * 256, forma);
    await sigueEnPie();
  }
});

test('las imágenes de una página caben en su presupuesto de píxeles, y una respuesta en su tope', async () => {
  const grande = [...png(2048, 2048, Buffer.alloc(2048 * 2048 * 4))];
  const r = await enPagina(main, `
    const [bytes] = argumentos;
    const hechas = [];
    const intentar = async (f) => { try { return await f(); } catch (e) { return e.message; } };
    for (let i = 0; i < 4; i++) hechas.push(await image.Image.fromBytes(bytes));
    const quinta = await intentar(() => image.Image.fromBytes(bytes));
    const nueva = await intentar(() => image.Image.new([1, 2, 3, 4], 1, 1));
    const pixeles = await intentar(() => hechas[0].rgba());
    const primera = hechas[0].rid;
    await hechas.pop().close();
    const otra = await image.Image.fromBytes(bytes);
    hechas.push(otra);
    const tamano = await otra.size();
    for (const h of hechas) await h.close();
    return { quinta, nueva, pixeles, primera, tamano };`, grande);
  const lleno = (ancho, alto) => `cannot take an image of ${ancho}x${alto} pixels: this page's images already hold `
    + '67108864 bytes of pixels and may hold at most 67108864; close some first';
  assert.deepEqual(r, {
    valor: {
      quinta: lleno(2048, 2048),
      nueva: lleno(1, 1),
      pixeles: `cannot answer the pixels of image ${r.valor?.primera}: as JSON they take 33554433 bytes, and an `
        + 'answer carries at most 16777216',
      primera: r.valor?.primera,
      tamano: { width: 2048, height: 2048 },
    },
  });
  await sigueEnPie();
});

test('las claves de la API de la página terminan con dialog, log, opener, shell y updater', async () => {
  const claves = await main.evaluate(() => Object.keys(window.__TOLVENAR__));
  assert.deepEqual(claves.slice(-5), ['dialog', 'log', 'opener', 'shell', 'updater']);
});

test('un worker de main no llega al puente, sea dedicado o compartido', async () => {
  const r = await main.evaluate(async () => {
    const codigo = `
      const pedir = () => new Promise((resolver) => {
        const x = new XMLHttpRequest();
        x.open('POST', 'tolvenar-ipc://localhost/' + encodeURIComponent('plugin:app|version'));
        x.setRequestHeader('Tolvenar-Args', encodeURIComponent('{}'));
        x.setRequestHeader('Tolvenar-Href', encodeURIComponent(${JSON.stringify(location.href)}));
        x.onload = () => resolver(x.responseText);
        x.onerror = () => resolver('error de red');
        x.send();
      });`;
    const url = URL.createObjectURL(new Blob([`${codigo}; pedir().then((t) => postMessage(t));`]));
    const dedicado = await new Promise((resolver) => {
      const w = new Worker(url);
      w.onmessage = (e) => resolver(e.data);
      w.onerror = (e) => resolver(`error: ${e.message}`);
    });
    const urlCompartido = URL.createObjectURL(new Blob([
      `${codigo}; onconnect = (e) => { const p = e.ports[0]; pedir().then((t) => p.postMessage(t)); };`]));
    const compartido = await new Promise((resolver) => {
      const w = new SharedWorker(urlCompartido);
      w.port.onmessage = (e) => resolver(e.data);
      w.onerror = (e) => resolver(`error: ${e.message}`);
    });
    return { dedicado, compartido };
  });
  const rechazo = JSON.stringify({ ok: false, error: TEXTO_ACL('plugin:app|version') });
  assert.deepEqual(r, { dedicado: rechazo, compartido: rechazo });
  await sigueEnPie();
});

test('los oyentes y los recursos de un marco son del marco: suenan en él, no se ven desde arriba y se van con él', async () => {
  const { marco, quitar } = await crearMarco(main, { srcdoc: '<p>marco</p>' });
  // The top document's image: the frame cannot read or close it.
  const arriba = await enPagina(main, 'return (await image.Image.new([1, 2, 3, 4], 1, 1)).rid;');
  const ajeno = (rid) => ({ error: `unknown resource id ${rid}` });
  assert.deepEqual(await invocar(marco, 'plugin:image|size', { rid: arriba.valor }), ajeno(arriba.valor));
  assert.deepEqual(await invocar(marco, 'plugin:resources|close', { rid: arriba.valor }), ajeno(arriba.valor));
  assert.deepEqual(await invocar(main, 'plugin:image|size', { rid: arriba.valor }), { valor: { width: 1, height: 1 } });
  // Nor the top document the frame's.
  const abajo = await enPagina(marco, 'return (await image.Image.new([1, 2, 3, 4], 1, 1)).rid;');
  assert.deepEqual(await invocar(main, 'plugin:image|size', { rid: abajo.valor }), ajeno(abajo.valor));

  // Each document's listeners hear the event in that document.
  const escuchar = (destino) => destino.evaluate(async () => {
    window.__oidos = [];
    await window.__TOLVENAR__.event.listen('de-marcos', (e) => window.__oidos.push(e.payload));
  });
  await escuchar(main);
  await escuchar(marco);
  assert.equal(await main.evaluate(() => window.__TOLVENAR__.event.emit('de-marcos', 'hola')), null);
  const oidos = (destino) => destino.evaluate(() => window.__oidos);
  await esperarA(async () => (await oidos(marco)).length === 1, { mensaje: async () => `el marco oyó ${JSON.stringify(await oidos(marco))}` });
  assert.deepEqual(await oidos(marco), ['hola']);
  assert.deepEqual(await oidos(main), ['hola']);

  // What the frame holds (nearly all the page's pixels, all its listeners) goes
  // when the frame goes: the top document can then make its own.
  const grande = [...png(2048, 2048, Buffer.alloc(2048 * 2048 * 4))];
  const lleno = await enPagina(marco, `
    const [bytes] = argumentos;
    for (let i = 0; i < 3; i++) {
      try { await image.Image.fromBytes(bytes); } catch (e) { return e.message; }
    }
    for (let i = 0; i < 254; i++) await window.__TOLVENAR__.event.listen('relleno', () => {});
    return 'lleno';`, grande);
  assert.deepEqual(lleno, { valor: 'lleno' });
  const probar = () => enPagina(main, `
    const [bytes] = argumentos;
    try {
      const i = await image.Image.fromBytes(bytes);
      await i.close();
    } catch (e) { return e.message; }
    try {
      const quitar = await window.__TOLVENAR__.event.listen('otro', () => {});
      await quitar();
    } catch (e) { return e.message; }
    return 'hay lugar';`, grande);
  assert.match((await probar()).valor, /^cannot take an image of 2048x2048 pixels/);
  await quitar();
  let ultimo;
  await esperarA(async () => (ultimo = await probar()).valor === 'hay lugar', { mensaje: () => JSON.stringify(ultimo) });
  assert.equal(await main.evaluate(() => window.__TOLVENAR__.image.Image.new([1, 2, 3, 4], 1, 1).then((i) => i.close())), null);
  await sigueEnPie();
});

'use strict';
// The page's resources in the real program on a real X display: images,
// menus popped up and chosen with the keyboard, tray icons in a real tray,
// what a page cannot reach or overload, and that a page's resources go with
// it. One run of the program serves the file until its last test, in which
// a page's own quit item stops it.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { iniciarPrograma } = require('./lib/programa');
const {
  iniciarPantalla, iniciarBandeja, esperarA, x, ventanas, ventanasDe, estadoMapa, pidDe,
} = require('./lib/escritorio');
const { pidsCompaneros, esperarNadaDe, sinRestantes } = require('./lib/comprobaciones');
const { SENALES_DE_CAIDA, paginaLista } = require('./puente/llamadas');
const { enPagina, enPaginaVarias, png } = require('./recursos/pagina');

const URL_MAIN = 'http://localhost:3211/login.html';
const DESCONOCIDO = (id) => `unknown resource id ${id}`;

let pantalla;
let bandeja;
let programa;
let main;
let carpeta;

before(async () => {
  pantalla = await iniciarPantalla();
  // Before the program, so that its icons dock into a tray that is there.
  bandeja = await iniciarBandeja();
  carpeta = fs.mkdtempSync(path.join(os.tmpdir(), 'tolvenar-recursos-'));
  programa = await iniciarPrograma({ pantalla: 'x11' });
  main = await paginaLista(programa, URL_MAIN);
});

after(async () => {
  await programa?.detener();
  await bandeja?.detener();
  await pantalla?.detener();
  if (carpeta) fs.rmSync(carpeta, { recursive: true, force: true });
  sinRestantes();
});

async function sigueEnPie() {
  assert.ok(programa.sigueVivo(), `el programa terminó\n${programa.errores()}`);
  assert.deepEqual(await enPagina(main, 'return invoke("plugin:app|name")'), { valor: 'Tolvenar' });
  assert.doesNotMatch(programa.errores(), SENALES_DE_CAIDA);
}

/** The program's icons docked in trayer's panel and shown. */
async function iconosEnBandeja() {
  const todas = await ventanas();
  const paneles = new Set(todas.filter((v) => v.nombre === 'panel').map((v) => v.id));
  const propios = [];
  for (const v of todas) {
    if (!v.ancestros.some((a) => paneles.has(a))) continue;
    if (await pidDe(v.id) === programa.pid && await estadoMapa(v.id) === 'IsViewable') propios.push(v);
  }
  return propios;
}

/** The program's windows shown now that were not in `antes`. */
async function ventanaNueva(antes) {
  for (const v of await ventanasDe(programa.pid)) {
    if (antes.has(v.id)) continue;
    if (await estadoMapa(v.id) === 'IsViewable') return v;
  }
  return null;
}

async function mostradas() {
  const ids = new Set();
  for (const v of await ventanasDe(programa.pid)) if (await estadoMapa(v.id) === 'IsViewable') ids.add(v.id);
  return ids;
}

/** Pops menu `codigoMenu` up in main and chooses its item number `posicion` (1-based) with the keyboard. */
async function elegirEnMenu(codigoMenu, posicion) {
  const antes = await mostradas();
  const r = await enPagina(main, `${codigoMenu}; await m.popup({ x: 40, y: 40 }); return null;`);
  assert.deepEqual(r, { valor: null });
  const menu = await esperarA(() => ventanaNueva(antes), { mensaje: 'el menú emergente visible' });
  await x('xdotool', 'key', ...Array(posicion).fill('Down'), 'Return');
  await esperarA(async () => await estadoMapa(menu.id) !== 'IsViewable', { mensaje: 'el menú se cierra al elegir' });
}

test('imágenes: cada forma de hacerlas y lo que responden', async () => {
  const ruta = path.join(carpeta, 'dos.png');
  fs.writeFileSync(ruta, png(2, 1, [255, 0, 0, 255, 0, 0, 255, 128]));
  const casos = [
    ['new y size', 'const i = await image.Image.new([1,2,3,4,5,6,7,8], 2, 1); return i.size();', { width: 2, height: 1 }],
    ['new y rgba', 'const i = await image.Image.new([1,2,3,4,5,6,7,8], 2, 1); return Array.from(await i.rgba());',
      [1, 2, 3, 4, 5, 6, 7, 8]],
    ['fromBytes de un PNG', `const i = await image.Image.fromBytes(${JSON.stringify([...png(2, 1, [255, 0, 0, 255, 0, 0, 255, 128])])});
      return [await i.size(), Array.from(await i.rgba())];`, [{ width: 2, height: 1 }, [255, 0, 0, 255, 0, 0, 255, 128]]],
    ['fromBytes de un Uint8Array', `const i = await image.Image.fromBytes(new Uint8Array(${JSON.stringify([...png(1, 1, [9, 9, 9, 9])])}));
      return i.size();`, { width: 1, height: 1 }],
    ['fromPath', `const i = await image.Image.fromPath(${JSON.stringify(ruta)}); return Array.from(await i.rgba());`,
      [255, 0, 0, 255, 0, 0, 255, 128]],
  ];
  const respuestas = await enPaginaVarias(main, casos.map(([, codigo]) => codigo));
  assert.deepEqual(respuestas, casos.map(([, , valor]) => ({ valor })));
});

test('imágenes: lo malo se rechaza con un texto claro y no deja nada', async () => {
  const bomba = path.join(carpeta, 'bomba.png');
  fs.writeFileSync(bomba, png(60000, 60000));
  // Nothing ever writes to it: a read of it would wait for ever.
  const fifo = path.join(carpeta, 'tuberia.png');
  require('node:child_process').execFileSync('mkfifo', [fifo]);
  const casos = [
    ['faltan bytes', 'image|new', { rgba: [1, 2, 3], width: 1, height: 1 }, /1x1 pixels need 4 bytes, not 3/],
    ['ancho cero', 'image|new', { rgba: [], width: 0, height: 1 }, /`width`/],
    ['ancho enorme', 'image|new', { rgba: [], width: 5000, height: 1 }, /`width`/],
    ['demasiados píxeles', 'image|new', { rgba: [], width: 4096, height: 4096 }, /at most 4194304 pixels/],
    ['rgba no es lista', 'image|new', { rgba: 'AAAA', width: 1, height: 1 }, /^invalid args `rgba` for command plugin:image\|new: expected an array of bytes/],
    ['un byte fuera de rango', 'image|new', { rgba: [1, 2, 3, 300], width: 1, height: 1 }, /`rgba`/],
    ['bytes que no son imagen', 'image|from_bytes', { bytes: [1, 2, 3, 4, 5] }, /^cannot decode the image bytes/],
    ['un PNG cortado', 'image|from_bytes', { bytes: [...png(2, 1)].slice(0, 30) },
      /^cannot decode the image bytes: a PNG image whose header is damaged or cut short$/],
    ['sin bytes', 'image|from_bytes', {}, /^invalid args `bytes` for command plugin:image\|from_bytes: missing$/],
    ['ruta relativa', 'image|from_path', { path: 'dos.png' }, /the path must be absolute/],
    ['ruta que no existe', 'image|from_path', { path: path.join(carpeta, 'no.png') }, /no such file/],
    ['una carpeta', 'image|from_path', { path: carpeta }, /: it is a folder$/],
    ['un dispositivo', 'image|from_path', { path: '/dev/zero' }, /: it is a device$/],
    ['una FIFO', 'image|from_path', { path: fifo }, /: it is a FIFO$/],
    ['cabecera que anuncia 60000x60000', 'image|from_path', { path: bomba }, /cannot take an image of 60000x60000/],
    ['id desconocido', 'image|size', { rid: 987654 }, new RegExp(`^${DESCONOCIDO(987654)}$`)],
    ['id de texto', 'image|rgba', { rid: '1' }, /^invalid args `rid` for command plugin:image\|rgba: expected an id/],
    ['sin argumentos', 'image|size', {}, /^invalid args `rid` for command plugin:image\|size: missing$/],
    ['cerrar un id desconocido', 'resources|close', { rid: 987654 }, new RegExp(`^${DESCONOCIDO(987654)}$`)],
  ];
  const respuestas = await enPaginaVarias(main, casos.map(([, clave, args]) =>
    `return invoke(${JSON.stringify(`plugin:${clave}`)}, ${JSON.stringify(args)});`));
  casos.forEach(([nombre, , , patron], i) => {
    assert.ok(respuestas[i].error !== undefined, `${nombre}: ${JSON.stringify(respuestas[i])}`);
    assert.match(respuestas[i].error, patron, nombre);
  });
  // A resource of the wrong class is named for what it is.
  const r = await enPagina(main, `const m = await menu.Menu.new(); return invoke('plugin:image|size', { rid: m.rid });`);
  assert.match(r.error, /^resource \d+ is a Menu, not an Image$/);
  await sigueEnPie();
});

test('menús: listas, propiedades y búsqueda responden lo que la página armó', async () => {
  const r = await enPagina(main, `
    const a = await menu.MenuItem.new({ id: 'a', text: 'Alfa', accelerator: 'CmdOrCtrl+A' });
    const c = await menu.CheckMenuItem.new({ id: 'c', text: 'Casilla', checked: true });
    const icono = await image.Image.new([0, 0, 0, 255], 1, 1);
    const i = await menu.IconMenuItem.new({ id: 'i', text: 'Icono', icon: icono });
    const s = await menu.Submenu.new({ id: 's', text: 'Sub', items: [i] });
    const p = await menu.PredefinedMenuItem.new({ item: 'Copy' });
    const m = await menu.Menu.new({ items: [a, s] });
    await m.append(p);
    await m.prepend(c);
    await m.insert([await menu.PredefinedMenuItem.new({ item: 'Separator' })], 2);
    const listado = (await m.items()).map((e) => [e.constructor.name, e.id]);
    await a.setText('Alfa 2');
    await c.setChecked(false);
    await a.setEnabled(false);
    const hallado = await m.get('i');
    const quitado = await m.removeAt(0);
    await m.remove(p);
    return {
      listado,
      textos: [await a.text(), await c.text(), await s.text(), await p.text()],
      estado: [await a.isEnabled(), await c.isChecked(), await s.isEnabled()],
      hallado: hallado && [hallado.constructor.name, hallado.rid === i.rid],
      quitado: quitado && quitado.id,
      despues: (await m.items()).map((e) => e.id),
      fuera: await m.removeAt(99),
      ninguno: await m.get('nada'),
    };
  `);
  assert.ok(r.valor, JSON.stringify(r));
  assert.deepEqual(r.valor.listado.map(([clase]) => clase),
    ['CheckMenuItem', 'MenuItem', 'PredefinedMenuItem', 'Submenu', 'PredefinedMenuItem']);
  assert.deepEqual(r.valor.listado.map(([, id]) => id).filter((id) => /^[a-z]$/.test(id)), ['c', 'a', 's']);
  assert.deepEqual(r.valor.textos, ['Alfa 2', 'Casilla', 'Sub', 'Copiar']);
  assert.deepEqual(r.valor.estado, [false, false, true]);
  assert.deepEqual(r.valor.hallado, ['IconMenuItem', true], 'get finds an item inside a submenu');
  assert.equal(r.valor.quitado, 'c');
  assert.equal(r.valor.despues.length, 3);
  assert.deepEqual(r.valor.despues.filter((id) => /^[a-z]$/.test(id)), ['a', 's']);
  assert.equal(r.valor.fuera, null);
  assert.equal(r.valor.ninguno, null);

  const defecto = await enPagina(main, `
    const m = await menu.Menu.default();
    const subs = await m.items();
    return Promise.all(subs.map(async (s) => [await s.text(), (await s.items()).length]));`);
  assert.deepEqual(defecto, { valor: [['Archivo', 2], ['Editar', 7], ['Ventana', 4]] });
});

test('cerrar el menú por defecto libera cada submenú y elemento que hizo, vuelta tras vuelta', async () => {
  const r = await enPagina(main, `
    const ids = [];
    for (let vuelta = 0; vuelta < 20; ++vuelta) {
      const m = await menu.Menu.default();
      for (const s of await m.items()) {
        ids.push(s.rid);
        for (const e of await s.items()) ids.push(e.rid);
      }
      await m.close();
    }
    const quedan = [];
    for (const rid of ids) {
      try {
        await invoke('plugin:menu|text', { rid });
        quedan.push(rid);
      } catch (e) {
        if (e.message !== 'unknown resource id ' + rid) quedan.push(e.message);
      }
    }
    return { hechos: ids.length, quedan };`);
  assert.deepEqual(r, { valor: { hechos: 20 * 16, quedan: [] } });
});

test('menús: lo que no se puede armar se rechaza y no cambia nada', async () => {
  const r = await enPagina(main, `
    const intentar = async (f) => { try { await f(); return 'aceptado'; } catch (e) { return e.message; } };
    const s1 = await menu.Submenu.new({ text: 'uno' });
    const s2 = await menu.Submenu.new({ text: 'dos', items: [s1] });
    const m = await menu.Menu.new();
    const a = await menu.MenuItem.new({ text: 'a' });
    await m.append(a);
    // Eight levels of submenus, as deep as a menu may go: one more on top is refused.
    let profundo = await menu.Submenu.new({ text: 'hoja' });
    for (let i = 0; i < 7; ++i) profundo = await menu.Submenu.new({ text: 'n' + i, items: [profundo] });
    const muchos = [];
    for (let i = 0; i < 511; ++i) muchos.push((await menu.MenuItem.new({ text: 'x' })).rid);
    const textos = {
      ciclo: await intentar(() => s1.append(s2)),
      asi_mismo: await intentar(() => s1.append(s1)),
      repetido: await intentar(() => m.append([a])),
      menu_en_menu: await intentar(() => m.append(m)),
      profundo_ok: await intentar(() => m.append(profundo)),
      profundo: await intentar(async () => { const tope = await menu.Submenu.new({ text: 't', items: [profundo] }); }),
      muchos: await intentar(() => m.append(muchos)),  // 2 + 511 items
      lista_enorme: await intentar(() => invoke('plugin:menu|append', { rid: m.rid, items: new Array(513).fill(a.rid) })),
      a_medias: await intentar(async () => m.append([(await menu.MenuItem.new({ text: 'b' })).rid, 987654])),
      posicion: await intentar(() => m.insert([muchos[0]], 5)),
      clase: await intentar(() => invoke('plugin:menu|is_checked', { rid: a.rid })),
      tipo: await intentar(() => invoke('plugin:menu|new', { kind: 'Ventana' })),
      predefinido: await intentar(() => menu.PredefinedMenuItem.new({ item: 'Services' })),
      acelerador: await intentar(() => a.setAccelerator('Ctrl+Nada+Otra')),
      texto_largo: await intentar(() => a.setText('x'.repeat(5000))),
      separador: await intentar(async () => (await menu.PredefinedMenuItem.new({ item: 'Separator' })).text()),
      otra_ventana: await intentar(() => m.popup(null, 'tts-motor')),
      fuera_de_rango: await intentar(() => m.popup({ x: 1e9, y: 0 })),
    };
    return { textos, items: (await m.items()).length, sub: (await s1.items()).length };
  `);
  assert.ok(r.valor, JSON.stringify(r));
  const t = r.valor.textos;
  assert.match(t.ciclo, /^cannot put submenu \d+ inside itself$/);
  assert.match(t.asi_mismo, /^cannot put submenu \d+ inside itself$/);
  assert.match(t.repetido, /^item \d+ is already in menu \d+$/);
  assert.match(t.menu_en_menu, /is a Menu, not a menu item or submenu/);
  assert.equal(t.profundo_ok, 'aceptado');
  assert.match(t.profundo, /more than 8 levels deep/);
  assert.match(t.muchos, /at most 512 items/);
  assert.match(t.lista_enorme, /^invalid args `items` for command plugin:menu\|append: more than 512 ids$/);
  assert.equal(t.a_medias, DESCONOCIDO(987654));
  assert.match(t.posicion, /^invalid args `position` for command plugin:menu\|insert: expected a whole number from 0 to 2$/);
  assert.match(t.clase, /is a MenuItem, not a CheckMenuItem/);
  assert.match(t.tipo, /unknown menu kind `Ventana`/);
  assert.equal(t.predefinido, 'the predefined menu item `Services` does not exist on Linux');
  assert.equal(t.acelerador, 'invalid accelerator `Ctrl+Nada+Otra`');
  assert.match(t.texto_largo, /longer than 4096 bytes/);
  assert.match(t.separador, /is a separator/);
  assert.equal(t.otra_ventana, 'a page shows menus in its own window only, not in `tts-motor`');
  assert.match(t.fuera_de_rango, /`x`/);
  // The refused calls changed nothing: the menu holds its item and the submenu it took.
  assert.equal(r.valor.items, 2);
  assert.equal(r.valor.sub, 0);
  await sigueEnPie();
});

test('un menú emergente lleva la acción del elemento elegido a la página', async () => {
  await enPagina(main, 'window.__acciones = []; return null;');
  await elegirEnMenu(`
    const hacer = (id) => menu.MenuItem.new({ id, text: id, action: (x) => window.__acciones.push(x) });
    const m = await menu.Menu.new({ items: [await hacer('primero'), await hacer('segundo')] });`, 2);
  await main.waitForFunction(() => window.__acciones.length > 0, { timeout: 15_000 });
  assert.deepEqual(await main.evaluate(() => window.__acciones), ['segundo']);

  // A check item toggles itself when chosen.
  await enPagina(main, 'window.__acciones = []; return null;');
  await elegirEnMenu(`
    window.__casilla = await menu.CheckMenuItem.new({ id: 'casilla', text: 'Casilla', action: (x) => window.__acciones.push(x) });
    const m = await menu.Menu.new({ items: [window.__casilla] });`, 1);
  await main.waitForFunction(() => window.__acciones.length > 0, { timeout: 15_000 });
  assert.deepEqual(await enPagina(main, 'return window.__casilla.isChecked();'), { valor: true });
});

test('un menú de ventana se muestra como barra de menú de main', async () => {
  const antes = await main.evaluate(() => window.innerHeight);
  const r = await enPagina(main, `
    const m = await menu.Menu.new({ items: [await menu.Submenu.new({ text: 'Archivo' })] });
    const primera = await m.setAsWindowMenu();
    const segunda = await m.setAsWindowMenu();
    return [primera, segunda && segunda.rid === m.rid];`);
  // The first replaces nothing; the second replaces the same menu and says so.
  assert.deepEqual(r.valor, [null, true], JSON.stringify(r));
  // The bar takes room from the page.
  await main.waitForFunction((alto) => window.innerHeight < alto, { timeout: 15_000 }, antes);
});

test('un ícono de bandeja hecho por la página aparece en la bandeja y se va al quitarlo', async () => {
  const propios = (await esperarA(async () => { const l = await iconosEnBandeja(); return l.length > 0 && l; },
    { mensaje: 'el ícono del programa en la bandeja' })).length;
  const r = await enPagina(main, `
    const icono = await image.Image.new(new Array(16 * 16 * 4).fill(200), 16, 16);
    const m = await menu.Menu.new({ items: [await menu.MenuItem.new({ text: 'Hola' })] });
    const t = await tray.TrayIcon.new({ id: 'propio', icon: icono, menu: m, tooltip: 'Tolvenar de prueba' });
    await t.setShowMenuOnLeftClick(false);
    await t.setIconAsTemplate(true);
    await t.setTempDirPath(null);
    const hallado = await tray.TrayIcon.getById('propio');
    const intentar = async (f) => { try { await f(); return 'aceptado'; } catch (e) { return e.message; } };
    return {
      rid: t.rid, hallado: hallado && hallado.rid,
      titulo: await intentar(() => t.setTitle('Título')),
      titulo_vacio: await intentar(() => t.setTitle(null)),
      repetido: await intentar(() => tray.TrayIcon.new({ id: 'propio' })),
      carpeta: await intentar(() => t.setTempDirPath('relativa')),
    };`);
  assert.ok(r.valor, JSON.stringify(r));
  assert.equal(r.valor.hallado, r.valor.rid);
  assert.equal(r.valor.titulo, 'a tray icon shows no title on Linux; use a tooltip instead');
  assert.equal(r.valor.titulo_vacio, 'aceptado');
  assert.equal(r.valor.repetido, 'a tray icon with id `propio` already exists');
  assert.match(r.valor.carpeta, /^invalid args `path` for command plugin:tray\|set_temp_dir_path: `relativa` is not an absolute path of a folder$/);
  await esperarA(async () => (await iconosEnBandeja()).length === propios + 1, { mensaje: 'el ícono nuevo en la bandeja' });

  assert.deepEqual(await enPagina(main, `return tray.TrayIcon.removeById('propio');`), { valor: null });
  await esperarA(async () => (await iconosEnBandeja()).length === propios, { mensaje: 'el ícono nuevo se fue' });
  assert.deepEqual(await enPagina(main, `return tray.TrayIcon.getById('propio');`), { valor: null });
});

test('un clic en un ícono de bandeja de la página le llega con sus claves en orden', async () => {
  const antes = new Set((await iconosEnBandeja()).map((v) => v.id));
  const r = await enPagina(main, `
    window.__clicsBandeja = [];
    const t = await tray.TrayIcon.new({ id: 'clic', tooltip: 'clic', action: (e) => window.__clicsBandeja.push(e) });
    await t.setShowMenuOnLeftClick(false);
    return t.rid;`);
  assert.ok(r.valor, JSON.stringify(r));
  try {
    const nuevo = await esperarA(async () => (await iconosEnBandeja()).find((v) => !antes.has(v.id)),
      { mensaje: 'el ícono de la página en la bandeja' });
    await x('xdotool', 'mousemove', '--window', nuevo.id, '4', '4');
    await x('xdotool', 'click', '1');
    const [clic] = await esperarA(() => main.evaluate(() => window.__clicsBandeja.length > 0 && window.__clicsBandeja),
      { mensaje: 'el clic en el ícono' });
    assert.deepEqual(Object.keys(clic), ['type', 'id', 'button', 'position']);
    assert.deepEqual({ id: clic.id, button: clic.button, posicion: Object.keys(clic.position) },
      { id: 'clic', button: 'Left', posicion: ['x', 'y'] });
  } finally {
    assert.deepEqual(await enPagina(main, `return tray.TrayIcon.removeById('clic');`), { valor: null });
  }
});

test('al navegar la página pierde todo lo que hizo: ids, menús e íconos de bandeja', async () => {
  const propios = (await iconosEnBandeja()).length;
  const hechos = await enPagina(main, `
    const i = await image.Image.new([1, 2, 3, 4], 1, 1);
    const m = await menu.Menu.new();
    const t = await tray.TrayIcon.new({ id: 'efimero', tooltip: 'se va' });
    return [i.rid, m.rid, t.rid];`);
  assert.ok(hechos.valor, JSON.stringify(hechos));
  await esperarA(async () => (await iconosEnBandeja()).length === propios + 1, { mensaje: 'el ícono de la página' });

  await main.reload({ waitUntil: 'load' });
  main = await paginaLista(programa, URL_MAIN);
  const despues = await enPaginaVarias(main, hechos.valor.map((rid) => `return invoke('plugin:resources|close', { rid: ${rid} });`));
  assert.deepEqual(despues, hechos.valor.map((rid) => ({ error: DESCONOCIDO(rid) })));
  assert.deepEqual(await enPagina(main, `return invoke('plugin:image|size', { rid: ${hechos.valor[0]} });`),
    { error: DESCONOCIDO(hechos.valor[0]) });
  await esperarA(async () => (await iconosEnBandeja()).length === propios, { mensaje: 'el ícono de la página anterior se fue' });
  // The window menu of the earlier page went too: the page has its full height again.
  await sigueEnPie();
});

test('el elemento predefinido "Salir" de una página hace la salida ordenada del programa', async () => {
  const companeros = await pidsCompaneros(programa);
  await elegirEnMenu(`const m = await menu.Menu.new({ items: [await menu.PredefinedMenuItem.new({ item: 'Quit' })] });`, 1);
  assert.deepEqual(await programa.esperarFin({ esperaMs: 60_000 }), { codigo: 0, senal: null });
  await esperarNadaDe(programa, { pids: Object.values(companeros) });
});

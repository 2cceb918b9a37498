'use strict';
// The six page scripts, parsed and run in node:vm against a small stand-in of
// a page (window, document, XMLHttpRequest). Catches syntax errors, the guard
// of the facilities' scripts, and what each helper puts on the wire, before
// the real engine is involved.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const CARPETA = path.join(__dirname, '..', '..', 'src', 'platform', 'shell', 'scripts');
const ORDEN = ['api', 'dialog', 'log', 'opener', 'shell', 'updater'];
// api.js carries the resource modules' files at its marked line, as the
// build puts them there.
const MARCA_MODULOS = '  // @modulos-de-recursos\n';
const MODULOS_RECURSOS = ['resources', 'image', 'menu', 'tray'];
const leer = (nombre) => fs.readFileSync(path.join(CARPETA, `${nombre}.js`), 'utf8');
const SCRIPTS = ORDEN.map((nombre) => {
  const archivo = path.join(CARPETA, `${nombre}.js`);
  let fuente = leer(nombre);
  if (nombre === 'api') fuente = fuente.replace(MARCA_MODULOS, () => MODULOS_RECURSOS.map(leer).join(''));
  return { nombre, archivo, fuente };
});
const FACILIDADES = SCRIPTS.slice(1);
const SIN_PUENTE = 'No se pudo conectar con el puente de comandos de Tolvenar.';
const HREF = 'http://localhost:3211/login.html?q=á b#fin';

// Rejections that nobody caught, from any realm, during these tests.
const sueltas = [];
process.on('unhandledRejection', (motivo) => sueltas.push(motivo));
const sin_rechazos_sueltos = async () => {
  await new Promise((resolver) => setImmediate(resolver));
  assert.deepEqual(sueltas.splice(0).map(String), []);
};

function con_oyentes(objeto) {
  objeto.oyentes = [];
  objeto.addEventListener = (tipo, funcion, opciones) => objeto.oyentes.push({ tipo, funcion, opciones });
  return objeto;
}

// A page at HREF before its body exists, as at document creation.
function pagina() {
  const peticiones = [];
  class XMLHttpRequest {
    constructor() {
      this.cabeceras = {};
      this.status = 0;
      this.responseText = '';
      peticiones.push(this);
    }
    open(metodo, url, asincrona) { Object.assign(this, { metodo, url, asincrona }); }
    setRequestHeader(nombre, valor) { this.cabeceras[nombre] = valor; }
    send(...cuerpo) { this.enviada = cuerpo; }
    responder(status, texto) {
      this.status = status;
      this.responseText = texto;
      this.onload();
    }
  }
  const cuerpo = con_oyentes({});
  const documento = con_oyentes({ body: null });
  const alert_nativo = () => {};
  const confirm_nativo = () => true;
  const contexto = vm.createContext(con_oyentes({
    XMLHttpRequest, URL, setTimeout, clearTimeout, crypto: globalThis.crypto, document: documento, location: { href: HREF },
    alert: alert_nativo, confirm: confirm_nativo,
  }));
  vm.runInContext('globalThis.window = globalThis;', contexto);
  const correr = (script) => new vm.Script(script.fuente, { filename: script.archivo }).runInContext(contexto);
  return {
    contexto, peticiones, cuerpo, documento, alert_nativo, confirm_nativo,
    correr,
    correrTodos: () => SCRIPTS.forEach(correr),
    evaluar: (codigo) => vm.runInContext(codigo, contexto),
    cargarCuerpo() {
      documento.body = cuerpo;
      for (const o of documento.oyentes.filter((o) => o.tipo === 'DOMContentLoaded')) o.funcion({});
    },
    ultima: () => peticiones.at(-1),
  };
}

const clave_de = (peticion) => decodeURIComponent(peticion.url.slice('tolvenar-ipc://localhost/'.length));
const args_de = (peticion) => JSON.parse(decodeURIComponent(peticion.cabeceras['Tolvenar-Args']));
// Values from the script's realm have that realm's prototypes; compare as JSON.
const como_json = (valor) => JSON.stringify(valor);

test('cada script se compila', () => {
  for (const script of SCRIPTS) {
    assert.doesNotThrow(() => new vm.Script(script.fuente, { filename: script.archivo }), script.nombre);
  }
});

test('sin el objeto global, los scripts de las facilidades no definen nada', () => {
  const casos = [...FACILIDADES.map((s) => [s.nombre, [s]]), ['los cinco juntos', FACILIDADES]];
  for (const [nombre, scripts] of casos) {
    const p = pagina();
    const antes = Object.getOwnPropertyNames(p.contexto).sort();
    scripts.forEach(p.correr);
    p.cargarCuerpo();
    assert.deepEqual(Object.getOwnPropertyNames(p.contexto).sort(), antes, nombre);
    assert.equal(p.contexto.__TOLVENAR__, undefined, nombre);
    assert.equal(p.contexto.alert, p.alert_nativo, nombre);
    assert.equal(p.contexto.confirm, p.confirm_nativo, nombre);
    assert.deepEqual([p.contexto.oyentes, p.documento.oyentes, p.cuerpo.oyentes].map((o) => o.length), [0, 0, 0], nombre);
    assert.equal(p.peticiones.length, 0, nombre);
  }
});

test('correr los scripts dos veces no duplica el objeto, los módulos ni los oyentes', () => {
  const p = pagina();
  p.correrTodos();
  const api = p.contexto.__TOLVENAR__;
  const alert = p.contexto.alert;
  p.correrTodos();
  p.cargarCuerpo();
  assert.equal(p.contexto.__TOLVENAR__, api);
  assert.equal(p.contexto.alert, alert);
  const descriptor = Object.getOwnPropertyDescriptor(p.contexto, '__TOLVENAR__');
  assert.equal(descriptor.writable, false);
  assert.equal(descriptor.configurable, false);
  assert.deepEqual(Object.keys(api), ['invoke', 'core', 'event', 'window', 'webview', 'app', 'path', 'resources',
    'image', 'menu', 'tray', 'dialog', 'log', 'opener', 'shell', 'updater']);
  // The callback channel is named in the program's own words; a function
  // registered on it is what the shell's call by id reaches.
  assert.deepEqual(Object.keys(api.core), ['invoke', 'abrirCanal', 'cerrarCanal']);
  const vistos = [];
  const id = api.core.abrirCanal((valor) => vistos.push(valor));
  p.contexto.__TOLVENAR_CANAL__(id, 'uno');
  api.core.cerrarCanal(id);
  p.contexto.__TOLVENAR_CANAL__(id, 'dos');
  assert.deepEqual(vistos, ['uno']);
  for (const modulo of ['event', 'window', 'webview', 'app', 'path', 'resources', 'image', 'menu', 'tray']) {
    assert.ok(Object.isFrozen(api[modulo]), modulo);
    assert.throws(() => p.evaluar(`"use strict"; window.__TOLVENAR__.${modulo} = {};`), modulo);
  }
  assert.throws(() => p.evaluar('"use strict"; window.__TOLVENAR__.invoke = null;'));
  assert.throws(() => p.evaluar('"use strict"; window.__TOLVENAR__.dialog = null;'));
  assert.equal(p.contexto.oyentes.filter((o) => o.tipo === 'click').length, 1);
  assert.equal(p.cuerpo.oyentes.filter((o) => o.tipo === 'click').length, 1);
});

test('cada ayuda manda su clave y sus argumentos, con la dirección de la página', async () => {
  const casos = [
    ['invoke("estado_actualizacion")', 'estado_actualizacion', {}],
    ['invoke("descargar_actualizacion", { a: [1, "ñ|%&"] })', 'descargar_actualizacion', { a: [1, 'ñ|%&'] }],
    ['core.invoke("progreso_descarga", null)', 'progreso_descarga', null],
    ['window.getCurrent().startDragging()', 'plugin:window|start_dragging', {}],
    ['window.getCurrent().minimize()', 'plugin:window|minimize', {}],
    ['window.getCurrent().toggleMaximize()', 'plugin:window|toggle_maximize', {}],
    ['window.getCurrent().close()', 'plugin:window|close', {}],
    ['app.getName()', 'plugin:app|name', {}],
    ['app.getVersion()', 'plugin:app|version', {}],
    ['app.getIdentifier()', 'plugin:app|identifier', {}],
    ['app.getShellVersion()', 'plugin:app|shell_version', {}],
    ['app.getBundleType()', 'plugin:app|bundle_type', {}],
    ['app.supportsMultipleWindows()', 'plugin:app|supports_multiple_windows', {}],
    ['window.getCurrentWindow().innerSize()', 'plugin:window|inner_size', {}],
    ['window.getCurrentWindow().scaleFactor()', 'plugin:window|scale_factor', {}],
    ['window.getCurrentWindow().internalToggleMaximize()', 'plugin:window|internal_toggle_maximize', {}],
    ['window.getCurrentWindow().sceneIdentifier()', 'plugin:window|scene_identifier', {}],
    ['window.getAllWindows()', 'plugin:window|get_all_windows', {}],
    ['window.monitorFromPoint(3, 4)', 'plugin:window|monitor_from_point', { x: 3, y: 4 }],
    ['window.cursorPosition()', 'plugin:window|cursor_position', {}],
    ['webview.getCurrentWebview().size()', 'plugin:webview|webview_size', {}],
    ['webview.getCurrentWebview().internalToggleDevtools()', 'plugin:webview|internal_toggle_devtools', {}],
    ['webview.getAllWebviews()', 'plugin:webview|get_all_webviews', {}],
    ['event.emit("a", [1])', 'plugin:event|emit', { event: 'a', payload: [1] }],
    ['event.emitTo("main", "a", 2)', 'plugin:event|emit_to', { target: 'main', event: 'a', payload: 2 }],
    ['path.join("a", "b")', 'plugin:path|join', { paths: ['a', 'b'] }],
    ['path.resolve("/a")', 'plugin:path|resolve', { paths: ['/a'] }],
    ['path.basename("/a/b.c", ".c")', 'plugin:path|basename', { path: '/a/b.c', ext: '.c' }],
    ['path.isAbsolute("x")', 'plugin:path|is_absolute', { path: 'x' }],
    ['path.appDataDir()', 'plugin:path|resolve_directory', { directory: 'appData' }],
    ['path.resolveDirectory("home", "x")', 'plugin:path|resolve_directory', { directory: 'home', path: 'x' }],
    ['dialog.open({ multiple: true })', 'plugin:dialog|open', { options: { multiple: true } }],
    ['dialog.save()', 'plugin:dialog|save', { options: {} }],
    ['dialog.message("Listo", { title: "T" })', 'plugin:dialog|message', { message: 'Listo', options: { title: 'T' } }],
    ['dialog.ask("¿Seguís?")', 'plugin:dialog|ask', { message: '¿Seguís?', options: {} }],
    ['dialog.confirm("¿Borro?")', 'plugin:dialog|confirm', { message: '¿Borro?', options: {} }],
    ['log.trace("t")', 'plugin:log|log', { level: 'trace', message: 't' }],
    ['log.debug("d")', 'plugin:log|log', { level: 'debug', message: 'd' }],
    ['log.info("i")', 'plugin:log|log', { level: 'info', message: 'i' }],
    ['log.warn("w")', 'plugin:log|log', { level: 'warn', message: 'w' }],
    ['log.error(42)', 'plugin:log|log', { level: 'error', message: '42' }],
    ['opener.openUrl("https://example.com/a?b=c")', 'plugin:opener|open_url', { url: 'https://example.com/a?b=c' }],
    ['opener.openPath("/tmp/a b")', 'plugin:opener|open_path', { path: '/tmp/a b' }],
    ['shell.open("https://example.com")', 'plugin:shell|open', { path: 'https://example.com' }],
  ];
  const p = pagina();
  p.correrTodos();
  // Replaced after the scripts ran, as a page's own code would: the bridge
  // keeps the request type it took at document creation.
  p.evaluar('window.XMLHttpRequest = function () { throw new Error("reemplazado"); };');
  for (const [llamada, clave, args] of casos) {
    const promesa = p.evaluar(`window.__TOLVENAR__.${llamada}`);
    const peticion = p.ultima();
    assert.equal(peticion.metodo, 'POST', llamada);
    assert.equal(peticion.url, `tolvenar-ipc://localhost/${encodeURIComponent(clave)}`, llamada);
    assert.equal(clave_de(peticion), clave, llamada);
    assert.equal(peticion.asincrona, true, llamada);
    assert.equal(peticion.cabeceras['Tolvenar-Args'], encodeURIComponent(JSON.stringify(args)), llamada);
    assert.equal(peticion.cabeceras['Tolvenar-Href'], encodeURIComponent(HREF), llamada);
    assert.deepEqual(Object.keys(peticion.cabeceras).sort(), ['Tolvenar-Args', 'Tolvenar-Documento', 'Tolvenar-Href'], llamada);
    assert.match(peticion.cabeceras['Tolvenar-Documento'], /^@ficha-documento@\.[0-9a-f]{32}$/, llamada);
    assert.deepEqual(peticion.enviada, [], llamada);
    peticion.responder(200, JSON.stringify({ ok: true, valor: { eco: clave } }));
    assert.equal(como_json(await promesa), como_json({ eco: clave }), llamada);
  }
  assert.equal(p.peticiones.length, casos.length);
});

test('los módulos de recursos mandan la clave y los argumentos de cada comando, con el id del recurso', async () => {
  // [call, key, arguments sent, answer the shell gives, what the page gets as JSON]
  const casos = [
    ['image.Image.new([1, 2, 3, 4], 1, 1)', 'plugin:image|new', { rgba: [1, 2, 3, 4], width: 1, height: 1 }, 5, { rid: 5 }],
    ['image.Image.fromBytes(new Uint8Array([7, 8]))', 'plugin:image|from_bytes', { bytes: [7, 8] }, 6, { rid: 6 }],
    ['image.Image.fromPath("/tmp/a.png")', 'plugin:image|from_path', { path: '/tmp/a.png' }, 7, { rid: 7 }],
    ['new image.Image(7).size()', 'plugin:image|size', { rid: 7 }, { width: 1, height: 2 }, { width: 1, height: 2 }],
    ['new image.Image(7).rgba()', 'plugin:image|rgba', { rid: 7 }, [1, 2], { 0: 1, 1: 2 }],
    ['new image.Image(7).close()', 'plugin:resources|close', { rid: 7 }, null, null],
    ['resources.close(9)', 'plugin:resources|close', { rid: 9 }, null, null],
    ['menu.MenuItem.new({ text: "A", id: "a" })', 'plugin:menu|new', { text: 'A', id: 'a', kind: 'MenuItem' },
      { rid: 3, id: 'a' }, { rid: 3, id: 'a' }],
    ['menu.Menu.new({ items: [new menu.MenuItem(3, "a"), 4] })', 'plugin:menu|new', { kind: 'Menu', items: [3, 4] },
      { rid: 8, id: '8' }, { rid: 8, id: '8' }],
    ['menu.PredefinedMenuItem.new({ item: "Quit" })', 'plugin:menu|new', { item: 'Quit', kind: 'PredefinedMenuItem' },
      { rid: 2, id: '2' }, { rid: 2, id: '2' }],
    ['menu.Menu.default()', 'plugin:menu|create_default', {}, { rid: 1, id: '1' }, { rid: 1, id: '1' }],
    ['new menu.Menu(8, "8").append(new menu.MenuItem(3, "a"))', 'plugin:menu|append', { rid: 8, items: [3] }, null, null],
    ['new menu.Menu(8, "8").prepend([3, 4])', 'plugin:menu|prepend', { rid: 8, items: [3, 4] }, null, null],
    ['new menu.Menu(8, "8").insert(3, 1)', 'plugin:menu|insert', { rid: 8, items: [3], position: 1 }, null, null],
    ['new menu.Menu(8, "8").remove(3)', 'plugin:menu|remove', { rid: 8, item: 3 }, null, null],
    ['new menu.Menu(8, "8").removeAt(0)', 'plugin:menu|remove_at', { rid: 8, position: 0 }, null, null],
    ['new menu.Menu(8, "8").items()', 'plugin:menu|items', { rid: 8 }, [{ rid: 3, id: 'a', kind: 'MenuItem' }], [{ rid: 3, id: 'a' }]],
    ['new menu.Menu(8, "8").get("a")', 'plugin:menu|get', { rid: 8, id: 'a' }, null, null],
    ['new menu.Menu(8, "8").popup({ x: 1, y: 2 })', 'plugin:menu|popup', { rid: 8, at: { x: 1, y: 2 }, window: null }, null, null],
    ['new menu.Menu(8, "8").setAsWindowMenu({ label: "main" })', 'plugin:menu|set_as_window_menu', { rid: 8, window: 'main' },
      null, null],
    ['new menu.Menu(8, "8").setAsAppMenu()', 'plugin:menu|set_as_app_menu', { rid: 8 }, null, null],
    ['new menu.Submenu(4, "s").setAsHelpMenuForNSApp()', 'plugin:menu|set_as_help_menu_for_nsapp', { rid: 4 }, null, null],
    ['new menu.Submenu(4, "s").setAsWindowsMenuForNSApp()', 'plugin:menu|set_as_windows_menu_for_nsapp', { rid: 4 }, null,
      null],
    ['new menu.MenuItem(3, "a").text()', 'plugin:menu|text', { rid: 3 }, 'A', 'A'],
    ['new menu.MenuItem(3, "a").setText("B")', 'plugin:menu|set_text', { rid: 3, text: 'B' }, null, null],
    ['new menu.MenuItem(3, "a").isEnabled()', 'plugin:menu|is_enabled', { rid: 3 }, true, true],
    ['new menu.MenuItem(3, "a").setEnabled(false)', 'plugin:menu|set_enabled', { rid: 3, enabled: false }, null, null],
    ['new menu.MenuItem(3, "a").setAccelerator("Ctrl+Q")', 'plugin:menu|set_accelerator', { rid: 3, accelerator: 'Ctrl+Q' },
      null, null],
    ['new menu.CheckMenuItem(3, "a").isChecked()', 'plugin:menu|is_checked', { rid: 3 }, false, false],
    ['new menu.CheckMenuItem(3, "a").setChecked(true)', 'plugin:menu|set_checked', { rid: 3, checked: true }, null, null],
    ['new menu.IconMenuItem(3, "a").setIcon(new image.Image(7))', 'plugin:menu|set_icon', { rid: 3, icon: 7 }, null, null],
    ['tray.TrayIcon.new({ id: "t", tooltip: "x", icon: new image.Image(7) })', 'plugin:tray|new',
      { id: 't', tooltip: 'x', icon: 7 }, { rid: 10, id: 't' }, { rid: 10, id: 't' }],
    ['tray.TrayIcon.getById("t")', 'plugin:tray|get_by_id', { id: 't' }, null, null],
    ['tray.TrayIcon.removeById("t")', 'plugin:tray|remove_by_id', { id: 't' }, null, null],
    ['new tray.TrayIcon(10, "t").setIcon(null)', 'plugin:tray|set_icon', { rid: 10, icon: null }, null, null],
    ['new tray.TrayIcon(10, "t").setMenu(8)', 'plugin:tray|set_menu', { rid: 10, menu: 8 }, null, null],
    ['new tray.TrayIcon(10, "t").setTooltip("y")', 'plugin:tray|set_tooltip', { rid: 10, tooltip: 'y' }, null, null],
    ['new tray.TrayIcon(10, "t").setTitle("y")', 'plugin:tray|set_title', { rid: 10, title: 'y' }, null, null],
    ['new tray.TrayIcon(10, "t").setVisible(false)', 'plugin:tray|set_visible', { rid: 10, visible: false }, null, null],
    ['new tray.TrayIcon(10, "t").setTempDirPath("/tmp")', 'plugin:tray|set_temp_dir_path', { rid: 10, path: '/tmp' }, null,
      null],
    ['new tray.TrayIcon(10, "t").setIconAsTemplate(true)', 'plugin:tray|set_icon_as_template', { rid: 10, asTemplate: true },
      null, null],
    ['new tray.TrayIcon(10, "t").setIconWithAsTemplate(7, true)', 'plugin:tray|set_icon_with_as_template',
      { rid: 10, icon: 7, asTemplate: true }, null, null],
    ['new tray.TrayIcon(10, "t").setShowMenuOnLeftClick(false)', 'plugin:tray|set_show_menu_on_left_click',
      { rid: 10, onLeft: false }, null, null],
    ['updater.check()', 'plugin:updater|check', {}, null, null],
    ['new updater.Update({ rid: 11 }).download()', 'plugin:updater|download', { rid: 11, onEvent: null },
      { rid: 12, length: 3 }, { length: 3 }],
    ['new updater.Update({ rid: 11 }).downloadAndInstall()', 'plugin:updater|download_and_install', { rid: 11, onEvent: null },
      null, null],
    ['new updater.DownloadedUpdate({ rid: 12 }).install()', 'plugin:updater|install', { rid: 12 }, null, null],
  ];
  const p = pagina();
  p.correrTodos();
  for (const [llamada, clave, args, respuesta, recibido] of casos) {
    const promesa = p.evaluar(`(() => { const t = window.__TOLVENAR__; with (t) { return ${llamada}; } })()`);
    const peticion = p.ultima();
    assert.equal(clave_de(peticion), clave, llamada);
    assert.equal(peticion.cabeceras['Tolvenar-Args'], encodeURIComponent(JSON.stringify(args)), llamada);
    peticion.responder(200, JSON.stringify({ ok: true, valor: respuesta }));
    // Handles keep their id and name in getters: read what the case names.
    const recortar = (v, forma) => {
      if (forma === null || typeof forma !== 'object') return v;
      if (Array.isArray(forma)) return Array.from(v, (x, i) => recortar(x, forma[i]));
      return Object.fromEntries(Object.keys(forma).map((k) => [k, recortar(v?.[k], forma[k])]));
    };
    assert.deepEqual(recortar(await promesa, recibido), recibido, llamada);
  }
});

test('una descarga con eventos resuelve cuando llegó su "Finished", aunque la respuesta llegue antes', async () => {
  const p = pagina();
  p.correrTodos();
  p.evaluar('window.__eventos = [];');
  let resuelta = false;
  const promesa = p.evaluar('new window.__TOLVENAR__.updater.Update({ rid: 11 }).download((e) => window.__eventos.push(e))')
    .then((d) => { resuelta = true; return d; });
  const peticion = p.ultima();
  const { onEvent } = JSON.parse(decodeURIComponent(peticion.cabeceras['Tolvenar-Args']));
  assert.equal(typeof onEvent, 'number');
  p.evaluar(`window.__TOLVENAR_CANAL__(${onEvent}, { event: 'Started', data: { contentLength: 3 } })`);
  peticion.responder(200, JSON.stringify({ ok: true, valor: { rid: 12, length: 3 } }));
  await new Promise((r) => setImmediate(r));
  assert.equal(resuelta, false, 'the answer alone does not end the call');
  p.evaluar(`window.__TOLVENAR_CANAL__(${onEvent}, { event: 'Finished' })`);
  const d = await promesa;
  assert.equal(d.length, 3);
  assert.deepEqual(JSON.parse(JSON.stringify(p.contexto.__eventos)).map((e) => e.event), ['Started', 'Finished']);
  // The channel forgets the callback afterwards.
  p.evaluar(`window.__TOLVENAR_CANAL__(${onEvent}, { event: 'Progress' })`);
  assert.equal(p.contexto.__eventos.length, 2);
});

test('el sobre de la respuesta resuelve o rechaza la llamada', async () => {
  const resuelve = (valor) => ({ valor });
  const rechaza = (mensaje) => ({ mensaje });
  const casos = [
    ['valor nulo', 200, '{"ok":true,"valor":null}', resuelve(null)],
    ['valor falso', 200, '{"ok":true,"valor":false}', resuelve(false)],
    ['valor lista', 200, '{"ok":true,"valor":[1,"ü",{"a":{}}]}', resuelve([1, 'ü', { a: {} }])],
    ['rechazo del puente', 200, '{"ok":false,"error":"Command plugin:shell|open not allowed by ACL"}',
      rechaza('Command plugin:shell|open not allowed by ACL')],
    ['rechazo con otro estado', 500, '{"ok":false,"error":"Command x not found"}', rechaza('Command x not found')],
    ['estado 0', 0, '{"ok":true,"valor":1}', rechaza(SIN_PUENTE)],
    ['cuerpo vacío', 200, '', rechaza(SIN_PUENTE)],
    ['no es JSON', 200, '<html>', rechaza(SIN_PUENTE)],
    ['JSON que no es objeto', 200, '[true]', rechaza(SIN_PUENTE)],
    ['nulo', 200, 'null', rechaza(SIN_PUENTE)],
    ['éxito sin valor', 200, '{"ok":true}', rechaza(SIN_PUENTE)],
    ['fallo sin texto', 200, '{"ok":false,"error":7}', rechaza(SIN_PUENTE)],
    ['ok que no es booleano', 200, '{"ok":"true","valor":1}', rechaza(SIN_PUENTE)],
  ];
  const p = pagina();
  p.correr(SCRIPTS[0]);
  for (const [nombre, status, cuerpo, esperado] of casos) {
    const promesa = p.evaluar('window.__TOLVENAR__.invoke("estado_actualizacion")');
    p.ultima().responder(status, cuerpo);
    if ('valor' in esperado) {
      assert.equal(como_json(await promesa), como_json(esperado.valor), nombre);
    } else {
      await assert.rejects(promesa, (e) => e instanceof p.evaluar('Error') && e.message === esperado.mensaje, nombre);
    }
  }
  for (const evento of ['onerror', 'onabort', 'ontimeout']) {
    const promesa = p.evaluar('window.__TOLVENAR__.invoke("estado_actualizacion")');
    p.ultima()[evento]();
    await assert.rejects(promesa, (e) => e.message === SIN_PUENTE, evento);
  }
});

test('argumentos que no pasan a JSON rechazan sin mandar nada', async () => {
  const casos = [
    ['circulares', 'const a = {}; a.a = a; window.__TOLVENAR__.invoke("x", a)'],
    ['BigInt', 'window.__TOLVENAR__.invoke("x", { n: 1n })'],
    ['función', 'window.__TOLVENAR__.invoke("x", () => 1)'],
    ['surrogate suelto en la clave', 'window.__TOLVENAR__.invoke("\\uD800")'],
  ];
  const p = pagina();
  p.correr(SCRIPTS[0]);
  for (const [nombre, codigo] of casos) {
    const promesa = p.evaluar(codigo);
    await assert.rejects(promesa, (e) => e.message !== SIN_PUENTE, nombre);
    assert.equal(p.ultima().enviada, undefined, nombre);
  }
});

test('alert y confirm llaman a los comandos del diálogo y no molestan si se rechazan', async () => {
  const p = pagina();
  p.correrTodos();
  const casos = [
    ['alert("hola")', undefined, 'plugin:dialog|message', 'hola'],
    ['alert()', undefined, 'plugin:dialog|message', ''],
    ['alert(12)', undefined, 'plugin:dialog|message', '12'],
    ['confirm("¿Seguro?")', false, 'plugin:dialog|confirm', '¿Seguro?'],
    ['confirm()', false, 'plugin:dialog|confirm', ''],
  ];
  for (const [codigo, devuelve, clave, mensaje] of casos) {
    assert.equal(p.evaluar(codigo), devuelve, codigo);
    const peticion = p.ultima();
    assert.equal(clave_de(peticion), clave, codigo);
    assert.equal(args_de(peticion).message, mensaje, codigo);
    peticion.responder(200, JSON.stringify({ ok: false, error: `Command ${clave} not allowed by ACL` }));
  }
  await sin_rechazos_sueltos();
});

test('los clics en enlaces van al comando que corresponde, o a ninguno', async () => {
  const ningun = null;
  const casos = [
    // [nombre, href, target, teclas del evento, clave esperada, url esperada]
    ['simple, _blank, https', 'https://example.com/a', '_blank', {}, 'plugin:shell|open', 'https://example.com/a'],
    ['simple, _BLANK, mailto', 'mailto:a@example.com', '_BLANK', {}, 'plugin:shell|open', 'mailto:a@example.com'],
    ['simple, _blank, tel', 'tel:+541100000000', '_blank', {}, 'plugin:shell|open', 'tel:+541100000000'],
    ['simple, _blank, relativo', '/ayuda.html', '_blank', {}, 'plugin:shell|open', 'http://localhost:3211/ayuda.html'],
    ['simple sin target', 'https://example.com/a', null, {}, ningun],
    ['simple, _self', 'https://example.com/a', '_self', {}, ningun],
    ['simple, _blank, javascript', 'javascript:void 0', '_blank', {}, ningun],
    ['simple, _blank, file', 'file:///etc/passwd', '_blank', {}, ningun],
    ['simple, _blank, dirección rota', 'http://[', '_blank', {}, ningun],
    ['botón del medio, _blank', 'https://example.com/a', '_blank', { button: 1 }, ningun],
    ['ctrl, sin target', 'https://example.com/b', null, { ctrlKey: true }, 'plugin:opener|open_url', 'https://example.com/b'],
    ['shift, sin target, mailto', 'mailto:b@example.com', null, { shiftKey: true }, 'plugin:opener|open_url', 'mailto:b@example.com'],
    ['ctrl, _blank', 'http://example.com/c', '_blank', { ctrlKey: true }, 'plugin:opener|open_url', 'http://example.com/c'],
    ['ctrl, javascript', 'javascript:alert(1)', null, { ctrlKey: true }, ningun],
    ['ctrl, relativo', 'privacidad.html#datos', null, { ctrlKey: true }, 'plugin:opener|open_url', 'http://localhost:3211/privacidad.html#datos'],
    ['ctrl, tel', 'tel:+541100000000', null, { ctrlKey: true }, 'plugin:opener|open_url', 'tel:+541100000000'],
    ['shift, file', 'file:///etc/passwd', null, { shiftKey: true }, ningun],
    ['alt, _blank', 'https://example.com/a', '_blank', { altKey: true }, ningun],
    ['meta, sin target', 'https://example.com/a', null, { metaKey: true }, ningun],
    ['ctrl, ya cancelado por la página', 'https://example.com/a', null, { ctrlKey: true, cancelado: true }, ningun],
    ['simple, _blank, ya cancelado por la página', 'https://example.com/a', '_blank', { cancelado: true }, ningun],
  ];
  const p = pagina();
  p.correrTodos();
  p.cargarCuerpo();
  const oyentes = [...p.cuerpo.oyentes, ...p.contexto.oyentes].filter((o) => o.tipo === 'click');
  assert.ok(oyentes.every((o) => !o.opciones), 'los dos escuchan en la fase de burbuja');

  for (const [nombre, href, target, teclas, clave, url] of casos) {
    const atributos = { href, target };
    const enlace = {
      matches: (selector) => selector === 'a[href]',
      getAttribute: (n) => atributos[n] ?? null,
      baseURI: 'http://localhost:3211/login.html',
    };
    const texto = { matches: () => false };
    const evento = {
      button: 0, ctrlKey: false, shiftKey: false, altKey: false, metaKey: false, ...teclas,
      defaultPrevented: teclas.cancelado === true,
      preventDefault() { this.defaultPrevented = true; },
      composedPath: () => [texto, enlace, p.cuerpo, p.documento, p.contexto],
    };
    const antes = p.peticiones.length;
    // The bubbling order of the engine: the body before the window.
    for (const o of oyentes) o.funcion(evento);
    const nuevas = p.peticiones.slice(antes).filter((q) => q.enviada);
    if (clave === ningun) {
      assert.equal(nuevas.length, 0, nombre);
      assert.equal(evento.defaultPrevented, teclas.cancelado === true, nombre);
      continue;
    }
    assert.equal(nuevas.length, 1, nombre);
    assert.equal(evento.defaultPrevented, true, nombre);
    assert.equal(clave_de(nuevas[0]), clave, nombre);
    assert.deepEqual(args_de(nuevas[0]), clave === 'plugin:shell|open' ? { path: url } : { url }, nombre);
    nuevas[0].responder(200, JSON.stringify({ ok: false, error: `Command ${clave} not allowed by ACL` }));
  }
  await sin_rechazos_sueltos();
});

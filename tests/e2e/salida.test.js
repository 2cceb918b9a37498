'use strict';
// Leaving the program the ways a user does on a real X display — the tray
// item, closing the main window — and bringing it back with a second launch.
// Each exit must end with code 0 and take every companion with it.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFile } = require('node:child_process');
const fs = require('node:fs');
const { promisify } = require('node:util');

const { iniciarPrograma } = require('./lib/programa');
const {
  iniciarPantalla, iniciarBandeja, iniciarGestorVentanas, iniciarAuxiliar, esperarA, x,
  ventanasDe, estadoMapa, propiedades, ventanaActiva, abrirMenuBandeja,
} = require('./lib/escritorio');
const { pidsCompaneros, invocar, esperarNadaDe, sinRestantes } = require('./lib/comprobaciones');

const URL_LOGIN = 'http://localhost:3211/login.html';
const URL_TTS = 'http://localhost:3211/tts-motor.html';
// Bounds a hang, not a speed: the longest stop the program may take is about
// 22 s of probes, two 5 s waits and the forced kills.
const ESPERA_SALIDA_MS = 60_000;
const FIN_LIMPIO = Object.freeze({ codigo: 0, senal: null });

let pantalla;
let bandeja;

before(async () => {
  pantalla = await iniciarPantalla();
  // Started before the program: its tray icon docks into the tray it finds.
  bandeja = await iniciarBandeja();
});

after(async () => {
  await bandeja?.detener();
  await pantalla?.detener();
  sinRestantes();
});

/** Starts the program and waits until its main window shows its page. */
async function arrancar() {
  const programa = await iniciarPrograma({ pantalla: 'x11' });
  try {
    const pagina = await programa.buscarPagina(URL_LOGIN);
    const principal = await esperarA(async () => {
      const [v] = await ventanasDe(programa.pid, 'Tolvenar');
      return v && await estadoMapa(v.id) === 'IsViewable' ? v : null;
    }, { mensaje: 'la ventana "Tolvenar" visible' });
    const companeros = await pidsCompaneros(programa);
    return { programa, pagina, principal, companeros };
  } catch (error) {
    await programa.detener();
    throw error;
  }
}

/** Chooses "Salir de Tolvenar" in the tray icon's menu, its one item, with the keyboard. */
async function salir_por_bandeja(programa) {
  const menu = await abrirMenuBandeja(programa.pid);
  await x('xdotool', 'key', 'Down', 'Return');
  await esperarA(async () => await estadoMapa(menu.id) !== 'IsViewable', { mensaje: 'el menú se cierra al elegir' });
}

// The stop waits until the widget server (the companion `main`) stops
// listening. A stopped companion keeps its port open, so the program stays
// in the middle of its stop until the companion is let go on.
async function con_companero_detenido(pid, accion) {
  process.kill(pid, 'SIGSTOP');
  try {
    await accion();
  } finally {
    process.kill(pid, 'SIGCONT');
  }
}

async function sale_limpio({ programa, companeros }) {
  assert.deepEqual(await programa.esperarFin({ esperaMs: ESPERA_SALIDA_MS }), FIN_LIMPIO);
  await esperarNadaDe(programa, { pids: Object.values(companeros) });
}

test('"Salir de Tolvenar" en la bandeja termina con 0 y no deja ningún compañero', async () => {
  const corrida = await arrancar();
  try {
    await salir_por_bandeja(corrida.programa);
    await sale_limpio(corrida);
  } finally {
    await corrida.programa.detener();
  }
});

test('dos salidas seguidas por la bandeja terminan una sola vez, con 0', async () => {
  const corrida = await arrancar();
  const { programa, companeros } = corrida;
  try {
    await con_companero_detenido(companeros.main, async () => {
      await salir_por_bandeja(programa);
      assert.ok(programa.sigueVivo(), 'la primera salida espera a los compañeros');
      // The icon still answers while the first stop runs: the second exit
      // starts a stop of its own beside the first.
      await salir_por_bandeja(programa);
      assert.ok(programa.sigueVivo());
    });
    await sale_limpio(corrida);
    // Both stops reached the companion before any kill: it was told twice.
    assert.equal(programa.salida().match(/\[main\] Apagando/g)?.length, 2, 'dos líneas de apagado');
  } finally {
    await programa.detener();
  }
});

const PEDIDOS_DE_CIERRE = [
  {
    nombre: 'WM_DELETE_WINDOW, como el botón de cerrar de un gestor de ventanas',
    async pedir({ principal }) {
      const herramienta = process.env.TOLVENAR_CERRAR_VENTANA;
      assert.ok(herramienta && fs.existsSync(herramienta),
        `falta la herramienta cerrar_ventana (TOLVENAR_CERRAR_VENTANA=${herramienta}); compilá el objetivo cerrar_ventana`);
      await promisify(execFile)(herramienta, [principal.id]);
    },
  },
  {
    nombre: 'plugin:window|close desde la página, como su barra de título',
    async pedir({ pagina }) {
      await pagina.waitForFunction(() => window.__TOLVENAR__ !== undefined);
      // Not awaited in the page: the answer may never come once the program exits.
      await pagina.evaluate(() => { window.__TOLVENAR__.invoke('plugin:window|close').catch(() => {}); });
    },
  },
];

for (const pedido of PEDIDOS_DE_CIERRE) {
  test(`cerrar main lo oculta enseguida y después sale con 0: ${pedido.nombre}`, async () => {
    const corrida = await arrancar();
    const { programa, principal, companeros } = corrida;
    try {
      await con_companero_detenido(companeros.main, async () => {
        await pedido.pedir(corrida);
        await esperarA(async () => await estadoMapa(principal.id) === 'IsUnMapped',
          { mensaje: 'la ventana main oculta' });
        assert.ok(programa.sigueVivo(), 'se oculta antes de que los compañeros terminen');
      });
      await sale_limpio(corrida);
    } finally {
      await programa.detener();
    }
  });
}

test('un pedido de cierre de tts-motor cierra solo esa ventana', async (t) => {
  const { programa, pagina, principal } = await arrancar();
  try {
    const [tts] = await ventanasDe(programa.pid, 'Tolvenar TTS');
    if (!tts) {
      // A window that was never shown has no X window, so nothing outside
      // the program can ask it to close; its page is refused every command.
      t.skip('tts-motor nunca se mostró y no tiene ventana X a la que pedirle el cierre');
      return;
    }
    await promisify(execFile)(process.env.TOLVENAR_CERRAR_VENTANA, [tts.id]);
    await esperarA(async () => !(await programa.navegador.targets()).some((o) => o.url() === URL_TTS),
      { mensaje: 'la página de tts-motor cerrada' });
    assert.ok(programa.sigueVivo());
    assert.equal(await estadoMapa(principal.id), 'IsViewable');
    assert.equal((await invocar(pagina, 'progreso_descarga')).intento, 0);
  } finally {
    await programa.detener();
  }
});

const ids_de = (texto) => texto.match(/0x[0-9a-f]+/g) ?? [];

test('un segundo arranque con main minimizada la muestra restaurada y con el foco', async () => {
  // Minimizing, restoring and focus are the window manager's to carry out.
  const gestor = await iniciarGestorVentanas();
  let programa;
  try {
    const corrida = await arrancar();
    programa = corrida.programa;
    const { pagina, principal } = corrida;
    const id = Number(principal.id);
    await esperarA(async () => await ventanaActiva() === id, { mensaje: 'main activa al arrancar' });
    // The keys the page receives tell where the keyboard focus is. They are
    // kept on this side, and the listener is put into every later document
    // too: the companion's page may load itself again meanwhile.
    const teclasRecibidas = [];
    await pagina.exposeFunction('__teclaRecibida', (tecla) => { teclasRecibidas.push(tecla); });
    const escuchar = () => addEventListener('keydown', (e) => window.__teclaRecibida(e.key));
    await pagina.evaluateOnNewDocument(escuchar);
    await pagina.evaluate(escuchar);

    await invocar(pagina, 'plugin:window|minimize');
    await esperarA(async () => /window state: Iconic/.test(await propiedades(principal.id, 'WM_STATE')),
      { mensaje: 'main minimizada' });
    assert.notEqual(await ventanaActiva(), id, 'minimizada, main ya no es la ventana activa');

    // Every window the manager takes on during the second launch shows up here.
    const clientes = await iniciarAuxiliar('xprop', ['-root', '-spy', '_NET_CLIENT_LIST'],
      { stdio: ['ignore', 'pipe', 'pipe'] });
    try {
      await esperarA(() => clientes.salida().includes('\n'), { mensaje: 'xprop -spy en marcha' });
      const antes = new Set(ids_de(clientes.salida()));
      const segundo = await iniciarPrograma(
        { entorno: programa.entorno, pantalla: 'x11', conectar: false, puertosFijos: [] });
      try {
        assert.deepEqual(await segundo.esperarFin({ esperaMs: 30_000 }), FIN_LIMPIO);
        assert.equal(segundo.salida() + segundo.errores(), '');
      } finally {
        await segundo.detener();
      }

      const estado = () => propiedades(principal.id, 'WM_STATE', '_NET_WM_STATE');
      await esperarA(async () => {
        const texto = await estado();
        return /window state: Normal/.test(texto) && !/_NET_WM_STATE_HIDDEN/.test(texto) &&
          await estadoMapa(principal.id) === 'IsViewable' && await ventanaActiva() === id;
      }, { mensaje: async () => `main visible, restaurada y activa (${await estado()})` });
      await x('xdotool', 'key', 'a');
      await esperarA(() => teclasRecibidas.includes('a'),
        { mensaje: 'la tecla llega a la página de main' });
      const nuevas = ids_de(clientes.salida()).filter((v) => !antes.has(v));
      assert.deepEqual(nuevas, [], 'el segundo arranque no mostró ventanas');
    } finally {
      await clientes.detener();
    }
    assert.ok(programa.sigueVivo());
  } finally {
    await programa?.detener();
    await gestor.detener();
  }
});

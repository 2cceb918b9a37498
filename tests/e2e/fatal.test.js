'use strict';
// Start-up failures that the program cannot get past: each ends it with exit
// code 101 and a report on standard error, soon, with nothing left running
// and nothing written to the log.

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const { IDENTIFICADOR, iniciarPrograma, prepararEntorno } = require('./lib/programa');
const { esperarNadaDe, sinRestantes, NOMBRE_LOG } = require('./lib/comprobaciones');

const CODIGO_FALLO_FATAL = 101;
// Bounds a hang, not a speed: a fatal start-up failure must not wait for anything.
const ESPERA_FIN_MS = 30_000;
// The report names where in the program it was raised.
const UBICACION = /\.(?:cpp|h):\d+/;

after(sinRestantes);

const escapar = (texto) => texto.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// Root ignores permission bits, so a read-only HOME needs a read-only mount:
// a bind mount of its own in a private mount namespace that dies with it.
const MONTAR_Y_SEGUIR = 'mount --bind -o ro "$1" "$1" && exec "$2"';

// Tries it first on a folder of its own: the path of unshare when such a
// mount can be made here and really refuses writes, else null.
function solo_lectura_para_root(carpetaPrueba) {
  const prueba = 'mount --bind -o ro "$1" "$1" || exit 1; touch "$1/escrito" 2>/dev/null && exit 1; exit 0';
  const r = spawnSync('unshare', ['-m', 'sh', '-c', prueba, 'sh', carpetaPrueba], { stdio: 'ignore' });
  if (r.status !== 0) return null;
  return spawnSync('sh', ['-c', 'command -v unshare'], { encoding: 'utf8' }).stdout.trim();
}

// The folder and every folder under it (HOME already holds the data folder's parents).
function modo_de_carpetas(carpeta, modo) {
  for (const entrada of fs.readdirSync(carpeta, { withFileTypes: true })) {
    if (entrada.isDirectory()) modo_de_carpetas(path.join(carpeta, entrada.name), modo);
  }
  fs.chmodSync(carpeta, modo);
}

// How to run the program with HOME read-only: { binario, argumentos }, or
// { motivo } when this machine cannot make it so.
function con_home_solo_lectura(entorno) {
  const binario = process.env.TOLVENAR_BIN;
  const home = entorno.variables.HOME;
  if (process.getuid() !== 0) {
    modo_de_carpetas(home, 0o555);
    return { binario, argumentos: [] };
  }
  const prueba = path.join(entorno.raiz, 'prueba de montaje');
  fs.mkdirSync(prueba);
  const unshare = solo_lectura_para_root(prueba);
  if (!unshare) return { motivo: 'como root, HOME de solo lectura pide un montaje con `unshare -m`, y aquí no se puede' };
  return { binario: unshare, argumentos: ['-m', 'sh', '-c', MONTAR_Y_SEGUIR, 'sh', home, binario] };
}

// Each case: what to change in a fresh environment, what the report must
// name, and where the log would have been (absent when it cannot exist).
const CASOS = [
  {
    nombre: 'XDG_DATA_HOME es un archivo común: no se puede crear la carpeta del log',
    preparar(entorno) {
      const archivo = path.join(entorno.raiz, 'no es una carpeta');
      fs.writeFileSync(archivo, 'x');
      return { variables: { XDG_DATA_HOME: archivo }, informe: new RegExp(escapar(archivo)) };
    },
  },
  {
    nombre: 'HOME de solo lectura y sin XDG_DATA_HOME',
    preparar(entorno) {
      const home = escapar(entorno.variables.HOME);
      return {
        ...con_home_solo_lectura(entorno),
        variables: { XDG_DATA_HOME: undefined },
        cwd: entorno.raiz,
        carpetaLogs: entorno.carpetaLogs,
        informe: new RegExp(`${home}[\\s\\S]*(?:Read-only|Permission denied)`),
      };
    },
  },
  {
    // A relative XDG_DATA_HOME is no base folder: the program falls back to
    // HOME, which it cannot write, instead of writing under the working folder.
    nombre: 'HOME de solo lectura y XDG_DATA_HOME relativo',
    preparar(entorno) {
      const bajoTrabajo = path.join(entorno.raiz, 'relativo', 'datos', IDENTIFICADOR);
      return {
        ...con_home_solo_lectura(entorno),
        variables: { XDG_DATA_HOME: 'relativo/datos' },
        cwd: entorno.raiz,
        carpetaLogs: entorno.carpetaLogs,
        informe: new RegExp(escapar(entorno.variables.HOME)),
        despues: () => assert.equal(fs.existsSync(bajoTrabajo), false, 'nada del programa bajo la carpeta de trabajo'),
      };
    },
  },
  {
    nombre: 'sin pantalla: ni DISPLAY ni WAYLAND_DISPLAY, y QT_QPA_PLATFORM sin definir',
    preparar(entorno) {
      return {
        variables: { DISPLAY: undefined, WAYLAND_DISPLAY: undefined, QT_QPA_PLATFORM: undefined },
        carpetaLogs: entorno.carpetaLogs,
        informe: /DISPLAY/,
      };
    },
  },
  {
    nombre: 'DISPLAY nombra una pantalla X donde no hay ningún servidor',
    preparar(entorno) {
      const numero = pantallaInexistente();
      return {
        variables: { DISPLAY: `:${numero}`, WAYLAND_DISPLAY: undefined, QT_QPA_PLATFORM: 'xcb' },
        carpetaLogs: entorno.carpetaLogs,
        informe: new RegExp(`display :${numero}`),
      };
    },
  },
];

// A display number with neither a local socket nor a lock file.
function pantallaInexistente() {
  for (let n = 87; n < 400; n++) {
    if (!fs.existsSync(`/tmp/.X11-unix/X${n}`) && !fs.existsSync(`/tmp/.X${n}-lock`)) return n;
  }
  throw new Error('no hay un número de pantalla libre');
}

for (const caso of CASOS) {
  test(`fallo fatal al arrancar: ${caso.nombre}`, async (t) => {
    const entorno = await prepararEntorno();
    try {
      const plan = caso.preparar(entorno);
      if (plan.motivo) {
        t.skip(plan.motivo);
        return;
      }
      const { binario, argumentos, cwd, variables } = plan;
      const programa = await iniciarPrograma({ entorno, conectar: false, binario, argumentos, cwd, variables });
      try {
        const fin = await programa.esperarFin({ esperaMs: ESPERA_FIN_MS });
        assert.deepEqual(fin, { codigo: CODIGO_FALLO_FATAL, senal: null });
        const informe = programa.errores();
        assert.match(informe, /error fatal/, informe);
        assert.match(informe, plan.informe);
        assert.match(informe, UBICACION);
        await esperarNadaDe(programa);
        if (plan.carpetaLogs) {
          assert.equal(fs.existsSync(path.join(plan.carpetaLogs, NOMBRE_LOG)), false, 'el fallo no llega al log');
        }
        plan.despues?.();
      } finally {
        await programa.detener();
      }
    } finally {
      // Writable again, or the folder could not be removed.
      modo_de_carpetas(entorno.variables.HOME, 0o755);
      await entorno.limpiar();
    }
  });
}

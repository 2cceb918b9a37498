'use strict';
// Start-up failures that the program cannot get past: each ends it with exit
// code 101 and a report on standard error, soon, with nothing left running
// and nothing written to the log.

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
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
function solo_lectura_para_root() {
  try {
    execFileSync('unshare', ['-m', 'true'], { stdio: 'ignore' });
    return execFileSync('sh', ['-c', 'command -v unshare'], { encoding: 'utf8' }).trim();
  } catch {
    return null;
  }
}

// How to run the program with `carpeta` read-only: [binario, argumentos],
// or a reason why this machine cannot.
function con_carpeta_solo_lectura(carpeta) {
  const binario = process.env.TOLVENAR_BIN;
  if (process.getuid() !== 0) {
    fs.chmodSync(carpeta, 0o555);
    return { binario, argumentos: [] };
  }
  const unshare = solo_lectura_para_root();
  if (!unshare) return { motivo: 'como root hace falta `unshare -m` para montar HOME de solo lectura, y aquí no se puede' };
  return {
    binario: unshare,
    argumentos: ['-m', 'sh', '-c', 'mount --bind -o ro "$1" "$1" && exec "$2"', 'sh', carpeta, binario],
  };
}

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
      const home = entorno.variables.HOME;
      return { ...con_carpeta_solo_lectura(home), variables: { XDG_DATA_HOME: undefined },
        cwd: entorno.raiz, carpetaLogs: entorno.carpetaLogs, informe: new RegExp(`${escapar(home)}[\\s\\S]*(?:Read-only|Permission denied)`) };
    },
  },
  {
    // A relative XDG_DATA_HOME is not a base folder: the program falls back
    // to HOME, which it cannot write, instead of writing under the working folder.
    nombre: 'HOME de solo lectura y XDG_DATA_HOME relativo',
    preparar(entorno) {
      const home = entorno.variables.HOME;
      return { ...con_carpeta_solo_lectura(home), variables: { XDG_DATA_HOME: 'relativo/datos' },
        cwd: entorno.raiz, carpetaLogs: entorno.carpetaLogs, informe: new RegExp(escapar(home)),
        despues: () => assert.equal(fs.existsSync(path.join(entorno.raiz, 'relativo', 'datos', IDENTIFICADOR)), false,
          'la carpeta de datos no se crea bajo la carpeta de trabajo') };
    },
  },
  {
    nombre: 'sin pantalla: ni DISPLAY ni WAYLAND_DISPLAY, y QT_QPA_PLATFORM sin definir',
    preparar(entorno) {
      return { variables: { DISPLAY: undefined, WAYLAND_DISPLAY: undefined, QT_QPA_PLATFORM: undefined },
        carpetaLogs: entorno.carpetaLogs, informe: /DISPLAY/ };
    },
  },
];

for (const caso of CASOS) {
  test(`fallo fatal al arrancar: ${caso.nombre}`, async (t) => {
    const entorno = await prepararEntorno();
    try {
      const plan = caso.preparar(entorno);
      if (plan.motivo) {
        t.skip(plan.motivo);
        return;
      }
      const programa = await iniciarPrograma({
        entorno, conectar: false, binario: plan.binario, argumentos: plan.argumentos, cwd: plan.cwd, variables: plan.variables,
      });
      try {
        assert.deepEqual(await programa.esperarFin({ esperaMs: ESPERA_FIN_MS }), { codigo: CODIGO_FALLO_FATAL, senal: null });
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
      fs.chmodSync(entorno.variables.HOME, 0o755);
      await entorno.limpiar();
    }
  });
}

'use strict';
// Stands in for the program in the harness's own tests: reports what it was
// given, or ends, or leaves a child of its own behind, as the first argument says.

const { spawn } = require('node:child_process');
const fs = require('node:fs');

const modo = process.argv[2];
if (process.env.PID_ARCHIVO) fs.writeFileSync(process.env.PID_ARCHIVO, String(process.pid));

if (modo === 'entorno') {
  const nombres = ['HOME', 'XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME', 'XDG_RUNTIME_DIR', 'QT_QPA_PLATFORM',
    'QTWEBENGINE_DISABLE_SANDBOX', 'QTWEBENGINE_REMOTE_DEBUGGING', 'EXTRA', 'QUITADA'];
  const variables = Object.fromEntries(nombres.map((n) => [n, process.env[n] ?? null]));
  const modo_runtime = fs.statSync(process.env.XDG_RUNTIME_DIR).mode & 0o777;
  process.stderr.write('arrancó\n');
  process.stdout.write(`ENTORNO ${JSON.stringify({ variables, modo_runtime, cwd: process.cwd() })}\n`);
} else if (modo === 'sale') {
  process.stderr.write('fallo de arranque: sin pantalla\n');
  process.exit(3);
} else if (modo === 'hijo') {
  // A process group of its own, as the program gives each companion server
  // (perl-base is essential on Debian; node can only setsid, which would
  // also leave the session).
  // It says so once it leads its group, so that the test never sees it before.
  const hijo = spawn('perl', ['-e', '$| = 1; setpgrp(0, 0); print "listo\\n"; open(STDOUT, ">", "/dev/null"); exec "sleep", "300"'],
    { stdio: ['ignore', 'pipe', 'ignore'] });
  hijo.unref();
  hijo.stdout.once('data', () => {
    hijo.stdout.destroy();
    process.stdout.write(`HIJO ${hijo.pid}\n`);
  });
}
setInterval(() => {}, 1000);

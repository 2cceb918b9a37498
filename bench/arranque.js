'use strict';
// The parts of one start-up, from the program's exec, the probe lines that
// bench/sondeos.c wrote for it and the main page's loadEventEnd (all epoch
// milliseconds). The readiness wait pauses after each refused probe; what
// is left is what the program owns:
//
//   exec ──(propio)── first probe ── refused, pause … ── probe of the
//   last port answers ──(propio)── loadEventEnd
//
// The program probes its ports in order and the windows load only once the
// last one answered, so later connects to those ports (the pages') come
// after the answer and are left out.

function leerSondeos(texto, pid) {
  const eventos = [];
  for (const linea of texto.split('\n')) {
    const [p, t, puerto, que] = linea.trim().split(' ');
    if (Number(p) !== pid || que === undefined) continue;
    eventos.push({ t: Number(t), puerto: Number(puerto), que });
  }
  return eventos.sort((a, b) => a.t - b.t);
}

/**
 * { hastaPrimerSondeo, desdeRespuesta, propio, rechazados } in ms (the last a
 * count), or null when the probes of the last port never answered.
 */
function partesDelArranque({ inicio, cargada, eventos, puertos = [3210, 3211] }) {
  const ultimo = puertos[puertos.length - 1];
  const respuesta = eventos.findIndex((e) => e.puerto === ultimo && e.que === 'ok');
  if (respuesta < 0 || eventos.length === 0) return null;
  const previos = eventos.slice(0, respuesta + 1);
  const hastaPrimerSondeo = previos[0].t - inicio;
  const desdeRespuesta = cargada - eventos[respuesta].t;
  const rechazados = previos.filter((e) => e.que !== 'inicio' && e.que !== 'ok').length;
  return { hastaPrimerSondeo, desdeRespuesta, propio: hastaPrimerSondeo + desdeRespuesta, rechazados };
}

module.exports = { leerSondeos, partesDelArranque };

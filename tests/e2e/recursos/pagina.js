'use strict';
// Runs code of the page modules inside a page of the real program and
// brings back what it answered or the rejection's text.

const zlib = require('node:zlib');

/**
 * Evaluates `codigo` (the body of an async function that sees image, menu,
 * tray, resources, updater and invoke) in `pagina`. Resolves { valor } or
 * { error: <text of the rejection> }.
 */
async function enPagina(pagina, codigo, ...argumentos) {
  return pagina.evaluate(async (codigo, argumentos) => {
    const api = window.__TOLVENAR__;
    const cuerpo = new Function('api', 'argumentos',
      `const { image, menu, tray, resources, updater, invoke } = api; return (async () => { ${codigo} })();`);
    try {
      return { valor: await cuerpo(api, argumentos) };
    } catch (error) {
      return { error: String(error && error.message) };
    }
  }, codigo, argumentos);
}

/** Each code of `codigos` at once in the page, as enPagina answers them. */
async function enPaginaVarias(pagina, codigos) {
  return Promise.all(codigos.map((c) => enPagina(pagina, c)));
}

function trozo(tipo, datos) {
  const largo = Buffer.alloc(4);
  largo.writeUInt32BE(datos.length);
  const cuerpo = Buffer.concat([Buffer.from(tipo, 'latin1'), datos]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(zlib.crc32(cuerpo) >>> 0);
  return Buffer.concat([largo, cuerpo, crc]);
}

/**
 * A PNG of `ancho` x `alto` RGBA pixels. With `pixeles` the picture is those
 * bytes; without, the header announces the size and the data is one empty
 * row: a file of a few bytes that claims a huge picture.
 */
function png(ancho, alto, pixeles) {
  const cabecera = Buffer.alloc(13);
  cabecera.writeUInt32BE(ancho, 0);
  cabecera.writeUInt32BE(alto, 4);
  cabecera[8] = 8;  // bits per channel
  cabecera[9] = 6;  // RGBA
  let crudo = Buffer.alloc(1);
  if (pixeles) {
    const filas = [];
    for (let y = 0; y < alto; ++y) filas.push(Buffer.from([0]), Buffer.from(pixeles.slice(y * ancho * 4, (y + 1) * ancho * 4)));
    crudo = Buffer.concat(filas);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    trozo('IHDR', cabecera),
    trozo('IDAT', zlib.deflateSync(crudo)),
    trozo('IEND', Buffer.alloc(0)),
  ]);
}

module.exports = { enPagina, enPaginaVarias, png };

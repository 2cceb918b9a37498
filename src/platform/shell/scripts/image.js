  // Page module `image`: pictures held by the shell, made from RGBA pixels,
  // from the bytes of an image file or from a file.
  const UInt8 = Uint8Array;
  const EsVistaDeBytes = ArrayBuffer.isView;
  const BufferNativo = ArrayBuffer;
  const ArrayDesde = Array.from;
  function a_bytes(datos) {
    if (datos instanceof BufferNativo) return ArrayDesde(new UInt8(datos));
    if (EsVistaDeBytes(datos)) return ArrayDesde(new UInt8(datos.buffer, datos.byteOffset, datos.byteLength));
    return datos;  // an array of numbers, or something the shell refuses by name
  }
  class Image extends Resource {
    static async new(rgba, width, height) {
      return new Image(await invoke('plugin:image|new', { rgba: a_bytes(rgba), width, height }));
    }
    static async fromBytes(bytes) {
      return new Image(await invoke('plugin:image|from_bytes', { bytes: a_bytes(bytes) }));
    }
    static async fromPath(path) {
      return new Image(await invoke('plugin:image|from_path', { path }));
    }
    async rgba() {
      return new UInt8(await invoke('plugin:image|rgba', { rid: this.rid }));
    }
    size() {
      return invoke('plugin:image|size', { rid: this.rid });
    }
  }
  modulos.image = Object.freeze({ Image });

// Quorvex in JavaScript: the tool's pass over one map at a time, run by the
// WebAssembly module, for the page's worker and for node alike.
//
//   import { createQuorvex } from "./quorvex.mjs";
//   const quorvex = await createQuorvex(wasmBytes);
//   const { extracted, images, messages } = quorvex.extract("Track.Map.Gbx", mapBytes);
//
// `images` holds each image the tool would write, in order: its file name as
// the tool names it (the map's name cut at ".Map.Gbx", then ".LightMap", its
// number and extension), its type and its bytes. `messages` holds the texts
// the tool would show, in order; `extracted` says whether at least one image
// was written with no failure (the warning about a newer chunk version is no
// failure). Nothing is kept in the module between two calls.
import createQuorvexCore from "./quorvex-core.mjs";

// The types of the extensions the tool gives its images.
const kTypes = { ".jpg": "image/jpeg", ".webp": "image/webp", ".Gbx": "application/octet-stream" };

export function imageType(name) {
  const dot = name.lastIndexOf(".");
  return kTypes[dot >= 0 ? name.slice(dot) : ""] ?? "application/octet-stream";
}

// `wasm`: the bytes of quorvex-core.wasm (an ArrayBuffer or a typed array).
export async function createQuorvex(wasm) {
  // The wasm is never looked for: the name it would be fetched under stays
  // a bare name, which also works where the module's own address is a blob:.
  const core = await createQuorvexCore({ wasmBinary: wasm, locateFile: (name) => name });
  let map = null;  // the bytes of the map being read

  core.readMapBytes = (position, pointer, count) => {
    const part = map.subarray(position, position + count);
    core.HEAPU8.set(part, pointer);
    return part.length;
  };

  // A zero-terminated UTF-16 text in the module's memory.
  const textAt = (pointer) => {
    const units = new Uint16Array(core.HEAPU8.buffer);
    let end = pointer >>> 1;
    while (units[end] !== 0) end++;
    let text = "";
    for (let at = pointer >>> 1; at < end; at += 4096) {
      text += String.fromCharCode(...units.subarray(at, Math.min(end, at + 4096)));
    }
    return text;
  };

  function extract(name, bytes) {
    map = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
    const namePointer = core._malloc((name.length + 1) * 2);
    if (namePointer === 0) {
      map = null;
      return { extracted: false, images: [], messages: ["Out of memory."] };
    }
    try {
      new Uint16Array(core.HEAPU8.buffer, namePointer, name.length + 1).set(
        Array.from({ length: name.length + 1 }, (_, i) => (i < name.length ? name.charCodeAt(i) : 0)));
      const extracted = core._quorvex_extract(namePointer, map.length) === 1;
      const images = [];
      for (let i = 0, count = core._quorvex_image_count(); i < count; i++) {
        const imageName = textAt(core._quorvex_image_name(i));
        const pointer = core._quorvex_image_bytes(i) >>> 0;
        const size = core._quorvex_image_size(i) >>> 0;
        images.push({
          name: imageName,
          type: imageType(imageName),
          bytes: core.HEAPU8.slice(pointer, pointer + size),
        });
      }
      const messages = [];
      for (let i = 0, count = core._quorvex_message_count(); i < count; i++) {
        messages.push(textAt(core._quorvex_message_text(i)));
      }
      return { extracted, images, messages };
    } finally {
      // The map's images and messages are given back before the next map.
      core._quorvex_release();
      core._free(namePointer);
      map = null;
    }
  }

  // The module's memory in bytes: it grows to what the largest map needed.
  const memoryBytes = () => core.HEAPU8.buffer.byteLength;

  return { extract, memoryBytes };
}

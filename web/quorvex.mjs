// Quorvex in JavaScript: the tool's pass over one map at a time, run by the
// WebAssembly module, for the page's worker and for node alike.
//
//   import { createQuorvex } from "./quorvex.mjs";
//   const quorvex = await createQuorvex(wasmBytes);
//   const { extracted, images, messages } = quorvex.extract("Track.Map.Gbx", mapBytes);
//
// The bytes may be only those of the map's start (its file has `size` bytes
// in all): the run reads the header first, then the data section the header
// declares, and nothing else. Where it needed bytes that were not handed in,
// `missing` is the range it asked for ({ start, end }) and the result is not
// the map's: hand in those bytes as well (`pieces`, each { start, bytes })
// and run it again.
//
// `images` holds each image the tool would write, in order: its file name as
// the tool names it (the map's name cut at ".Map.Gbx", then ".LightMap", its
// number and extension), its number, its extension ("webp", "jpg" or "Gbx"),
// its MIME type and its bytes. `messages` holds what the tool would show, in
// order, each as { id, text, kind }: the id is the name of its text in the
// tool's message table, the kind "failure" for the message that ended the
// run or "warning" for one after which it went on. `extracted` says whether
// at least one image was written with no failure. Nothing is kept in the
// module between two calls. All of it comes from the module, and so does
// `messageTexts`, every text of the message table under its id.
import createQuorvexCore from "./quorvex-core.mjs";

// `wasm`: the bytes of quorvex-core.wasm (an ArrayBuffer or a typed array),
// or the WebAssembly.Module already compiled from them, which is only
// instantiated (the page compiles it once and hands it to every worker).
export async function createQuorvex(wasm) {
  // The wasm is never looked for: the name it would be fetched under stays
  // a bare name, which also works where the module's own address is a blob:.
  const options = { locateFile: (name) => name };
  let failed = null;  // an instantiation that failed ends the wait for the core
  if (wasm instanceof WebAssembly.Module) {
    let fail;
    failed = new Promise((resolve, reject) => { fail = reject; });
    options.instantiateWasm = (imports, receive) => {
      WebAssembly.instantiate(wasm, imports).then((instance) => receive(instance, wasm)).catch(fail);
      return {};
    };
  } else {
    options.wasmBinary = wasm;
  }
  const core = await (failed ? Promise.race([createQuorvexCore(options), failed]) : createQuorvexCore(options));
  let pieces = null;  // the bytes of the map being read, as [{ start, bytes }]
  let missing = null;  // the bytes the run asked for that it was not given

  // As much of [position, position + count) as the pieces hold, from its
  // start on; the rest is noted as missing (a short read ends the run).
  core.readMapBytes = (position, pointer, count) => {
    let at = position;
    const end = position + count;
    for (const piece of pieces) {
      const pieceEnd = piece.start + piece.bytes.length;
      if (at >= end) break;
      if (at < piece.start || at >= pieceEnd) continue;
      const part = piece.bytes.subarray(at - piece.start, Math.min(end, pieceEnd) - piece.start);
      core.HEAPU8.set(part, pointer + (at - position));
      at += part.length;
    }
    if (at < end && !missing) missing = { start: at, end };
    return at - position;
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
  // A zero-terminated ASCII text in the module's memory.
  const asciiAt = (pointer) => {
    const bytes = core.HEAPU8;
    let end = pointer >>> 0;
    while (bytes[end] !== 0) end++;
    return String.fromCharCode(...bytes.subarray(pointer >>> 0, end));
  };

  const ids = [];
  const messageTexts = {};
  for (let i = 0, count = core._quorvex_table_count(); i < count; i++) {
    const id = asciiAt(core._quorvex_table_id(i));
    ids.push(id);
    messageTexts[id] = textAt(core._quorvex_table_text(i));
  }
  Object.freeze(messageTexts);

  // `bytes`: the map's bytes from its start (an ArrayBuffer or a typed
  // array), or `pieces`, [{ start, bytes }] in order; `size`: its file's
  // length, by default that of the bytes.
  function extract(name, bytes, size) {
    const asBytes = (b) => (b instanceof Uint8Array ? b : new Uint8Array(b.buffer ?? b, b.byteOffset ?? 0, b.byteLength));
    pieces = Array.isArray(bytes) ? bytes.map((p) => ({ start: p.start, bytes: asBytes(p.bytes) }))
      : [{ start: 0, bytes: asBytes(bytes) }];
    const length = size ?? pieces.reduce((end, p) => Math.max(end, p.start + p.bytes.length), 0);
    missing = null;
    const namePointer = core._malloc((name.length + 1) * 2);
    if (namePointer === 0) {
      pieces = null;
      const id = "OutOfMemory";
      return { extracted: false, images: [], messages: [{ id, text: messageTexts[id], kind: "failure" }], missing: null };
    }
    try {
      const units = new Uint16Array(core.HEAPU8.buffer, namePointer, name.length + 1);
      for (let i = 0; i < name.length; i++) units[i] = name.charCodeAt(i);
      units[name.length] = 0;
      const extracted = core._quorvex_extract(namePointer, length) === 1;
      const images = [];
      for (let i = 0, count = core._quorvex_image_count(); i < count; i++) {
        const pointer = core._quorvex_image_bytes(i) >>> 0;
        const size = core._quorvex_image_size(i) >>> 0;
        // An image is handed out only with its bytes: one without any is
        // none the tool would have written.
        if (pointer === 0 || size === 0) continue;
        images.push({
          name: textAt(core._quorvex_image_name(i)),
          number: core._quorvex_image_number(i) >>> 0,
          extension: asciiAt(core._quorvex_image_extension(i)),
          type: asciiAt(core._quorvex_image_type(i)),
          bytes: core.HEAPU8.slice(pointer, pointer + size),
        });
      }
      const messages = [];
      for (let i = 0, count = core._quorvex_message_count(); i < count; i++) {
        const index = core._quorvex_message_id(i);
        messages.push({
          id: index >= 0 ? ids[index] : null,
          text: textAt(core._quorvex_message_text(i)),
          kind: core._quorvex_message_goes_on(i) === 1 ? "warning" : "failure",
        });
      }
      return { extracted, images, messages, missing };
    } finally {
      // The map's images and messages are given back before the next map.
      core._quorvex_release();
      core._free(namePointer);
      pieces = null;
    }
  }

  // The module's memory in bytes: it grows to what the largest map needed.
  const memoryBytes = () => core.HEAPU8.buffer.byteLength;

  return { extract, memoryBytes, messageTexts };
}

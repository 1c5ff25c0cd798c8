// The page's worker: the maps one after the other through the module, each
// map's bytes read only when its turn comes and let go once it is done, so
// the page holds one map at a time, however many were dropped.
//
// In the page this follows the module's glue and web/quorvex.mjs in one
// script, with the wasm's bytes as QUORVEX_WASM (base64).

const wasmBytes = Uint8Array.from(atob(QUORVEX_WASM), (c) => c.charCodeAt(0));
const ready = createQuorvex(wasmBytes);
const queue = [];
let running = false;

ready.then(
  () => postMessage({ type: "ready" }),
  (error) => postMessage({ type: "broken", text: String(error) }),
);

async function run() {
  if (running) return;
  running = true;
  const quorvex = await ready;
  while (queue.length > 0) {
    const { id, name, file } = queue.shift();
    let bytes = null;
    try {
      bytes = new Uint8Array(await file.arrayBuffer());
    } catch (error) {
      // A file too large for the browser to hold is a buffer that cannot be
      // had; any other that cannot be read (moved or deleted since, or not
      // a file at all) is one that cannot be opened.
      const text = error instanceof RangeError ? "Out of memory." : "Could not open source file.";
      postMessage({ type: "map", id, extracted: false, images: [], messages: [text] });
      continue;
    }
    let result;
    const started = performance.now();
    try {
      result = quorvex.extract(name, bytes);
    } catch (error) {
      // Not one of the tool's outcomes: said as what it is, and the maps
      // after it still get their turn.
      postMessage({ type: "map", id, extracted: false, images: [], messages: [], broken: String(error) });
      continue;
    }
    const milliseconds = performance.now() - started;
    bytes = null;
    postMessage(
      { type: "map", id, milliseconds, memory: quorvex.memoryBytes(), ...result },
      result.images.map((image) => image.bytes.buffer),
    );
  }
  running = false;
}

onmessage = (event) => {
  if (event.data.type === "maps") {
    queue.push(...event.data.maps);
    run();
  }
};

// The extraction workers: a few at once, each handed a few maps ahead, the
// wasm compiled once for all of them; the bytes a worker is refused are read
// here. A worker that dies fails the map it was on, and another takes its
// place.
import { $, nextTask } from "./dom.js";
import { showSummary } from "./summary.js";
import { state } from "./state.js";

// Told of each map's end (startPool).
let finishMap = null;

const kPoolSize = Math.max(1, Math.min(4, navigator.hardwareConcurrency || 1));

const workerUrl = URL.createObjectURL(new Blob([QUORVEX_WORKER_SOURCE], { type: "text/javascript" }));

// The wasm is inflated and compiled once, off the main thread, and the
// compiled module handed to every worker, which only instantiates it (and so
// shares the code the engine makes of it, its optimised code too).
const compiledModule = (async () => {
  const deflated = Uint8Array.from(atob(QUORVEX_WASM), (c) => c.charCodeAt(0));
  // A stream of the bytes at hand (a Blob's would be read through the
  // browser's other process, behind everything else at start-up).
  const source = new ReadableStream({ start(controller) { controller.enqueue(deflated); controller.close(); } });
  const inflated = source.pipeThrough(new DecompressionStream("deflate-raw"));
  return WebAssembly.compile(await new Response(inflated).arrayBuffer());
})();
compiledModule.catch((error) => {
  $("status").textContent = `The page could not start: ${error?.message ?? error}`;
});
const workers = [];
const queue = [];  // maps waiting for a worker
let everReady = false;

// Each worker is handed up to kInFlight maps, so that it reads the next
// file while it extracts the current one; it answers them in order. A map
// handed by its file's handle holds nothing until the worker reads it, and
// the worker answers a few at a time: it is handed more.
const kInFlight = 2;
const kHandlesInFlight = 24;
const roomFor = (map) => (map.handle ? kHandlesInFlight : kInFlight);
// Maps given as Files up to this size are read on this thread (see handOver).
const kReadHereUpTo = 512 << 10;

function startWorker() {
  const slot = { worker: new Worker(workerUrl), ready: false, maps: [] };
  slot.worker.onmessage = (event) => {
    const data = event.data;
    if (data.type === "ready") {
      slot.ready = true;
      if (!state.messageTexts) {
        state.messageTexts = data.messageTexts;
        document.body.dataset.ready = "true";
        document.body.dataset.readyAt = String(performance.now());
        document.dispatchEvent(new Event("quorvex-ready"));
        showSummary();
      }
      everReady = true;
      pump();
    } else if (data.type === "read") {
      answerRead(slot, data);
    } else if (data.type === "results") {
      for (const result of data.results) {
        const at = slot.maps.findIndex((map) => map.id === result.id);
        if (at < 0) continue;
        if (result.images) for (const image of result.images) image.whole = data.blob;
        finishMap(slot.maps.splice(at, 1)[0], result);
      }
      pump();
    } else if (data.type === "broken") {
      if (!everReady) $("status").textContent = `The page could not start: ${data.text}`;
    }
  };
  // A worker that dies (the browser ran out of memory, say) fails the first
  // map it had not answered: the one it was on where that map was large
  // enough to be answered alone, else perhaps one of the small maps done
  // before it and not yet sent. Its other maps go to the others, and a new
  // worker takes its place.
  slot.worker.onerror = (event) => {
    event.preventDefault();
    slot.worker.terminate();
    workers.splice(workers.indexOf(slot), 1);
    if (!everReady) {
      $("status").textContent = `The page could not start its worker: ${event.message || "an error"}.`;
      return;
    }
    const [map, ...others] = slot.maps;
    queue.unshift(...others);
    if (map) finishMap(map, { error: { id: "WorkerStopped", text: kWorkerStopped } });
    startWorker();
    pump();
  };
  compiledModule.then((module) => slot.worker.postMessage({ type: "wasm", module }), () => {});
  workers.push(slot);
}

const kWorkerStopped = "The page stopped while reading this map: the browser ran out of memory or the page failed.";

// The bytes [start, end) of a map's file (to its end where end lies past it),
// with the file's size, or the id of the tool's message for why there are
// none: a file too large for the browser to hold is a buffer that cannot be
// had; any other that cannot be read (moved or deleted since, or not a file
// at all) is one that cannot be opened. A map given by its handle gets its
// File here only when a worker could not.
async function readBytes(map, start, end) {
  try {
    map.file ??= await map.handle.getFile();
    const { file } = map;
    const part = start === 0 && end === undefined ? file : file.slice(start, end);
    return { bytes: await part.arrayBuffer(), size: file.size };
  } catch (error) {
    return { error: error instanceof RangeError ? "OutOfMemory" : "CannotOpenSource" };
  }
}

// A File is handed over one per task: handing one to a worker makes the
// browser look up the file's size and time on this thread first (a call
// that waits for the browser's other process, several milliseconds on a busy
// machine), so a whole pool's worth in one task would hold the page up. A
// file's handle costs this thread nothing of the kind: as many as there is
// room for go at once, and the worker asks for the File.
let pumping = false;
function pump() {
  while (!pumping && queue.length > 0) {
    // The ready worker with the fewest maps, if it has room for one more.
    let slot = null;
    for (const candidate of workers) {
      if (candidate.ready && candidate.maps.length < roomFor(queue[0]) &&
        (!slot || candidate.maps.length < slot.maps.length)) slot = candidate;
    }
    if (!slot) return;
    const map = queue.shift();
    slot.maps.push(map);
    if (map.handle) slot.worker.postMessage({ type: "extract", id: map.id, name: map.name, handle: map.handle });
    else handOver(slot, map);
  }
}

function handOver(slot, map) {
  const { file } = map;
  // Each look at a dropped file's size may ask the browser's other process.
  const size = file.size;
  if (size > kReadHereUpTo) {
    slot.worker.postMessage({ type: "extract", id: map.id, name: map.name, file });
  } else {
    // A small map is read here and its bytes moved: handing the worker its
    // File would cost this thread about as much as the worker's whole pass.
    readBytes(map, 0).then(({ bytes, error }) => {
      // The worker may have died meanwhile: its maps went to the others.
      if (!workers.includes(slot) || !slot.maps.includes(map)) return;
      if (error) {
        slot.maps.splice(slot.maps.indexOf(map), 1);
        finishMap(map, { error: { id: error, text: state.messageTexts[error] } });
        pump();
        return;
      }
      slot.worker.postMessage({ type: "extract", id: map.id, name: map.name, size, bytes }, [bytes]);
    });
  }
  pumping = true;
  nextTask(() => {
    pumping = false;
    pump();
  });
}

// The bytes a worker could not read itself: every browser lets the page read
// the files given to it, while some (WebKit, on a page opened from disk)
// refuse a worker the same File. The buffer moves to the worker rather than
// being copied.
function answerRead(slot, { id, start, end }) {
  const map = slot.maps.find((m) => m.id === id);
  if (!map) return;
  readBytes(map, start, end).then(({ bytes, size, error }) => {
    if (!workers.includes(slot)) return;
    if (error) slot.worker.postMessage({ type: "bytes", id, error });
    else slot.worker.postMessage({ type: "bytes", id, start, bytes, size }, [bytes]);
  });
}

function startWorkers() {
  for (let i = 0; i < kPoolSize; i++) startWorker();
}

// `finish` is told of each map's end: its result, or why it has none.
export function startPool(finish) {
  finishMap = finish;
  startWorkers();
}

// A map for the next free worker.
export function enqueue(map) {
  queue.push(map);
}
export { pump };

// Every worker let go, the maps waiting dropped; new workers wait for the
// next maps.
export function stopPool() {
  queue.length = 0;
  for (const slot of workers.splice(0)) slot.worker.terminate();
  startWorkers();
}

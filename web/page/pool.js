// The extraction workers: a few at once, each handed up to two maps, the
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
// file while it extracts the current one; it answers them in order.
const kInFlight = 2;
// Maps up to this size are read on this thread (see pump).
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
    } else if (data.type === "result") {
      const at = slot.maps.findIndex((map) => map.id === data.id);
      if (at >= 0) finishMap(slot.maps.splice(at, 1)[0], data);
      pump();
    } else if (data.type === "broken") {
      if (!everReady) $("status").textContent = `The page could not start: ${data.text}`;
    }
  };
  // A worker that dies (the browser ran out of memory, say) fails the map it
  // was on, the first it had not answered; its other maps go to the others,
  // and a new worker takes its place.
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

// The bytes [start, end) of a map's file, or the id of the tool's message for
// why there are none: a file too large for the browser to hold is a buffer
// that cannot be had; any other that cannot be read (moved or deleted since,
// or not a file at all) is one that cannot be opened.
function readBytes(file, start, end) {
  const part = start === 0 && end === undefined ? file : file.slice(start, end);
  return part.arrayBuffer().then(
    (bytes) => ({ bytes }),
    (error) => ({ error: error instanceof RangeError ? "OutOfMemory" : "CannotOpenSource" }),
  );
}

// One map is handed over per task: handing a File to a worker makes the
// browser look up the file's size and time on this thread first (a call
// that waits for the browser's other process, several milliseconds on a busy
// machine), so a whole pool's worth in one task would hold the page up.
let pumping = false;
function pump() {
  if (pumping) return;
  // The ready worker with the fewest maps, if it has room for one more.
  let slot = null;
  for (const candidate of workers) {
    if (candidate.ready && candidate.maps.length < kInFlight && (!slot || candidate.maps.length < slot.maps.length)) {
      slot = candidate;
    }
  }
  if (!slot || queue.length === 0) return;
  const map = queue.shift();
  slot.maps.push(map);
  const { file } = map;
  // Each look at a dropped file's size may ask the browser's other process.
  const size = file.size;
  if (size > kReadHereUpTo) {
    slot.worker.postMessage({ type: "extract", id: map.id, name: map.name, file });
  } else {
    // A small map is read here and its bytes moved: handing the worker its
    // File would cost this thread about as much as the worker's whole pass.
    readBytes(file, 0).then(({ bytes, error }) => {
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
  readBytes(map.file, start, end).then(({ bytes, error }) => {
    if (!workers.includes(slot)) return;
    if (error) slot.worker.postMessage({ type: "bytes", id, error });
    else slot.worker.postMessage({ type: "bytes", id, start, bytes }, [bytes]);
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

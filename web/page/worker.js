// The page's extraction worker: one module of its own, and the maps the page
// hands it one after the other. Each map's file is read here, off the page's
// thread, and the next two maps' starts are read while the current one is
// extracted. Where the browser refuses a worker the file (WebKit, on a page
// opened from disk), the page reads it instead and moves the buffer here.
// The results go back a few maps at a time, with their images' bytes in one
// Blob (each image a range of it): every Blob made is a call to the
// browser's other process, which also reads the maps, and so the images are
// held once, outside the page's heap.
//
//   page -> worker  { type: "wasm", module }  the compiled WebAssembly.Module,
//                                              once, before the maps
//                   { type: "extract", id, name, file }
//                   { type: "extract", id, name, handle }  a file's handle
//                                   (FileSystemFileHandle): its File is had
//                                   here, not on the page's thread
//                   { type: "extract", id, name, size, bytes }  a small map's
//                                   bytes, read by the page (an ArrayBuffer)
//                   { type: "bytes", id, start, bytes, size }  bytes asked
//                                   for (an ArrayBuffer), and the file's size
//                   { type: "bytes", id, error }          or why there are none
//   worker -> page  { type: "ready", messageTexts }  once the module is up
//                   { type: "broken", text }         the module did not start
//                   { type: "read", id, start, end } the run needs these bytes
//                                   (end may lie past the file's end)
//                   { type: "results", blob, results }  the maps done since
//                                   the last, in the order handed; blob holds
//                                   their images' bytes, or is null
//   a result        { id, extracted, images, messages, milliseconds, memory }
//                   { id, error: { id, text } }
//
// A map's first read is its first 4 MiB (the whole of a map of a usual
// size). A run that reaches past the bytes it has ends there; the worker
// reads the bytes it reached for and runs the map again with them. So a map
// is read only as far as the run reads it: the header, then the data section
// the header declares, never a file's tail or the whole of a huge file.
//
// images: [{ name, number, extension, type, size, start }], the image's bytes
// being blob's [start, start + size); messages: [{ id, text, kind }], as
// web/quorvex.mjs hands them out. An error result is a map that was never
// extracted: its bytes could not be read (the id of the tool's message and
// its text), or the module gave up on it (id null and the reason as the
// browser put it); the maps after it still get their turn, with a fresh
// module after the one that gave up.
//
// Results wait for at most kBatchMaps maps or kBatchBytes of images, and go
// as soon as the worker has nothing more to do; a map larger than
// kBatchUpTo goes alone, after the ones before it, so that a worker that dies
// on it (out of memory, say) has answered every map before it.

// The compiled module the page hands over: the page compiles the wasm once
// for all its workers, each of which only instantiates it.
export function handedModule(scope) {
  return new Promise((resolve) => {
    scope.addEventListener("message", function take(event) {
      if (event.data?.type !== "wasm") return;
      scope.removeEventListener("message", take);
      resolve(event.data.module);
    });
  });
}

// More reads than a run makes (a few header fields, then the data section):
// past this many the map is given up on rather than read on.
const kMostReads = 64;
const kFirstRead = 4 << 20;
const kBatchMaps = 8;
const kBatchBytes = 8 << 20;
const kBatchUpTo = 512 << 10;
// The maps whose first reads are under way while one is extracted.
const kReadsAhead = 2;

// `scope`: the worker's global scope (postMessage, onmessage); `start`: makes
// a module, a promise of what createQuorvex gives.
export function serveMaps(scope, start) {
  let quorvex = start();
  let messageTexts = null;
  const queue = [];
  let running = false;
  const asked = new Map();  // id -> the answer awaited for that map's bytes
  let pageReads = false;  // this browser lets the page read the files, not the worker

  quorvex.then(
    (module) => {
      messageTexts = module.messageTexts;
      scope.postMessage({ type: "ready", messageTexts });
    },
    (error) => scope.postMessage({ type: "broken", text: String(error?.message ?? error) }),
  );

  const toolError = (id) => ({ id, text: messageTexts[id] });

  // The bytes [start, end) of the map `id`, from the page.
  const askFor = (id, start, end) => new Promise((resolve) => {
    asked.set(id, resolve);
    scope.postMessage({ type: "read", id, start, end });
  });

  // The bytes [start, end) of a map's file as { start, bytes }, or the id of
  // the tool's message for why there are none: a file too large for the
  // browser to hold is a buffer that cannot be had; one that cannot be read
  // here is asked of the page, which may (on a page opened from disk, WebKit
  // lets the page read a file and not the worker), else it cannot be opened.
  async function readRange(item, start, end) {
    if (!pageReads && !item.file && item.handle) {
      try {
        item.file = await item.handle.getFile();
        item.size = item.file.size;
      } catch {
        // Gone since, or refused here: the page may still have it.
      }
    }
    if (!pageReads && item.file) {
      try {
        // A slice is a Blob of its own, made by a call to the browser's
        // other process: the whole file is read as it is.
        const whole = start === 0 && end >= item.file.size;
        return { start, bytes: await (whole ? item.file : item.file.slice(start, end)).arrayBuffer() };
      } catch (error) {
        if (error instanceof RangeError) return { error: "OutOfMemory" };
      }
    }
    const answer = await askFor(item.id, start, end);
    if (!answer.error) {
      pageReads = true;
      item.size = answer.size;
    }
    return answer;
  }

  // The results not yet sent, and their images' bytes.
  let pending = [];
  let pendingBytes = [];
  let pendingSize = 0;

  function imagesOf(result) {
    return result.images.map((image) => {
      const placed = {
        name: image.name,
        number: image.number,
        extension: image.extension,
        type: image.type,
        size: image.bytes.length,
        start: pendingSize,
      };
      pendingBytes.push(image.bytes);
      pendingSize += image.bytes.length;
      return placed;
    });
  }

  function flush() {
    if (pending.length === 0) return;
    const blob = pendingBytes.length > 0 ? new Blob(pendingBytes) : null;
    scope.postMessage({ type: "results", blob, results: pending });
    pending = [];
    pendingBytes = [];
    pendingSize = 0;
  }

  function answer(result, alone = false) {
    pending.push(result);
    if (alone || pending.length >= kBatchMaps || pendingSize >= kBatchBytes || queue.length === 0) flush();
  }

  // The map's run, with as many more reads as it asks for.
  async function extractOne(module, item, reading) {
    const first = await reading;
    if (first.error) return { id: item.id, error: toolError(first.error) };
    const pieces = [first];
    let milliseconds = 0;
    for (let reads = 0; reads < kMostReads; reads++) {
      const started = performance.now();
      const result = module.extract(item.name, pieces, item.size);
      milliseconds += performance.now() - started;
      if (!result.missing) {
        return {
          id: item.id,
          extracted: result.extracted,
          images: imagesOf(result),
          messages: result.messages,
          milliseconds,
          memory: module.memoryBytes(),
        };
      }
      const { start: from, end } = result.missing;
      const answer = await readRange(item, from, end);
      if (answer.error) return { id: item.id, error: toolError(answer.error) };
      pieces.push({ start: answer.start, bytes: answer.bytes });
      pieces.sort((a, b) => a.start - b.start);
    }
    return { id: item.id, error: { id: null, text: "the map asked for more reads than any map needs" } };
  }

  // A map whose size is not known yet (a handle's) is read up to the first
  // read's length: the file's end cuts it short.
  const firstRead = (item) => (item.bytes ? Promise.resolve({ start: 0, bytes: item.bytes })
    : readRange(item, 0, item.file ? Math.min(item.file.size, kFirstRead) : kFirstRead));

  async function run() {
    if (running) return;
    running = true;
    const ahead = new Map();  // item -> its first read, begun while another map was extracted
    while (queue.length > 0) {
      const item = queue.shift();
      const reading = ahead.get(item) ?? firstRead(item);
      ahead.delete(item);
      let module;
      try {
        module = await quorvex;
      } catch {
        answer({ id: item.id, error: { id: null, text: "the module did not start" } });
        continue;
      }
      // The next maps' starts are read while this one is extracted, once
      // this one's is in (reads begun all at once slow each other down).
      await reading;
      for (const later of queue.slice(0, kReadsAhead)) if (!ahead.has(later)) ahead.set(later, firstRead(later));
      const alone = item.size > kBatchUpTo;
      if (alone) flush();
      let message;
      try {
        message = await extractOne(module, item, reading);
      } catch (thrown) {
        // Not one of the tool's outcomes: said as what it is. The module may
        // be left in any state, so the next map gets a new one.
        message = { id: item.id, error: { id: null, text: String(thrown?.message ?? thrown) } };
        quorvex = start();
      }
      answer(message, alone);
    }
    running = false;
  }

  scope.onmessage = (event) => {
    const data = event.data;
    if (data?.type === "extract") {
      queue.push({ id: data.id, name: data.name, file: data.file ?? null, handle: data.handle ?? null,
        size: data.size ?? data.file?.size, bytes: data.bytes ?? null });
      run();
    } else if (data?.type === "bytes") {
      const answer = asked.get(data.id);
      asked.delete(data.id);
      answer?.(data);
    }
  };
}

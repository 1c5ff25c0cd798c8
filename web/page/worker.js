// The page's extraction worker: one module of its own, and the maps the page
// hands it one after the other. Each map's file is read here, off the page's
// thread, and the next one is read while the current one is extracted; each
// image goes back as a Blob, so its bytes are held once, outside the page's
// heap.
//
//   page -> worker  { type: "wasm", module }  the compiled WebAssembly.Module,
//                                              once, before the maps
//                   { type: "extract", id, name, file }
//                   { type: "time", id, name, file, rounds }
//   worker -> page  { type: "ready", messageTexts }  once the module is up
//                   { type: "broken", text }         the module did not start
//                   { type: "result", id, extracted, images, messages,
//                     milliseconds, memory }
//                   { type: "result", id, error: { id, text } }
//                   { type: "times", id, milliseconds }
//                   { type: "times", id, error }
//
// "time" is the benchmark's: the file is read once and extracted `rounds`
// times in a row, each pass timed alone (`milliseconds`, in order).
//
// images: [{ name, number, extension, type, size, blob }]; messages:
// [{ id, text, kind }], as web/quorvex.mjs hands them out. An error result is
// a map that was never extracted: its file could not be read (the id of the
// tool's message and its text), or the module gave up on it (id null and the
// reason as the browser put it); the maps after it still get their turn,
// with a fresh module after the one that gave up.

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

// `scope`: the worker's global scope (postMessage, onmessage); `start`: makes
// a module, a promise of what createQuorvex gives.
export function serveMaps(scope, start) {
  let quorvex = start();
  let messageTexts = null;
  const queue = [];
  let running = false;

  quorvex.then(
    (module) => {
      messageTexts = module.messageTexts;
      scope.postMessage({ type: "ready", messageTexts });
    },
    (error) => scope.postMessage({ type: "broken", text: String(error?.message ?? error) }),
  );

  const toolError = (id) => ({ id, text: messageTexts[id] });

  // The map's bytes, or the error that says why there are none.
  const read = (file) =>
    file.arrayBuffer().then(
      (buffer) => ({ bytes: new Uint8Array(buffer) }),
      // A file too large for the browser to hold is a buffer that cannot be
      // had; any other that cannot be read (moved or deleted since, or not
      // a file at all) is one that cannot be opened.
      (error) => ({ error: error instanceof RangeError ? "OutOfMemory" : "CannotOpenSource" }),
    );

  function extractOne(module, item, bytes) {
    const started = performance.now();
    const result = module.extract(item.name, bytes);
    const milliseconds = performance.now() - started;
    const images = result.images.map((image) => ({
      name: image.name,
      number: image.number,
      extension: image.extension,
      type: image.type,
      size: image.bytes.length,
      blob: new Blob([image.bytes], { type: image.type }),
    }));
    return {
      type: "result",
      id: item.id,
      extracted: result.extracted,
      images,
      messages: result.messages,
      milliseconds,
      memory: module.memoryBytes(),
    };
  }

  async function run() {
    if (running) return;
    running = true;
    let next = queue.length > 0 ? read(queue[0].file) : null;
    while (queue.length > 0) {
      const item = queue.shift();
      const reading = next ?? read(item.file);
      next = null;
      let module;
      try {
        module = await quorvex;
      } catch {
        scope.postMessage({ type: "result", id: item.id, error: { id: null, text: "the module did not start" } });
        continue;
      }
      const { bytes, error } = await reading;
      // The next file is read while this one is extracted.
      if (queue.length > 0) next = read(queue[0].file);
      if (error) {
        scope.postMessage({ type: "result", id: item.id, error: toolError(error) });
        continue;
      }
      let message;
      try {
        message = extractOne(module, item, bytes);
      } catch (thrown) {
        // Not one of the tool's outcomes: said as what it is. The module may
        // be left in any state, so the next map gets a new one.
        message = { type: "result", id: item.id, error: { id: null, text: String(thrown?.message ?? thrown) } };
        quorvex = start();
      }
      scope.postMessage(message);
    }
    running = false;
  }

  async function time({ id, name, file, rounds }) {
    try {
      const module = await quorvex;
      const { bytes, error } = await read(file);
      if (error) throw new Error(messageTexts[error]);
      const milliseconds = [];
      for (let round = 0; round < rounds; round++) {
        const started = performance.now();
        const result = module.extract(name, bytes);
        milliseconds.push(performance.now() - started);
        if (!result.extracted) throw new Error(`${name} was not extracted`);
      }
      scope.postMessage({ type: "times", id, milliseconds });
    } catch (thrown) {
      scope.postMessage({ type: "times", id, error: String(thrown?.message ?? thrown) });
    }
  }

  scope.onmessage = (event) => {
    const data = event.data;
    if (data?.type === "extract") {
      queue.push({ id: data.id, name: data.name, file: data.file });
      run();
    } else if (data?.type === "time") {
      time(data);
    }
  };
}

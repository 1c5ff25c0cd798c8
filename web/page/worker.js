// The page's extraction worker: one module of its own, and the maps the page
// hands it one after the other. Each map's file is read here, off the page's
// thread, and the next one is read while the current one is extracted; each
// image goes back as a Blob, so its bytes are held once, outside the page's
// heap.
//
//   page -> worker  { type: "extract", id, name, file }
//   worker -> page  { type: "ready", messageTexts }  once the module is up
//                   { type: "broken", text }         the module did not start
//                   { type: "result", id, extracted, images, messages,
//                     milliseconds, memory }
//                   { type: "result", id, error: { id, text } }
//
// images: [{ name, number, extension, type, size, blob }]; messages:
// [{ id, text, kind }], as web/quorvex.mjs hands them out. An error result is
// a map that was never extracted: its file could not be read (the id of the
// tool's message and its text), or the module gave up on it (id null and the
// reason as the browser put it); the maps after it still get their turn,
// with a fresh module after the one that gave up.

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

  scope.onmessage = (event) => {
    const data = event.data;
    if (data?.type === "extract") {
      queue.push({ id: data.id, name: data.name, file: data.file });
      run();
    }
  };
}

// The page: maps in (dropped, or chosen), a row for each with its messages and
// its images, a link to each image, a zip of each map and one of them all.
// The extraction runs in a few workers at once and the zips in a worker of
// their own; this side keeps to what is on screen: an image's object URL and
// its thumbnail exist only while its row is near the view (or its link has
// the focus), and rows far off screen skip layout.
//
// In the page, the workers' sources come in as QUORVEX_WORKER_SOURCE and
// QUORVEX_ZIP_WORKER_SOURCE, and the module's wasm, deflated, as QUORVEX_WASM
// (base64).

import { explanation } from "./explanations.js";
import { uniqueNames } from "./names.js";

const $ = (id) => document.getElementById(id);
const list = $("maps");
const status = $("status");
const progress = $("progress");
const counts = $("counts");
const skippedLine = $("skipped");
const tools = $("tools");
const downloadAll = $("download-all");
const clear = $("clear");
const stop = $("stop");

// How far around the view a row keeps its URLs and thumbnails, and the
// largest size a thumbnail is shown at, in CSS pixels.
const kNear = "1200px 0px";
const kThumbSize = 240;
const kPoolSize = Math.max(1, Math.min(4, navigator.hardwareConcurrency || 1));
// The longest the page works in one go on what can wait (rows come due at
// once, their images' URLs), in milliseconds, before it lets the browser in.
const kSliceMs = 12;

let messageTexts = null;
const maps = [];  // in the order of their rows
let done = 0;
let shown = 0;  // rows shown, in order: a row waits for those above it
let stopped = false;  // the last run was stopped before its end
const skippedNames = [];  // the other files in dropped or chosen folders, by path
let refusedFolders = [];  // folders the browser would not list in full, by path
let notice = "";  // what the last drop or choice came to, when it gave no map
const names = uniqueNames();

function element(tag, properties = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(properties)) {
    if (key === "class") node.className = value;
    else if (key.startsWith("data-") || key.startsWith("aria-") || key === "role") node.setAttribute(key, value);
    else node[key] = value;
  }
  node.append(...children);
  return node;
}

// A name that the browser breaks only after its dots, underscores and dashes
// (or, when a part is wider than the line, wherever it must).
function dotted(text) {
  const nodes = [];
  for (const part of text.split(/(?<=[._-])/)) {
    if (nodes.length > 0) nodes.push(document.createElement("wbr"));
    nodes.push(part);
  }
  return nodes;
}

// Numbers as "2,000": one format, made once (a call of toLocaleString makes
// a formatter each time).
const numberFormat = new Intl.NumberFormat("en");
const number = (n) => numberFormat.format(n);
const plural = (n, one, many = `${one}s`) => `${number(n)} ${n === 1 ? one : many}`;

// Sizes as a file manager gives them (decimal units), the exact count aside.
function humanSize(bytes) {
  if (bytes < 1000) return `${bytes} B`;
  const units = ["KB", "MB", "GB"];
  let value = bytes;
  let unit = -1;
  do { value /= 1000; unit++; } while (value >= 999.5 && unit < units.length - 1);
  return `${value < 9.95 ? value.toFixed(1) : Math.round(value)} ${units[unit]}`;
}
const exactSize = (bytes) => `${number(bytes)} bytes`;

// ---- The summary ----------------------------------------------------------

let summaryQueued = false;
function showSummary() {
  if (summaryQueued) return;
  summaryQueued = true;
  requestAnimationFrame(() => {
    summaryQueued = false;
    writeSummary();
  });
}

// Until every map's row is shown (a row can follow its map's end by a task).
function running() {
  return shown < maps.length;
}

function writeSummary() {
  const total = maps.length;
  if (!messageTexts) status.textContent = "Starting…";
  else if (notice && !running()) status.textContent = notice;
  else if (total === 0) status.textContent = "Ready: drop maps here, or choose them.";
  else status.textContent = `${stopped ? "Stopped: " : ""}${number(done)} of ${plural(total, "map")} done.`;
  progress.hidden = total === 0;
  progress.max = Math.max(total, 1);
  progress.value = done;
  const tally = { images: 0, "with-images": 0, "no-lightmaps": 0, failed: 0, "not-a-map": 0, stopped: 0 };
  for (const map of maps) {
    if (!map.result) continue;
    tally.images += map.images.length;
    tally[map.outcome]++;
  }
  counts.hidden = total === 0;
  counts.textContent = [
    `${number(tally["with-images"])} with images`,
    `${number(tally["no-lightmaps"])} without lightmaps`,
    `${number(tally.failed)} damaged or unreadable`,
    ...(tally["not-a-map"] > 0 ? [plural(tally["not-a-map"], "not a map file", "not map files")] : []),
    ...(tally.stopped > 0 ? [`${number(tally.stopped)} not read (stopped)`] : []),
    `${plural(tally.images, "image")} found`,
  ].join(" · ");
  writeSkipped();
  tools.hidden = total === 0;
  document.body.dataset.maps = String(total);
  downloadAll.disabled = running() || tally.images === 0;
  downloadAll.title = running() ? "Available when every map is done" : "";
  clear.disabled = running() || total === 0;
  stop.hidden = !running();
  document.body.dataset.done = String(shown);
}

// ---- The workers ----------------------------------------------------------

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
  status.textContent = `The page could not start: ${error?.message ?? error}`;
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
      if (!messageTexts) {
        messageTexts = data.messageTexts;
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
      if (at >= 0) finish(slot.maps.splice(at, 1)[0], data);
      pump();
    } else if (data.type === "broken") {
      if (!everReady) status.textContent = `The page could not start: ${data.text}`;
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
      status.textContent = `The page could not start its worker: ${event.message || "an error"}.`;
      return;
    }
    const [map, ...others] = slot.maps;
    queue.unshift(...others);
    if (map) finish(map, { error: { id: "WorkerStopped", text: kWorkerStopped } });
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
  return file.slice(start, end).arrayBuffer().then(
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
  if (file.size > kReadHereUpTo) {
    slot.worker.postMessage({ type: "extract", id: map.id, name: map.name, file });
  } else {
    // A small map is read here and its bytes moved: handing the worker its
    // File would cost this thread about as much as the worker's whole pass.
    readBytes(file, 0, file.size).then(({ bytes, error }) => {
      // The worker may have died meanwhile: its maps went to the others.
      if (!workers.includes(slot) || !slot.maps.includes(map)) return;
      if (error) {
        slot.maps.splice(slot.maps.indexOf(map), 1);
        finish(map, { error: { id: error, text: messageTexts[error] } });
        pump();
        return;
      }
      slot.worker.postMessage({ type: "extract", id: map.id, name: map.name, size: file.size, bytes }, [bytes]);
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

// Runs `then` in a task of its own, as soon as the page has nothing else to
// do first (a message to itself: no timer's clamping).
const selfChannel = new MessageChannel();
const nextTasks = [];
selfChannel.port1.onmessage = () => nextTasks.shift()();
function nextTask(then) {
  nextTasks.push(then);
  selfChannel.port2.postMessage(null);
}

for (let i = 0; i < kPoolSize; i++) startWorker();

// ---- Rows -----------------------------------------------------------------

// Beyond a few maps the list is compact, one line a map, unless cards were
// asked for; a search by name narrows it.
const kCardsUpTo = 12;
const viewButton = $("view");
const search = $("search");
let chosenView = null;  // "cards" or "compact" once asked for
const compact = () => list.dataset.view === "compact";

function setView(view) {
  if (list.dataset.view === view) return;
  list.dataset.view = view;
  // Only cards have thumbnails and URLs to keep near the view.
  for (const map of maps) {
    if (view === "cards") nearby.observe(map.row);
    else {
      nearby.unobserve(map.row);
      map.near = false;
    }
  }
  viewButton.textContent = view === "compact" ? "Show as cards" : "Show as a list";
  viewButton.setAttribute("aria-pressed", String(view === "compact"));
  // Rows done are drawn again, a slice of time at a time.
  let at = 0;
  const redraw = () => {
    const started = performance.now();
    while (at < shown && list.dataset.view === view) {
      renderRow(maps[at++]);
      if (performance.now() - started > kSliceMs) return nextTask(redraw);
    }
  };
  redraw();
}

function chooseView() {
  setView(chosenView ?? (maps.length > kCardsUpTo ? "compact" : "cards"));
}

viewButton.addEventListener("click", () => {
  chosenView = compact() ? "cards" : "compact";
  chooseView();
});

const matches = (map, query) => query === "" || (map.folder + map.name).toLowerCase().includes(query);
search.addEventListener("input", () => {
  const query = search.value.trim().toLowerCase();
  for (const map of maps) map.row.hidden = !matches(map, query);
});

// The maps found, as { file, folder } or { failure, name, folder }: folder is
// where the map sits in a dropped or chosen folder ("" for a file given by
// itself), ending in "/".
function addMaps(found) {
  if (found.length > 0) {
    notice = "";
    stopped = false;
  }
  const rows = [];
  for (const item of found) {
    const map = {
      id: maps.length,
      name: item.file ? item.file.name : item.name,
      folder: item.folder,
      file: item.file ?? null,
      images: [],
      result: null,
      near: false,
    };
    map.row = element("li", { class: "map", "data-state": "waiting" },
      element("div", { class: "map-head" },
        element("h2", { class: "map-name" },
          item.folder ? element("span", { class: "folder" }, ...dotted(item.folder)) : "", ...dotted(map.name))),
      element("p", { class: "waiting" }, "Waiting…"));
    map.row.quorvexMap = map;
    map.row.hidden = !matches(map, search.value.trim().toLowerCase());
    maps.push(map);
    rows.push(map.row);
    if (item.failure) finish(map, { error: item.failure });
    else queue.push(map);
  }
  chooseView();
  list.append(...rows);
  if (!compact()) for (const row of rows) nearby.observe(row);
  showSummary();
  pump();
}

function finish(map, data) {
  map.result = data;
  map.file = null;
  if (!data.stopped) done++;
  queueRows();
}

// While maps come in, their rows are drawn a few times a second, not on
// every frame: each drawing lays the list out again, and with thousands of
// rows that would be most of the page's work.
const kRowsEveryMs = 100;
let rowsTimer = 0;
function queueRows() {
  if (rowsTimer) return;
  rowsTimer = setTimeout(() => {
    rowsTimer = 0;
    showRows();
    showSummary();
  }, shown === 0 ? 0 : kRowsEveryMs);
}

// The rows whose maps are done, in order: a row waits for those above it, so
// many can come due at once (a slow map, then the ones after it). They are
// shown a slice of time at a time, the page answering in between.
let rowsPending = false;
function showRows() {
  if (rowsPending) return;
  const started = performance.now();
  while (shown < maps.length && maps[shown].result) {
    if (performance.now() - started > kSliceMs) {
      rowsPending = true;
      nextTask(() => {
        rowsPending = false;
        showRows();
        showSummary();
      });
      return;
    }
    showRow(maps[shown++]);
  }
}

const kWithoutLightmaps = new Set(["ChunkNotFound", "NoLightMaps"]);

// A map's outcome, for its row and the summary: "with-images" (images
// shown, whatever else was said), "no-lightmaps" (read, with nothing to
// save), "not-a-map" (no map at all), "stopped" (never read: the run was
// stopped), or "failed" (damaged or unreadable).
function outcomeOf(data, images) {
  if (data.stopped) return "stopped";
  if (images > 0) return "with-images";
  const failure = data.error ?? data.messages.find((m) => m.kind === "failure");
  if (failure && kWithoutLightmaps.has(failure.id)) return "no-lightmaps";
  if (failure?.id === "InvalidFormat") return "not-a-map";
  return "failed";
}

// The label before a message's text: a failure that left a map without
// images says what it came to.
const kLabels = { "no-lightmaps": "Nothing to save: ", "not-a-map": "Not a map: ", stopped: "Not read: " };

function messageItem(kind, id, text, outcome, explained = true) {
  const neutral = kind === "failure" && kLabels[outcome];
  const label = neutral ? kLabels[outcome] : kind === "warning" ? "Warning: " : "Failed: ";
  const item = element(explained ? "li" : "span", { class: `message ${neutral ? "neutral" : kind}` },
    element("span", { class: "label" }, label), text);
  const plain = explained && explanation(id, kind);
  if (plain) item.append(element("span", { class: "explain" }, plain));
  return item;
}

// A map's row, once its result is in: its outcome, its state and its
// images' names (taken in the order of the rows), then its look in the
// list's view.
function showRow(map) {
  const data = map.result;
  const failed = !data.extracted;
  map.outcome = outcomeOf(data, data.error ? 0 : data.images.length);
  if (!data.error && data.images.length > 0) {
    const named = names.forMap(map.folder, data.images);
    map.images = data.images.map((image, i) => ({
      ...image, map, index: i, download: named.downloads[i], path: named.paths[i], url: null, bitmap: null,
    }));
    map.downloadStem = named.stem;
  }
  map.row.dataset.state = map.outcome !== "with-images" ? map.outcome : failed ? "failed"
    : data.messages.some((m) => m.kind === "warning") ? "warning" : "extracted";
  // For the benchmark: the pass's time in the worker and the module's memory.
  if (data.milliseconds !== undefined) map.row.dataset.milliseconds = String(data.milliseconds);
  if (data.memory !== undefined) map.row.dataset.memory = String(data.memory);
  renderRow(map);
}

// The row's messages: the tool's texts, or the page's own words when the
// module gave up on the map.
function messagesOf(map) {
  const data = map.result;
  if (data.error) {
    const text = data.error.id === null ? `The page stopped on this map: ${data.error.text}.` : data.error.text;
    return [{ kind: "failure", id: data.error.id ?? "PageStopped", text }];
  }
  return data.messages;
}

// The row's contents in the list's view: a card (messages with their plain
// sentences, a tile per image) or, in the compact view, one line (the name,
// what the map came to, one button for its images).
function renderRow(map) {
  const { row } = map;
  farRow(map);
  const head = element("div", { class: "map-head" },
    element("h2", { class: "map-name" },
      map.folder ? element("span", { class: "folder" }, ...dotted(map.folder)) : "", ...dotted(map.name)));
  const zipOne = map.images.length > 0 &&
    element("button", { type: "button", class: "quiet" }, "Download these images");
  if (zipOne) zipOne.addEventListener("click", () => zipMaps([map], `${map.downloadStem} lightmaps.zip`, zipOne));
  const messages = messagesOf(map);
  if (compact()) {
    for (const image of map.images) image.link = image.thumb = image.facts = null;
    const first = messages.find((m) => m.kind === "failure") ?? messages[0];
    const said = first ? messageItem(first.kind, first.id, first.text, map.outcome, false) : null;
    const outcome = element("span", { class: "outcome" },
      map.images.length > 0 ? `${plural(map.images.length, "image")}${said ? " · " : ""}` : "",
      ...(said ? [said] : []));
    head.append(outcome);
    if (zipOne) head.append(zipOne);
    row.classList.add("line");
    row.replaceChildren(head);
    return;
  }
  row.classList.remove("line");
  const list = element("ul", { class: "messages" });
  for (const message of messages) list.append(messageItem(message.kind, message.id, message.text, map.outcome));
  if (map.result.extracted && messages.length === 0) {
    list.append(element("li", { class: "message extracted" }, `${plural(map.images.length, "image")} extracted.`));
  }
  if (zipOne) head.append(zipOne);
  row.replaceChildren(head, list);
  if (map.images.length > 0) {
    const grid = element("ul", { class: "images" });
    for (const image of map.images) grid.append(imageTile(image));
    row.append(grid);
    if (map.near) nearRow(map);
  }
}

// The images the browser can show: JPEG and WebP by their type, unless
// their bytes would not decode.
const viewable = (image) => image.type.startsWith("image/") && !image.undecodable;

function imageTile(image) {
  const label = image.extension.toUpperCase();
  image.facts = element("p", { class: "facts" }, `${image.number} · ${label} · `,
    element("span", { title: exactSize(image.size) }, humanSize(image.size)));
  image.link = element("a", { download: image.download, class: "file-name", tabIndex: 0 }, ...dotted(image.download));
  image.link.dataset.path = image.path;
  image.link.addEventListener("focus", () => ensureUrl(image));
  image.link.addEventListener("pointerenter", () => ensureUrl(image));
  image.link.addEventListener("blur", () => { if (!image.map.near) releaseUrl(image); });
  if (viewable(image)) {
    image.thumb = element("button", {
      type: "button", class: "thumb", "aria-label": `View ${image.download} larger`,
    });
    image.thumb.addEventListener("click", () => openViewer(image));
  } else {
    image.thumb = element("span", { class: "file-tile" }, label);
  }
  return element("li", { class: "image" }, image.thumb, image.link, image.facts);
}

function ensureUrl(image) {
  if (!image.url) {
    image.url = URL.createObjectURL(image.blob);
    if (image.link) image.link.href = image.url;
  }
  return image.url;
}

function releaseUrl(image) {
  if (!image.url || document.activeElement === image.link || viewer.image === image) return;
  URL.revokeObjectURL(image.url);
  image.url = null;
  image.link?.removeAttribute("href");
}

// Rows near the view get their URLs and thumbnails; rows that leave it give
// them back.
const nearby = new IntersectionObserver((entries) => {
  for (const entry of entries) {
    const map = entry.target.quorvexMap;
    map.near = entry.isIntersecting;
    if (map.near) nearRow(map);
    else farRow(map);
  }
}, { rootMargin: kNear });

function nearRow(map) {
  if (compact()) return;
  for (const image of map.images) {
    urlQueue.push(image);
    if (viewable(image) && !image.bitmap && !image.decoding) thumbQueue.push(image);
  }
  makeUrls();
  decodeThumbs();
}

// The URLs of the images near the view, made a slice of time at a time:
// each is a call to the browser's other process (several milliseconds on a
// busy machine), and a row that comes into view at once with many others
// would hold the page up. A link whose URL is not made yet gets it as soon as
// the pointer or the focus comes to it.
const urlQueue = [];
let urlsPending = false;
function makeUrls() {
  if (urlsPending) return;
  const started = performance.now();
  while (urlQueue.length > 0) {
    if (performance.now() - started > kSliceMs) {
      urlsPending = true;
      nextTask(() => {
        urlsPending = false;
        makeUrls();
      });
      return;
    }
    const image = urlQueue.shift();
    if (image.map.near) ensureUrl(image);
  }
}

function farRow(map) {
  for (const image of map.images) {
    releaseUrl(image);
    if (image.bitmap) {
      image.bitmap.close();
      image.bitmap = null;
      image.thumb?.replaceChildren();
    }
  }
}

// Thumbnails: decoded by the browser off the main thread, downscaled there,
// and drawn at most at their own size.
const thumbQueue = [];
let decoding = 0;
function decodeThumbs() {
  while (decoding < 4 && thumbQueue.length > 0) {
    const image = thumbQueue.shift();
    if (!image.map.near || image.bitmap) continue;
    decoding++;
    image.decoding = true;
    thumbnail(image).finally(() => {
      image.decoding = false;
      decoding--;
      decodeThumbs();
    });
  }
}

async function thumbnail(image) {
  let full;
  try {
    full = await createImageBitmap(image.blob);
  } catch {
    image.undecodable = true;
    image.thumb.replaceWith(image.thumb = element("span", { class: "file-tile" }, image.extension.toUpperCase()));
    return;
  }
  const { width, height } = full;
  if (!image.dimensions) {
    image.dimensions = `${width}\u00a0×\u00a0${height}`;  // kept on one line
    image.facts.append(` · ${image.dimensions}`);
  }
  const scale = Math.min(1, kThumbSize / Math.max(width, height));
  const cssWidth = Math.max(1, Math.round(width * scale));
  const cssHeight = Math.max(1, Math.round(height * scale));
  const ratio = window.devicePixelRatio || 1;
  let bitmap = full;
  if (cssWidth * ratio < width) {
    bitmap = await createImageBitmap(full, {
      resizeWidth: Math.round(cssWidth * ratio), resizeHeight: Math.round(cssHeight * ratio), resizeQuality: "medium",
    });
    full.close();
  }
  if (!image.map.near) {
    bitmap.close();
    return;
  }
  const canvas = element("canvas", { width: bitmap.width, height: bitmap.height });
  canvas.style.width = `${cssWidth}px`;
  canvas.style.height = `${cssHeight}px`;
  canvas.getContext("bitmaprenderer").transferFromImageBitmap(bitmap);
  image.bitmap = { close() { canvas.width = 0; } };
  image.thumb.replaceChildren(canvas);
}

// ---- The larger view ------------------------------------------------------

const viewer = { dialog: $("viewer"), image: null, picture: $("viewer-picture"), img: $("viewer-image") };

function openViewer(image) {
  showInViewer(image);
  if (!viewer.dialog.open) viewer.dialog.showModal();
  $("viewer-close").focus();
}

function showInViewer(image) {
  const previous = viewer.image;
  viewer.image = image;
  const url = ensureUrl(image);
  viewer.img.src = url;
  viewer.img.alt = image.download;
  $("viewer-name").replaceChildren(...dotted(image.download));
  $("viewer-facts").textContent = `${image.number} · ${image.extension.toUpperCase()} · ` +
    `${humanSize(image.size)} (${exactSize(image.size)})${image.dimensions ? ` · ${image.dimensions}` : ""}`;
  const download = $("viewer-download");
  download.href = url;
  download.download = image.download;
  const shownImages = image.map.images.filter(viewable);
  const at = shownImages.indexOf(image);
  $("viewer-previous").disabled = at <= 0;
  $("viewer-next").disabled = at >= shownImages.length - 1;
  if (previous && previous !== image && !previous.map.near) releaseUrl(previous);
}

function step(by) {
  const shownImages = viewer.image.map.images.filter(viewable);
  const next = shownImages[shownImages.indexOf(viewer.image) + by];
  if (next) showInViewer(next);
}

$("viewer-previous").addEventListener("click", () => step(-1));
$("viewer-next").addEventListener("click", () => step(1));
$("viewer-close").addEventListener("click", () => viewer.dialog.close());
$("viewer-size").addEventListener("click", (event) => {
  const real = viewer.picture.classList.toggle("real");
  event.currentTarget.setAttribute("aria-pressed", String(real));
  event.currentTarget.textContent = real ? "Fit to the window" : "Real pixels";
});
viewer.img.addEventListener("load", () => {
  if (viewer.image && !viewer.image.dimensions) {
    viewer.image.dimensions = `${viewer.img.naturalWidth}\u00a0×\u00a0${viewer.img.naturalHeight}`;
  }
});
viewer.dialog.addEventListener("keydown", (event) => {
  if (event.key === "ArrowLeft") step(-1);
  else if (event.key === "ArrowRight") step(1);
  else return;
  event.preventDefault();
});
viewer.dialog.addEventListener("close", () => {
  const image = viewer.image;
  viewer.image = null;
  viewer.img.removeAttribute("src");
  $("viewer-download").removeAttribute("href");
  if (!image) return;
  image.thumb.focus();
  if (!image.map.near) releaseUrl(image);
});

// ---- Zips -----------------------------------------------------------------

const zipWorkerUrl = URL.createObjectURL(new Blob([QUORVEX_ZIP_WORKER_SOURCE], { type: "text/javascript" }));

// One zip of the images of `chosen`, built in a worker of its own (which is
// let go when it is done), then downloaded; its URL is given back once the
// download has started.
function zipMaps(chosen, fileName, button) {
  const entries = [];
  for (const map of chosen) {
    for (const image of map.images) entries.push({ path: chosen.length === 1 ? image.download : image.path, blob: image.blob });
  }
  if (entries.length === 0) return;
  button.disabled = true;
  const was = button.textContent;
  button.textContent = "Making the zip…";
  const worker = new Worker(zipWorkerUrl);
  const end = (text) => {
    worker.terminate();
    button.textContent = was;
    button.disabled = false;
    showSummary();
    if (text) status.textContent = text;
  };
  worker.onmessage = (event) => {
    const data = event.data;
    if (data.type === "zip-done") {
      const url = URL.createObjectURL(data.blob);
      const link = element("a", { href: url, download: fileName });
      document.body.append(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(url), 1000);
      end();
    } else if (data.type === "zip-failed") {
      end(`The zip could not be made: ${data.text}`);
    }
  };
  worker.onerror = (event) => {
    event.preventDefault();
    end(`The zip could not be made: ${event.message || "the browser ran out of memory"}.`);
  };
  worker.postMessage({ type: "zip", entries });
}

downloadAll.addEventListener("click", () => zipMaps(maps.filter((map) => map.images.length > 0),
  "Quorvex-lightmaps.zip", downloadAll));

// Stop: the maps done keep their rows, the others are left unread, and the
// workers are let go (new ones wait for the next maps).
stop.addEventListener("click", () => {
  if (!running()) return;
  queue.length = 0;
  for (const slot of workers.splice(0)) slot.worker.terminate();
  for (const map of maps) {
    if (!map.result) finish(map, { stopped: true, error: { id: "Stopped", text: "Stopped before this map was read." } });
  }
  stopped = true;
  for (let i = 0; i < kPoolSize; i++) startWorker();
  showSummary();
  clear.focus();
});

clear.addEventListener("click", () => {
  if (running()) return;
  for (const map of maps) {
    nearby.unobserve(map.row);
    map.near = false;
    farRow(map);
  }
  maps.length = 0;
  done = 0;
  shown = 0;
  stopped = false;
  skippedNames.length = 0;
  refusedFolders = [];
  search.value = "";
  names.reset();
  list.replaceChildren();
  showSummary();
  $("choose-files").focus();
});

for (const radio of document.querySelectorAll("input[name=filter]")) {
  radio.addEventListener("change", () => { list.dataset.filter = radio.value; });
}

// ---- Maps in --------------------------------------------------------------

// Files given one by one are maps whatever their names; in a folder, the
// files whose names end in ".Map.Gbx" are, and ".Challenge.Gbx", the older
// maps' name (in any letter case).
const isMapName = (name) => /\.(map|challenge)\.gbx$/i.test(name);
const kOnlyMaps = "only *.Map.Gbx and *.Challenge.Gbx files are read";

const byPath = (a, b) => {
  const left = a.folder + (a.file ? a.file.name : a.name);
  const right = b.folder + (b.file ? b.file.name : b.name);
  return left < right ? -1 : left > right ? 1 : 0;
};

function unreadable(name, folder) {
  return { name, folder, failure: { id: "CannotOpenSource", text: messageTexts.CannotOpenSource } };
}

// The other files of a folder, listed under the line that counts them (the
// list made when it is first opened).
function writeSkipped() {
  const count = skippedNames.length;
  skippedLine.hidden = count === 0 && refusedFolders.length === 0;
  if (skippedLine.hidden) return;
  const parts = [];
  if (count > 0) {
    const line = `${plural(count, "other file")} in the folder ${count === 1 ? "was" : "were"} skipped: ${kOnlyMaps}.`;
    const list = element("ul", { class: "skipped-names" });
    const details = element("details", {}, element("summary", {}, line), list);
    details.addEventListener("toggle", () => {
      if (details.open && list.childElementCount === 0) {
        list.append(...skippedNames.map((name) => element("li", {}, name)));
      }
    }, { once: false });
    parts.push(details);
  }
  if (refusedFolders.length > 0) {
    const named = refusedFolders.map((path) => `“${path}”`);
    parts.push(element("p", { class: "refused" },
      `The browser may not have handed over every file in ${named.join(", ")}: it leaves out names it refuses ` +
      "(with ? or |, or starting with ~ or a blank, say), so maps among them may be missing here. " +
      "If one is, use “Choose a folder…”, which reads those names too."));
  }
  if (skippedLine.dataset.key !== `${count}/${refusedFolders.length}`) {
    skippedLine.dataset.key = `${count}/${refusedFolders.length}`;
    skippedLine.replaceChildren(...parts);
  }
}

function say(text) {
  notice = text;
  showSummary();
}

$("choose-files").addEventListener("click", () => $("file-input").click());
$("choose-folder").addEventListener("click", () => $("folder-input").click());
$("file-input").addEventListener("change", (event) => {
  addMaps([...event.target.files].map((file) => ({ file, folder: "" })));
  event.target.value = "";
});
$("folder-input").addEventListener("change", (event) => {
  const files = [...event.target.files];
  const found = [];
  for (const file of files) {
    if (isMapName(file.name)) found.push({ file, folder: file.webkitRelativePath.slice(0, -file.name.length) });
    else skippedNames.push(file.webkitRelativePath || file.name);
  }
  found.sort(byPath);
  event.target.value = "";
  if (found.length === 0) say(`No map in that folder: ${kOnlyMaps}.`);
  addMaps(found);
});

// A folder's children and a file's File, through the File System Access API
// (handles) and through the older entries API. A listing gives what the
// browser handed over before it stopped, and whether it stopped short: some
// browsers refuse names that their file system API does not take (with ?,
// |, ~ or a leading blank, say) and end the listing there.
const byHandle = {
  async list(folder) {
    const children = [];
    try {
      for await (const child of folder.values()) children.push(child);
    } catch {
      return { children, refused: true };
    }
    return { children, refused: false };
  },
  isFolder: (child) => child.kind === "directory",
  fileOf: (child) => child.getFile(),
};
const byEntry = {
  list: (folder) => new Promise((resolve) => {
    const reader = folder.createReader();
    const children = [];
    // Each call gives the next batch (about 100 entries), an empty one at
    // the end.
    const next = () => reader.readEntries((part) => {
      if (part.length === 0) resolve({ children, refused: false });
      else { children.push(...part); next(); }
    }, () => resolve({ children, refused: true }));
    next();
  }),
  isFolder: (child) => child.isDirectory,
  fileOf: (child) => new Promise((resolve, reject) => child.file(resolve, reject)),
};

// The same folder's entry, for a folder walked by its handle.
const twinOf = (entry, name) => new Promise((resolve) => {
  if (!entry?.getDirectory) resolve(null);
  else entry.getDirectory(name, {}, resolve, () => resolve(null));
});

// The maps below `folder` (whose path is `path`, ending in "/"), in `found`,
// through `api` (byHandle or byEntry). A folder that cannot be listed at all
// is a row of its own that says so; one listed only in part is named in the
// summary. A folder's handles leave out, without a word, the names the
// browser refuses there: its entry (`twin`) is listed as well, and what only
// the entry has is read through the entry. Where the entry cannot be listed
// either, the folder is named as perhaps listed in part.
async function walkFolder(api, folder, path, found, twin = null) {
  const [listed, check] = await Promise.all([api.list(folder), twin ? byEntry.list(twin) : null]);
  const { refused } = listed;
  const children = listed.children.map((child) => ({ api, child }));
  if (refused && children.length === 0) {
    found.push(unreadable(folder.name, path.slice(0, -folder.name.length - 1)));
    return;
  }
  if (refused || check?.refused) refusedFolders.push(path);
  else if (check) {
    const known = new Set(listed.children.map((child) => child.name));
    for (const child of check.children) if (!known.has(child.name)) children.push({ api: byEntry, child });
  }
  // Each file's File is asked for at once: one at a time, the browser's
  // answers would take longer than the maps' extraction.
  const parts = await Promise.all(children.map(async ({ api, child }) => {
    const inside = [];
    if (api.isFolder(child)) {
      const inner = api === byHandle && twin ? await twinOf(twin, child.name) : null;
      await walkFolder(api, child, `${path}${child.name}/`, inside, inner);
    } else if (!isMapName(child.name)) {
      skippedNames.push(path + child.name);
    } else {
      try {
        inside.push({ file: await api.fileOf(child), folder: path });
      } catch {
        inside.push(unreadable(child.name, path));
      }
    }
    return inside;
  }));
  for (const part of parts) found.push(...part);
}

const attempt = (what) => {
  try {
    return what() ?? null;
  } catch {
    return null;
  }
};

// One dropped item: by its handle, else by its entry, else as a file. A
// folder that cannot be listed is a row of its own that says so.
const kFewEntries = 200;

async function droppedItem({ handle, entry, file }) {
  const found = [];
  if (file && entry?.isFile) return [{ file, folder: "" }];
  const top = await handle?.catch(() => null);
  if (top?.kind === "directory") {
    // Without its entry its names cannot be checked: it is named as a folder
    // that may lack some.
    if (!entry) refusedFolders.push(`${top.name}/`);
    await walkFolder(byHandle, top, `${top.name}/`, found, entry?.isDirectory ? entry : null);
    return found;
  }
  if (top?.kind === "file") {
    if (file) return [{ file, folder: "" }];
    try {
      return [{ file: await top.getFile(), folder: "" }];
    } catch {
      return [unreadable(top.name, "")];
    }
  }
  if (entry?.isDirectory) {
    await walkFolder(byEntry, entry, `${entry.fullPath.slice(1)}/`, found);
    return found;
  }
  if (file) return [{ file, folder: "" }];
  if (entry?.isFile) {
    try {
      return [{ file: await byEntry.fileOf(entry), folder: "" }];
    } catch {
      return [unreadable(entry.name, "")];
    }
  }
  return [];
}

document.addEventListener("dragover", (event) => {
  event.preventDefault();
  document.body.classList.add("dragging");
});
document.addEventListener("dragleave", (event) => {
  if (event.relatedTarget === null) document.body.classList.remove("dragging");
});
document.addEventListener("drop", (event) => {
  event.preventDefault();
  document.body.classList.remove("dragging");
  // The items can be read only now, during the event: their files, handles
  // and entries are taken here and walked afterwards. Each call asks the
  // browser's other process: one pass over all items per call takes a
  // fraction of the time of the calls item by item, and nothing here asks a
  // File for its size (0.13 ms each: the browser looks the file up). Where
  // handles tell folders from files (Chromium), entries (0.13 ms each,
  // against 0.03 for a handle), for the check of a folder's names, are taken
  // only while the items are few.
  const all = [...(event.dataTransfer?.items ?? [])].filter((item) => item.kind === "file");
  const files = all.map((item) => attempt(() => item.getAsFile()));
  const handles = all.map((item) => attempt(() => item.getAsFileSystemHandle?.()));
  const entriesToo = !handles.some(Boolean) || all.length <= kFewEntries;
  const entries = all.map((item) => (entriesToo ? attempt(() => item.webkitGetAsEntry?.()) : null));
  const items = all.map((_, i) => ({ handle: handles[i], entry: entries[i], file: files[i] }));
  if (items.length === 0) {
    say("Nothing to read in that drop: drop *.Map.Gbx files, or folders that hold them.");
    return;
  }
  dropped(items);
});

async function dropped(items) {
  if (!messageTexts) await new Promise((resolve) => document.addEventListener("quorvex-ready", resolve, { once: true }));
  const before = skippedNames.length;
  const refusedBefore = refusedFolders.length;
  // All items at once, each in its place: one after the other, each
  // folder's first answer would wait for the item before it.
  const parts = await Promise.all(items.map((item) => droppedItem(item).catch(() => [])));
  const found = [];
  for (const part of parts) found.push(...part.filter((f) => !f.folder), ...part.filter((f) => f.folder).sort(byPath));
  if (found.length === 0) {
    say(skippedNames.length > before ? `No map in that drop: ${kOnlyMaps}.` :
      refusedFolders.length > refusedBefore ? "No map could be read in that drop: see below." :
        "Nothing to read in that drop: drop *.Map.Gbx files, or folders that hold them.");
    return;
  }
  addMaps(found);
}

// The title's icon is the favicon, which the page holds once.
$("icon").src = document.querySelector("link[rel=icon]").href;
showSummary();

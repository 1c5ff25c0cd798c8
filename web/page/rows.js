// The rows: one for each map, in order, drawn a few times a second while
// maps come in; cards with a tile for each image for a few maps, one line a
// map for many; an image's object URL and its thumbnail exist only while its
// row is near the view (or its link has the focus), and rows far off screen
// skip layout.
import { explanation } from "./explanations.js";
import { $, dotted, element, exactSize, humanSize, kSliceMs, nextTask, plural } from "./dom.js";
import { enqueue, pump } from "./pool.js";
import { maps, nameOf, names, refusedFolders, skippedNames, state } from "./state.js";
import { showSummary } from "./summary.js";
import { blobOf, ensureUrl, releaseUrl, viewable } from "./urls.js";
import { openViewer } from "./viewer.js";
import { zipMaps } from "./zips.js";

const list = $("maps");
// How far around the view a row keeps its URLs and thumbnails, and the
// largest size a thumbnail is shown at, in CSS pixels.
const kNear = "1200px 0px";
const kThumbSize = 240;

// Beyond a few maps the list is compact, one line a map, unless cards were
// asked for; a search by name narrows it.
const kCardsUpTo = 12;
const viewButton = $("view");
const search = $("search");
let chosenView = null;  // "cards" or "compact" once asked for
export const compact = () => list.dataset.view === "compact";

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
    while (at < state.shown && list.dataset.view === view) {
      renderRow(maps[at++]);
      if (performance.now() - started > kSliceMs) return nextTask(redraw);
    }
  };
  redraw();
}

function chooseView() {
  setView(chosenView ?? (maps.length > kCardsUpTo ? "compact" : "cards"));
}


const matches = (map, query) => query === "" || (map.folder + map.name).toLowerCase().includes(query);

// The maps found, as { file, folder }, { handle, folder } (a file's handle,
// perhaps with its File) or { failure, name, folder }: folder is
// where the map sits in a dropped or chosen folder ("" for a file given by
// itself), ending in "/".
export function addMaps(found) {
  if (found.length > 0) {
    state.notice = "";
    state.stopped = false;
  }
  const rows = [];
  for (const item of found) {
    const map = {
      id: maps.length,
      name: nameOf(item),
      folder: item.folder,
      file: item.file ?? null,
      handle: item.handle ?? null,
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
    else enqueue(map);
  }
  chooseView();
  list.append(...rows);
  if (!compact()) for (const row of rows) nearby.observe(row);
  showSummary();
  pump();
}

export function finish(map, data) {
  map.result = data;
  map.file = null;
  map.handle = null;
  if (!data.stopped) state.done++;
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
  }, state.shown === 0 ? 0 : kRowsEveryMs);
}

// The rows whose maps are done, in order: a row waits for those above it, so
// many can come due at once (a slow map, then the ones after it). They are
// shown a slice of time at a time, the page answering in between.
let rowsPending = false;
function showRows() {
  if (rowsPending) return;
  const started = performance.now();
  while (state.shown < maps.length && maps[state.shown].result) {
    if (performance.now() - started > kSliceMs) {
      rowsPending = true;
      nextTask(() => {
        rowsPending = false;
        showRows();
        showSummary();
      });
      return;
    }
    showRow(maps[state.shown++]);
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
  renderRow(map);
  // A benchmark's hook, where one is set: the row and what its worker said
  // (the pass's time, the module's memory).
  window.quorvexRowShown?.(map.row, data);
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

export function farRow(map) {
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
    full = await createImageBitmap(blobOf(image));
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


// The view's button and the search.
export function initRows() {
  viewButton.addEventListener("click", () => {
    chosenView = compact() ? "cards" : "compact";
    chooseView();
  });
  search.addEventListener("input", () => {
    const query = search.value.trim().toLowerCase();
    for (const map of maps) map.row.hidden = !matches(map, query);
  });
  for (const radio of document.querySelectorAll("input[name=filter]")) {
    radio.addEventListener("change", () => { list.dataset.filter = radio.value; });
  }
}

// Every row gone, and what the maps had taken: the same maps dropped again
// get the same names.
export function clearRows() {
  for (const map of maps) {
    nearby.unobserve(map.row);
    map.near = false;
    farRow(map);
  }
  maps.length = 0;
  state.done = 0;
  state.shown = 0;
  state.stopped = false;
  skippedNames.length = 0;
  refusedFolders.length = 0;
  search.value = "";
  names.reset();
  list.replaceChildren();
}

// The page: maps in (dropped, or chosen), a row for each with its messages and
// its images, a link to each image and one zip of them all. The work is done
// by the worker; this side only shows what comes back.
//
// In the page this is one bundle, after the worker's source
// (QUORVEX_WORKER_SOURCE).
import { zipSync } from "fflate";

const kTypeNames = { jpg: "JPEG", webp: "WebP", Gbx: "Gbx" };
const kShownTypes = new Set(["image/jpeg", "image/webp"]);

const $ = (id) => document.getElementById(id);
const list = $("maps");
const status = $("status");
const downloadAll = $("download-all");

const worker = new Worker(
  URL.createObjectURL(new Blob([QUORVEX_WORKER_SOURCE], { type: "text/javascript" })));

const rows = new Map();  // id -> { folder, name, row, images: [{ name, blob }] }
let nextId = 0;
let done = 0;
let ready = false;
let pending = [];

function showCount() {
  const total = rows.size;
  if (!ready) status.textContent = "Starting…";
  else if (total === 0) status.textContent = "Ready: drop maps here, or choose them.";
  else status.textContent = `${done} of ${total} ${total === 1 ? "map" : "maps"} done.`;
  document.body.dataset.done = String(done);
}

function element(tag, properties = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(properties)) {
    if (key === "class") node.className = value;
    else if (key.startsWith("data-")) node.setAttribute(key, value);
    else node[key] = value;
  }
  node.append(...children);
  return node;
}

// Maps as { file, folder }: folder is where the map sits in a dropped or
// chosen folder ("" for a file given by itself), ending in "/".
function addMaps(maps) {
  if (maps.length === 0) return;
  const batch = [];
  for (const { file, folder } of maps) {
    const id = nextId++;
    const row = element("li", { class: "map", "data-state": "waiting" },
      element("h2", { class: "map-name" },
        folder ? element("span", { class: "folder" }, folder) : "", file.name),
      element("p", { class: "waiting" }, "Waiting…"));
    list.append(row);
    rows.set(id, { folder, name: file.name, row, images: [] });
    batch.push({ id, name: file.name, file });
  }
  showCount();
  if (ready) batch.forEach((map) => worker.postMessage({ type: "extract", ...map }));
  else pending.push(...batch);
}

const typeName = (extension) => kTypeNames[extension] ?? "file";

function imageTile(image) {
  const url = URL.createObjectURL(image.blob);
  const facts = element("p", { class: "facts" },
    `${image.number} · ${typeName(image.extension)} · ${image.size.toLocaleString("en")} bytes`);
  let picture;
  if (kShownTypes.has(image.type)) {
    picture = element("img", { src: url, alt: "", decoding: "async" });
    picture.addEventListener("load", () => {
      facts.append(` · ${picture.naturalWidth} × ${picture.naturalHeight}`);
    });
    picture.addEventListener("error", () => picture.replaceWith(fileTile(image.extension)));
  } else {
    picture = fileTile(image.extension);
  }
  const link = element("a", { href: url, download: image.name, class: "image-link" },
    picture, element("span", { class: "file-name" }, image.name));
  return element("li", { class: "image" }, link, facts);
}

function fileTile(extension) {
  return element("span", { class: "file-tile", "data-type": typeName(extension) }, typeName(extension));
}

function showResult(data) {
  const entry = rows.get(data.id);
  const { row } = entry;
  row.querySelector(".waiting")?.remove();
  const messages = element("ul", { class: "messages" });
  if (data.error) {
    data.extracted = false;
    data.images = [];
    data.messages = [{ text: data.error.id ? data.error.text : `the page stopped on this map (${data.error.text}).`,
      kind: "failure" }];
  }
  data.messages.forEach(({ text, kind }) => {
    const warning = kind === "warning";
    messages.append(element("li", { class: warning ? "message warning" : "message failure" },
      element("span", { class: "label" }, warning ? "Warning: " : "Failed: "), text));
  });
  if (data.extracted && data.messages.length === 0) {
    messages.append(element("li", { class: "message extracted" },
      `${data.images.length} ${data.images.length === 1 ? "image" : "images"} extracted.`));
  }
  row.append(messages);
  const images = element("ul", { class: "images" });
  data.images.forEach((image) => {
    entry.images.push({ name: image.name, blob: image.blob });
    images.append(imageTile(image));
  });
  if (data.images.length > 0) row.append(images);
  const warned = data.messages.some(({ kind }) => kind === "warning");
  row.dataset.state = !data.extracted ? "failed" : warned ? "warning" : "extracted";
  // For the benchmark: the pass's time in the worker and the module's memory.
  row.dataset.milliseconds = String(data.milliseconds ?? "");
  row.dataset.memory = String(data.memory ?? "");
  done++;
  showCount();
  downloadAll.disabled = ![...rows.values()].some((e) => e.images.length > 0);
}

worker.onmessage = (event) => {
  const data = event.data;
  if (data.type === "ready") {
    ready = true;
    document.body.dataset.ready = "true";
    document.body.dataset.readyAt = String(performance.now());
    pending.forEach((map) => worker.postMessage({ type: "extract", ...map }));
    pending = [];
    showCount();
  } else if (data.type === "result") {
    showResult(data);
  } else if (data.type === "broken") {
    status.textContent = `The page could not start: ${data.text}`;
  }
};

worker.onerror = (event) => {
  status.textContent = `The page could not start its worker: ${event.message ?? "an error"}.`;
};

// Every image of every map in one zip, each in the folder its map was in, as
// the tool would have left them. Images are stored as they are: JPEG and
// WebP are compressed already.
async function zipAll() {
  const files = {};
  for (const { folder, name, images } of rows.values()) {
    for (const image of images) {
      let path = folder + image.name;
      for (let n = 2; path in files; n++) path = `${folder}${name} (${n})/${image.name}`;
      files[path] = [new Uint8Array(await image.blob.arrayBuffer()), { level: 0 }];
    }
  }
  const zip = zipSync(files);
  const link = element("a", {
    href: URL.createObjectURL(new Blob([zip], { type: "application/zip" })),
    download: "Quorvex-lightmaps.zip",
  });
  document.body.append(link);
  link.click();
  link.remove();
}

downloadAll.addEventListener("click", () => {
  downloadAll.disabled = true;
  zipAll().finally(() => { downloadAll.disabled = false; });
});

// Files given one by one are maps whatever their names; in a folder, the
// files whose names end in ".Map.Gbx" are.
const isMapName = (name) => /\.map\.gbx$/i.test(name);

function byPath(a, b) {
  const left = a.folder + a.file.name;
  const right = b.folder + b.file.name;
  return left < right ? -1 : left > right ? 1 : 0;
}

$("choose-files").addEventListener("click", () => $("file-input").click());
$("choose-folder").addEventListener("click", () => $("folder-input").click());
$("file-input").addEventListener("change", (event) => {
  addMaps([...event.target.files].map((file) => ({ file, folder: "" })));
  event.target.value = "";
});
$("folder-input").addEventListener("change", (event) => {
  const maps = [...event.target.files]
    .filter((file) => isMapName(file.name))
    .map((file) => ({ file, folder: file.webkitRelativePath.slice(0, -file.name.length) }))
    .sort(byPath);
  addMaps(maps);
  event.target.value = "";
});

// A folder's entries, all of them (readEntries gives them in parts).
function readFolder(folder) {
  return new Promise((resolve, reject) => {
    const reader = folder.createReader();
    const entries = [];
    const next = () => reader.readEntries((part) => {
      if (part.length === 0) resolve(entries);
      else { entries.push(...part); next(); }
    }, reject);
    next();
  });
}

async function mapsInFolder(folder, found) {
  for (const entry of await readFolder(folder)) {
    if (entry.isDirectory) {
      await mapsInFolder(entry, found);
    } else if (isMapName(entry.name)) {
      const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
      found.push({ file, folder: entry.fullPath.slice(1, -entry.name.length) });
    }
  }
}

document.addEventListener("dragover", (event) => {
  event.preventDefault();
  document.body.classList.add("dragging");
});
document.addEventListener("dragleave", (event) => {
  if (event.relatedTarget === null) document.body.classList.remove("dragging");
});
document.addEventListener("drop", async (event) => {
  event.preventDefault();
  document.body.classList.remove("dragging");
  const files = [];
  const folders = [];
  for (const item of event.dataTransfer.items) {
    if (item.kind !== "file") continue;
    const entry = item.webkitGetAsEntry?.();
    if (entry?.isDirectory) folders.push(entry);
    else {
      const file = item.getAsFile();
      if (file) files.push({ file, folder: "" });
    }
  }
  const inFolders = [];
  for (const folder of folders) await mapsInFolder(folder, inFolders);
  addMaps([...files, ...inFolders.sort(byPath)]);
});

showCount();

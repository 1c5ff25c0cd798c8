// Maps in: files chosen, a folder chosen, and drops of files and folders,
// walked through whichever of the browser's two folder interfaces it has;
// every file accounted for, as a map, a file skipped, or a folder named as
// perhaps listed in part.
import { $ } from "./dom.js";
import { addMaps } from "./rows.js";
import { isMapName, kOnlyMaps, nameOf, refusedFolders, skippedNames, state } from "./state.js";
import { say } from "./summary.js";

const byPath = (a, b) => {
  const left = a.folder + nameOf(a);
  const right = b.folder + nameOf(b);
  return left < right ? -1 : left > right ? 1 : 0;
};

function unreadable(name, folder) {
  return { name, folder, failure: { id: "CannotOpenSource", text: state.messageTexts.CannotOpenSource } };
}

// A folder's children and a found map, through the File System Access API
// (handles: a map is its handle, whose File a worker asks for) and through
// the older entries API (a map is its File). A listing gives what the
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
  mapOf: (child, folder) => ({ handle: child, folder }),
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
  mapOf: (child, folder) => byEntry.fileOf(child).then((file) => ({ file, folder }),
    () => unreadable(child.name, folder)),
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
  // Each entry's File is asked for at once: one at a time, the browser's
  // answers would take longer than the maps' extraction.
  const parts = await Promise.all(children.map(async ({ api, child }) => {
    const inside = [];
    if (api.isFolder(child)) {
      const inner = api === byHandle && twin ? await twinOf(twin, child.name) : null;
      await walkFolder(api, child, `${path}${child.name}/`, inside, inner);
    } else if (!isMapName(child.name)) {
      skippedNames.push(path + child.name);
    } else {
      inside.push(await api.mapOf(child, path));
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
  if (top?.kind === "file") return [{ file, handle: top, folder: "" }];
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

async function dropped(items) {
  if (!state.messageTexts) await new Promise((resolve) => document.addEventListener("quorvex-ready", resolve, { once: true }));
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

export function initDrops() {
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
}

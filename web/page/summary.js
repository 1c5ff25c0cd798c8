// The summary at the top: the maps done, what they came to, the files
// skipped and the folders that may lack some, and which controls are on.
import { $, element, number, plural } from "./dom.js";
import { kOnlyMaps, maps, refusedFolders, running, skippedNames, state } from "./state.js";

const status = $("status");
const progress = $("progress");
const counts = $("counts");
const skippedLine = $("skipped");
const tools = $("tools");
const downloadAll = $("download-all");
const clear = $("clear");
const stop = $("stop");

let summaryQueued = false;
export function showSummary() {
  if (summaryQueued) return;
  summaryQueued = true;
  requestAnimationFrame(() => {
    summaryQueued = false;
    writeSummary();
  });
}

function writeSummary() {
  const total = maps.length;
  if (!state.messageTexts) status.textContent = "Starting…";
  else if (state.notice && !running()) status.textContent = state.notice;
  else if (total === 0) status.textContent = "Ready: drop maps here, or choose them.";
  else status.textContent = `${state.stopped ? "Stopped: " : ""}${number(state.done)} of ${plural(total, "map")} done.`;
  progress.hidden = total === 0;
  progress.max = Math.max(total, 1);
  progress.value = state.done;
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
  document.body.dataset.done = String(state.shown);
}


// The other files of a folder, listed under the line that counts them (the
// list made when it is first opened).
export function writeSkipped() {
  const count = skippedNames.length;
  skippedLine.hidden = count === 0 && refusedFolders.length === 0;
  // Made again only when what it says has changed: the lists only grow
  // until Clear empties them, which forgets what was said.
  if (skippedLine.hidden) {
    delete skippedLine.dataset.key;
    return;
  }
  const key = `${count}/${refusedFolders.length}`;
  if (skippedLine.dataset.key === key) return;
  skippedLine.dataset.key = key;
  const parts = [];
  if (count > 0) {
    const line = `${plural(count, "other file")} in the folder ${count === 1 ? "was" : "were"} skipped: ${kOnlyMaps}.`;
    const list = element("ul", { class: "skipped-names" });
    const details = element("details", {}, element("summary", {}, line), list);
    details.addEventListener("toggle", () => {
      if (details.open && list.childElementCount === 0) {
        list.append(...skippedNames.map((name) => element("li", {}, name)));
      }
    });
    parts.push(details);
  }
  if (refusedFolders.length > 0) {
    const named = refusedFolders.map((path) => `“${path}”`);
    parts.push(element("p", { class: "refused" },
      `The browser may not have handed over every file in ${named.join(", ")}: it leaves out names it refuses ` +
      "(with ? or |, or starting with ~ or a blank, say), so maps among them may be missing here. " +
      "If one is, use “Choose a folder…”, which reads those names too."));
  }
  skippedLine.replaceChildren(...parts);
}

export function say(text) {
  state.notice = text;
  showSummary();
}

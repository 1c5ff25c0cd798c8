// The page: maps in (dropped, or chosen), a row for each with its messages and
// its images, a link to each image, a zip of each map and one of them all.
// The extraction runs in a few workers at once and the zips in a worker of
// their own; this side keeps to what is on screen. Each part is a file of
// its own: maps in (drops.js), the workers (pool.js), the rows and their
// list (rows.js), the images' URLs (urls.js), the summary (summary.js), the
// larger view (viewer.js), the zips (zips.js), what they share of the run
// (state.js) and the small helpers over the document (dom.js). This file
// wires the controls that reach across them, and hands the workers' results
// to the rows.
//
// In the page, the workers' sources come in as QUORVEX_WORKER_SOURCE and
// QUORVEX_ZIP_WORKER_SOURCE, and the module's wasm, deflated, as QUORVEX_WASM
// (base64).

import { $ } from "./dom.js";
import { initDrops } from "./drops.js";
import { startPool, stopPool } from "./pool.js";
import { clearRows, finish, initRows } from "./rows.js";
import { maps, running, state } from "./state.js";
import { showSummary } from "./summary.js";
import { initViewer } from "./viewer.js";
import { zipMaps } from "./zips.js";

const downloadAll = $("download-all");
const clear = $("clear");

downloadAll.addEventListener("click", () => zipMaps(maps.filter((map) => map.images.length > 0),
  "Quorvex-lightmaps.zip", downloadAll));

// Stop: the maps done keep their rows, the others are left unread, and the
// workers are let go (new ones wait for the next maps).
$("stop").addEventListener("click", () => {
  if (!running()) return;
  stopPool();
  for (const map of maps) {
    if (!map.result) finish(map, { stopped: true, error: { id: "Stopped", text: "Stopped before this map was read." } });
  }
  state.stopped = true;
  showSummary();
  clear.focus();
});

clear.addEventListener("click", () => {
  if (running()) return;
  clearRows();
  showSummary();
  $("choose-files").focus();
});

initRows();
initViewer();
initDrops();
startPool(finish);
// The title's icon is the favicon, which the page holds once.
$("icon").src = document.querySelector("link[rel=icon]").href;
showSummary();

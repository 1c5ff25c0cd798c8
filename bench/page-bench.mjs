// The page's benchmark, its targets printed side by side as ratios in one run:
//
// - one map: the pass of the WebAssembly module in the page's worker on each
//   of the three largest maps of the page's set (1.0, 1.4 and 1.8 times the
//   real-size map of quorvex-bench), the same map over and over in a tight
//   loop timed inside the worker around `extract`, against the same pass of
//   the Linux build in process (quorvex-bench --page-set, ExtractMap as the
//   command line calls it, in a tight loop), the sides in turn, block after
//   block: medians, warm, at most 1.2 times as long; the same in node, for
//   comparison;
// - 300 maps (the set's 27 smaller maps, 0.25 to 0.7 times the real-size
//   one, over and over, copied under names of their own): from the drop (the file
//   input's change) to the last row, against one call of the Linux tool with
//   the same 300 files: at most 2.0 times; with the
//   longest main-thread task of the run (a longtask observer, at most 200 ms)
//   and the slowest answer to a click meanwhile (Event Timing, at most 100 ms);
// - players' sets: 300 maps of the sizes real maps have (31 KB to 3.4 MB,
//   median 1.1 MB, three images each: quorvex-bench --player-sets, copied)
//   and 2,000 small maps (30 to 300 KB), each dropped on the page as loose
//   files (DevTools' drag with the files' paths, the page's own drop
//   handler), against one call of the Linux tool with the same files, the
//   two in turn three times: medians, at most 1.5 and 3.0 times; and the
//   longest main-thread task of the 2,000 (at most 200 ms);
// - memory after the 300 maps: the page's JavaScript heap with its array
//   buffers, and the workers' module memory, at most the images' bytes plus
//   64 MiB; then five "Download all" in a row, the heap after the fifth at
//   most 10 % over the heap after the first;
// - the time from opening the page to ready for a drop, and the page's size,
//   plain and gzipped (at most 100 KB).
//
//   node bench/page-bench.mjs QUORVEX_BENCH WASM_BUILD PAGE WORK_FOLDER [ROUNDS]
//
// The Linux tool is the one built beside QUORVEX_BENCH (build-bench/quorvex).
// Exits 1 if a target is missed.
import { execFileSync, spawnSync } from "node:child_process";
import { copyFileSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync } from "node:fs";
import { dirname, join } from "node:path";
import { performance } from "node:perf_hooks";
import { pathToFileURL } from "node:url";
import { gzipSync } from "node:zlib";

const [bench, build, pagePath, work, roundsText] = process.argv.slice(2);
if (!work) {
  console.error("usage: node bench/page-bench.mjs QUORVEX_BENCH WASM_BUILD PAGE WORK_FOLDER [ROUNDS]");
  process.exit(2);
}
const rounds = Number(roundsText ?? 20);
const source = new URL("..", import.meta.url);
const tool = join(dirname(bench), "..", "quorvex");
const kOneMapTarget = 1.2;
const kWarmCalls = 5;
const kBlocks = 5;
const kManyMapsTarget = 2.0;
const kPlayersTarget = 1.5;
const kSmallMapsTarget = 3.0;
const kLongTaskTarget = 200;
const kClickTarget = 100;
const kPageBytesTarget = 100 * 1024;
const kZipGrowthTarget = 0.10;
const MiB = 2 ** 20;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (value) => `${value.toFixed(2)} ms`;
const mib = (bytes) => `${(bytes / MiB).toFixed(1)} MiB`;
const results = [];  // [label, value, target, met]
const target = (label, value, limit, text, limitText) =>
  results.push([label, text ?? value.toFixed(2), limitText ?? String(limit), value <= limit]);

// The page's set; the native pass on its three largest maps is timed again
// below, in turn with the other sides.
rmSync(work, { recursive: true, force: true });
mkdirSync(work, { recursive: true });
const set = join(work, "set");
mkdirSync(set);
const made = execFileSync(bench, ["--page-set", set, "1"], { encoding: "utf8" });
const setMaps = [...made.matchAll(/^page-set map: (.*)$/gm)].map((m) => m[1]);
const largest = [...made.matchAll(/^native-ms \S+ \S+ (.*)$/gm)]
  .map((m) => ({ path: m[1], native: [], nativeBest: Infinity, node: [], nodeBest: Infinity, worker: [],
    workerBest: Infinity }));

// In Chromium, the page from disk.
const page = readFileSync(pagePath);
const gzipped = gzipSync(page, { level: 9 }).length;
console.log(`page: ${page.length} bytes, ${gzipped} gzipped`);
target("page's size, KB", page.length / 1024, kPageBytesTarget / 1024, `${(page.length / 1024).toFixed(1)}`);
const { chromium } = await import(new URL("web/node_modules/playwright-core/index.mjs", source).href);
const chromiumPath = process.env.CHROMIUM ||
  spawnSync("sh", ["-c", "command -v chromium"], { encoding: "utf8" }).stdout.trim();
const browser = await chromium.launch({
  executablePath: chromiumPath,
  args: ["--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update",
    "--disable-sync", "--js-flags=--expose-gc"],
});

// Marks, in the page: the time of the drop (the file input's change), of the
// last row (body[data-done] reaching what is asked), and every long task.
function marks() {
  window.__bench = { longTasks: [], clicks: [], changeAt: null, doneAt: {} };
  // The page's hook for each row shown: its worker's time for the pass and
  // the module's memory, kept on the row.
  window.quorvexRowShown = (row, data) => {
    if (data.milliseconds !== undefined) row.dataset.milliseconds = String(data.milliseconds);
    if (data.memory !== undefined) row.dataset.memory = String(data.memory);
  };
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) {
      if (entry.name === "pointerdown" || entry.name === "click") window.__bench.clicks.push(entry.duration);
    }
  }).observe({ type: "event", durationThreshold: 16, buffered: true });
  document.addEventListener("change", () => { window.__bench.changeAt = performance.now(); }, true);
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) window.__bench.longTasks.push([entry.startTime, entry.duration]);
  }).observe({ type: "longtask", buffered: true });
  new MutationObserver(() => {
    const done = document.body?.dataset.done;
    if (done && !(done in window.__bench.doneAt)) window.__bench.doneAt[done] = performance.now();
  }).observe(document, { attributes: true, subtree: true, attributeFilter: ["data-done"] });
}

async function openPage() {
  const context = await browser.newContext({ acceptDownloads: true });
  await context.addInitScript(marks);
  const tab = await context.newPage();
  await tab.goto(pathToFileURL(pagePath).href);
  await tab.waitForSelector("body[data-ready=true]");
  return { context, tab };
}
const rowFacts = (tab) => tab.$$eval(".map", (rows) => rows.map((row) => ({
  state: row.dataset.state, milliseconds: Number(row.dataset.milliseconds), memory: Number(row.dataset.memory),
})));
// Drops `paths` on the page through its file input and waits for the last
// row; with `clicking`, clicks on the page's heading every 250 ms meanwhile.
async function drop(tab, paths, done, clicking = false) {
  await tab.evaluate(() => { window.__bench.longTasks = []; window.__bench.clicks = []; });
  await tab.setInputFiles("#file-input", paths);
  // Waited for in the page, on the attribute's change: a selector polled
  // every frame would be work on the page's thread that the page does not do.
  const last = Promise.race([
    tab.evaluate((n) => new Promise((resolve) => {
      const reached = () => document.body.dataset.done === n;
      if (reached()) return resolve();
      new MutationObserver((_, observer) => {
        if (reached()) observer.disconnect(), resolve();
      }).observe(document.body, { attributes: true, attributeFilter: ["data-done"] });
    }), String(done)),
    new Promise((_, reject) => setTimeout(() => reject(new Error(`no ${done} rows in 300 s`)), 300000).unref()),
  ]);
  let finished = false;
  last.then(() => { finished = true; }, () => { finished = true; });
  let clicks = 0;
  const box = clicking ? await tab.locator("h1").first().boundingBox() : null;
  while (clicking && !finished) {
    await tab.mouse.click(box.x + 2, box.y + box.height / 2);
    clicks++;
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
  await last;
  const marks = await tab.evaluate((n) => ({ ...window.__bench, doneAt: window.__bench.doneAt[n] }), String(done));
  // The task that dispatches the change event is the browser's own making of
  // the input's file list (for each file a call to its other process for the
  // type, 2 to 4 ms each on a busy machine) until the event: of that task,
  // only what follows the event is the page's.
  let browserPart = 0;
  const longTasks = marks.longTasks.map(([start, duration]) => {
    if (start > marks.changeAt || start + duration < marks.changeAt) return duration;
    browserPart = marks.changeAt - start;
    return start + duration - marks.changeAt;
  });
  return { ...marks, longTasks, browserPart, clicksMade: clicks };
}

// Ready: from the start of the navigation to the worker's word that the
// module is ready, over several fresh pages.
const readyTimes = [];
for (let i = 0; i < 5; i++) {
  const { context, tab } = await openPage();
  readyTimes.push(Number(await tab.evaluate(() => document.body.dataset.readyAt)));
  await context.close();
}
console.log(`page: ready for a drop ${ms(median(readyTimes))} after it was opened (median of 5; ` +
  `first ${ms(readyTimes[0])})`);

// One map, each of the three largest, on three sides, each in a tight loop
// of `rounds` calls of the same map, warm: natively in process (quorvex-bench
// --page-set, ExtractMap as the command line calls it), the module in node,
// and the module in the page's extraction worker, each pass timed inside the
// worker around `extract` (the file read once). The worker is the page's own
// (its source and its wasm taken from the page's file, the module compiled
// as the page compiles it), started in the page beside its idle pool. The
// sides take turns, kBlocks blocks in an order that changes every block, so
// that a busy machine's ups and downs fall on all of them alike; each side's
// figure is the median of its blocks' medians. The first kWarmCalls calls
// in node and in the worker are left out (they run while the engine still
// tiers the module's code up), the first native call of each block too.
{
  const inline = (name) => {
    const found = page.toString("utf8").match(new RegExp(`^const ${name}=(".*");$`, "m"));
    if (!found) throw new Error(`the page holds no ${name}`);
    return JSON.parse(found[1]);
  };
  const { context, tab } = await openPage();
  await tab.evaluate(() => {
    const input = Object.assign(document.createElement("input"), { type: "file", id: "bench-input", multiple: true });
    input.hidden = true;
    document.body.append(input);
  });
  await tab.setInputFiles("#bench-input", largest.map((map) => map.path));
  await tab.evaluate(async ({ workerSource, wasmBase64 }) => {
    const deflated = Uint8Array.from(atob(wasmBase64), (c) => c.charCodeAt(0));
    const inflated = new Blob([deflated]).stream().pipeThrough(new DecompressionStream("deflate-raw"));
    const module = await WebAssembly.compile(await new Response(inflated).arrayBuffer());
    const worker = new Worker(URL.createObjectURL(new Blob([workerSource], { type: "text/javascript" })));
    worker.postMessage({ type: "wasm", module });
    let next = 0;
    // The map's bytes read once, a copy of them handed over for each call
    // (as the page hands a small map's), each pass timed in the worker
    // around extract (its result's milliseconds).
    window.__timeInWorker = async (index, rounds) => {
      const bytes = await document.getElementById("bench-input").files[index].arrayBuffer();
      const milliseconds = [];
      for (let round = 0; round < rounds; round++) {
        const id = next++;
        const result = await new Promise((resolve) => {
          worker.onmessage = (event) => {
            if (event.data.type === "results") {
              const result = event.data.results.find((r) => r.id === id);
              if (result) resolve(result);
            }
          };
          const copy = bytes.slice(0);
          worker.postMessage({ type: "extract", id, name: "Track.Map.Gbx", size: copy.byteLength, bytes: copy },
            [copy]);
        });
        if (!result.extracted) return { error: result.error?.text ?? "the map was not extracted" };
        milliseconds.push(result.milliseconds);
      }
      return { milliseconds };
    };
  }, { workerSource: inline("QUORVEX_WORKER_SOURCE"), wasmBase64: inline("QUORVEX_WASM") });
  const { createQuorvex } = await import(pathToFileURL(join(build, "quorvex.mjs")).href);
  const quorvex = await createQuorvex(readFileSync(join(build, "quorvex-core.wasm")));
  const bytes = largest.map((map) => readFileSync(map.path));
  const nativeSet = join(work, "native");
  mkdirSync(nativeSet);
  const sides = {
    native() {
      const out = execFileSync(bench, ["--page-set", nativeSet, String(rounds)], { encoding: "utf8" });
      const found = [...out.matchAll(/^native-ms (\S+) (\S+) /gm)];
      largest.forEach((map, i) => {
        map.native.push(Number(found[i][1]));
        map.nativeBest = Math.min(map.nativeBest, Number(found[i][2]));
      });
    },
    node(warm) {
      largest.forEach((map, i) => {
        const times = [];
        for (let call = 0; call < warm + rounds; call++) {
          const started = performance.now();
          const result = quorvex.extract("Track.Map.Gbx", bytes[i]);
          times.push(performance.now() - started);
          if (!result.extracted) throw new Error("the module did not extract the map in node");
        }
        times.splice(0, warm);
        map.node.push(median(times));
        map.nodeBest = Math.min(map.nodeBest, ...times);
      });
    },
    async worker(warm) {
      for (const [i, map] of largest.entries()) {
        const answer = await tab.evaluate(([index, calls]) => window.__timeInWorker(index, calls), [i, warm + rounds]);
        if (answer.error) throw new Error(`the page's worker: ${answer.error}`);
        const times = answer.milliseconds.slice(warm);
        map.worker.push(median(times));
        map.workerBest = Math.min(map.workerBest, ...times);
      }
    },
  };
  const order = ["native", "node", "worker"];
  for (let block = 0; block < kBlocks; block++) {
    for (let turn = 0; turn < order.length; turn++) {
      await sides[order[(block + turn) % order.length]](block === 0 ? kWarmCalls : 0);
    }
  }
  await context.close();
}
console.log(`one map: ${kBlocks} blocks of ${rounds} calls a side, in turn (native, node, the page's worker)`);
for (const map of largest) {
  const name = map.path.split("/").pop();
  const [nativeMs, nodeMs, workerMs] = [median(map.native), median(map.node), median(map.worker)];
  console.log(`one map, ${name} (${statSync(map.path).size} bytes): native ${ms(nativeMs)}, node ${ms(nodeMs)} = ` +
    `${(nodeMs / nativeMs).toFixed(2)} x, page's worker ${ms(workerMs)} = ${(workerMs / nativeMs).toFixed(2)} x ` +
    `native (medians); fastest: native ${ms(map.nativeBest)}, node ${(map.nodeBest / map.nativeBest).toFixed(2)} x, ` +
    `worker ${(map.workerBest / map.nativeBest).toFixed(2)} x`);
  target(`one map in the worker / native, ${name}`, workerMs / nativeMs, kOneMapTarget);
}

// 300 maps: the set ten times over, under names of their own.
const drop300 = join(work, "drop");
mkdirSync(drop300);
const smallMaps = setMaps.slice(0, -3);
const many = [];
for (let i = 0; i < 300; i++) {
  const name = join(drop300, `Map ${String(i + 1).padStart(3, "0")}.Map.Gbx`);
  // Copies, not links: the tool extracts a file given twice (by any name)
  // once.
  copyFileSync(smallMaps[i % smallMaps.length], name);
  many.push(name);
}
const mapsBytes = many.reduce((sum, path) => sum + statSync(path).size, 0);
const imagesIn = (folder) => readdirSync(folder).filter((name) => !name.endsWith(".Map.Gbx"));
const toolTimes = [];
let imageFiles = [];
let imagesBytes = 0;
for (let i = 0; i < 5; i++) {
  // Each call writes the images anew, as the page makes them anew: over
  // images of the same bytes already there, the tool leaves them as they are.
  for (const name of imageFiles) rmSync(join(drop300, name));
  const started = performance.now();
  const run = spawnSync(tool, many, { encoding: "utf8" });
  toolTimes.push(performance.now() - started);
  if (run.status !== 0 || run.stderr !== "") throw new Error(`${tool} failed: ${run.stderr}`);
  imageFiles = imagesIn(drop300);
  imagesBytes = imageFiles.reduce((sum, name) => sum + statSync(join(drop300, name)).size, 0);
}
for (const name of imageFiles) rmSync(join(drop300, name));
const toolMs = median(toolTimes);
console.log(`300 maps (${mib(mapsBytes)}, ${imageFiles.length} images, ${mib(imagesBytes)}): ` +
  `the Linux tool's one call ${ms(toolMs)} (median of 5)`);

const { context, tab } = await openPage();
const cdp = await context.newCDPSession(tab);
const run300 = await drop(tab, many, 300, true);
const facts = await rowFacts(tab);
if (facts.some((fact) => fact.state !== "extracted")) throw new Error("the page did not extract every map");
const dropMs = run300.doneAt - run300.changeAt;
const longest = Math.max(0, ...run300.longTasks);
console.log(`300 maps in the page: from the drop to the last row ${ms(dropMs)} = ` +
  `${(dropMs / toolMs).toFixed(2)} x the tool's one call; longest main-thread task ${ms(longest)} ` +
  `(${run300.longTasks.length} over 50 ms; before the change event, the browser made the input's ` +
  `file list in ${ms(run300.browserPart)}, left out)`);
target("300 maps in the page / the tool's one call", dropMs / toolMs, kManyMapsTarget);
target("longest main-thread task, ms", longest, kLongTaskTarget, longest.toFixed(0));
// A click's time to the next paint (Event Timing: only those over 16 ms are
// reported, so none reported is under 16 ms).
const slowestClick = Math.max(0, ...run300.clicks);
console.log(`clicks during the run: ${run300.clicksMade}, the slowest answered in ${ms(slowestClick)}`);
target("slowest click answered during the 300, ms", slowestClick, kClickTarget, slowestClick.toFixed(0));

// The page's heap with its array buffers, after a full collection; the
// workers' module memory, from the rows (the largest each worker reported
// is at most what each of them holds).
async function heapBytes() {
  await cdp.send("HeapProfiler.collectGarbage");
  const usage = await cdp.send("Runtime.getHeapUsage");
  return usage.usedSize + (usage.backingStorageSize ?? 0);
}
const workers = tab.workers().length || 1;
const moduleBytes = Math.max(...facts.map((fact) => fact.memory)) * workers;
const afterDrop = await heapBytes();
const budget = imagesBytes + 64 * MiB;
console.log(`memory after 300 maps: the page's heap and array buffers ${mib(afterDrop)}, the module's ` +
  `${mib(moduleBytes)} in ${workers} worker(s); the images ${mib(imagesBytes)} + 64 MiB = ${mib(budget)}`);
target("memory after 300 maps / (images + 64 MiB)", (afterDrop + moduleBytes) / budget, 1.0);

// Players' sets: `count` copies of the maps in `folder` dropped on a fresh
// page as loose files, against the tool's one call on the same files, in
// turn `turns` times.
async function playerSet(label, folder, count, limit, turns = 3) {
  const maps = readdirSync(folder).filter((name) => name.endsWith(".Map.Gbx")).sort()
    .map((name) => join(folder, name));
  const drop = join(work, `drop-${label}`);
  mkdirSync(drop);
  const paths = [];
  for (let i = 0; i < count; i++) {
    const path = join(drop, `${label} ${String(i + 1).padStart(4, "0")}.Map.Gbx`);
    copyFileSync(maps[i % maps.length], path);
    paths.push(path);
  }
  const bytes = paths.reduce((sum, path) => sum + statSync(path).size, 0);
  const toolRuns = [];
  const pageRuns = [];
  let longest = 0;
  for (let turn = 0; turn < turns; turn++) {
    const started = performance.now();
    const run = spawnSync(tool, paths, { encoding: "utf8", maxBuffer: 1 << 26 });
    toolRuns.push(performance.now() - started);
    if (run.status !== 0 || run.stderr !== "") throw new Error(`${tool} failed: ${run.stderr.slice(0, 500)}`);
    for (const name of imagesIn(drop)) rmSync(join(drop, name));
    const { context, tab } = await openPage();
    await tab.evaluate(() => { window.__bench.longTasks = []; window.__bench.dropAt = null; });
    await tab.evaluate(() => document.addEventListener("drop", () => { window.__bench.dropAt = performance.now(); },
      { capture: true }));
    const session = await context.newCDPSession(tab);
    const data = { items: [], files: paths, dragOperationsMask: 1 };
    for (const type of ["dragEnter", "dragOver", "drop"]) {
      await session.send("Input.dispatchDragEvent", { type, x: 200, y: 200, data });
    }
    await tab.waitForFunction((n) => document.body.dataset.done === n, String(count),
      { timeout: 300000, polling: 200 });
    const marks = await tab.evaluate((n) => ({ ...window.__bench, doneAt: window.__bench.doneAt[n] }), String(count));
    const states = await tab.$$eval(".map", (rows) => rows.filter((row) => row.dataset.state !== "extracted").length);
    if (states !== 0) throw new Error(`${label}: ${states} maps not extracted in the page`);
    pageRuns.push(marks.doneAt - marks.dropAt);
    // The task that dispatches the drop is the browser's own making of the
    // drop's file list (DevTools' drag of 2,000 paths: about 0.2 ms a file)
    // until the event: of that task, only what follows the event is the
    // page's.
    longest = Math.max(longest, ...marks.longTasks.filter(([start, duration]) => start + duration >= marks.dropAt)
      .map(([start, duration]) => start + duration - Math.max(start, marks.dropAt)));
    await context.close();
  }
  rmSync(drop, { recursive: true, force: true });
  const [toolMs, pageMs] = [median(toolRuns), median(pageRuns)];
  console.log(`${label}: ${count} maps (${mib(bytes)}): the tool's one call ${ms(toolMs)}, the page from the ` +
    `drop to the last row ${ms(pageMs)} = ${(pageMs / toolMs).toFixed(2)} x (medians of ${turns}, in turn; ` +
    `tool ${toolRuns.map((t) => t.toFixed(0)).join(", ")} ms, page ${pageRuns.map((t) => t.toFixed(0)).join(", ")} ms); ` +
    `longest main-thread task ${ms(longest)}`);
  target(`${label}: ${count} maps in the page / the tool's one call`, pageMs / toolMs, limit);
  return longest;
}

// Five "Download all" in a row.
const zipHeaps = [];
for (let i = 0; i < 5; i++) {
  await tab.waitForSelector("#download-all:not([disabled])", { timeout: 120000 });
  const [download] = await Promise.all([tab.waitForEvent("download", { timeout: 120000 }),
    tab.click("#download-all")]);
  const failure = await download.failure();
  if (failure) console.log(`"Download all" ${i + 1}: the download failed (${failure})`);
  await download.delete().catch(() => {});
  zipHeaps.push(failure ? Infinity : await heapBytes());
}
const growth = zipHeaps[4] / zipHeaps[0] - 1;
console.log(`five "Download all": the heap after each ${zipHeaps.map(mib).join(", ")}; ` +
  `the fifth ${(growth * 100).toFixed(1)} % over the first`);
target("\"Download all\" x5: growth over the first", growth, kZipGrowthTarget,
  `${(growth * 100).toFixed(1)} %`, "10 %");
await context.close();

const players = join(work, "players");
mkdirSync(players);
execFileSync(bench, ["--player-sets", players]);
await playerSet("players' sizes", join(players, "real"), 300, kPlayersTarget);
const longestSmall = await playerSet("small maps", join(players, "small"), 2000, kSmallMapsTarget);
target("longest main-thread task of the 2,000, ms", longestSmall, kLongTaskTarget, longestSmall.toFixed(0));

await browser.close();
rmSync(work, { recursive: true, force: true });

console.log("\ntargets:");
for (const [label, value, limit, met] of results) {
  console.log(`  ${label.padEnd(52)} ${String(value).padStart(8)}  (target <= ${limit})  ${met ? "met" : "MISSED"}`);
}
const met = results.every((row) => row[3]);
console.log(met ? "page targets met" : "PAGE TARGET MISSED");
process.exit(met ? 0 : 1);

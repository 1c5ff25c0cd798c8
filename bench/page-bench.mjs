// The page's benchmark, its targets printed side by side as ratios in one run:
//
// - one map: the pass of the WebAssembly module in the page's worker on each
//   of the three largest maps of the page's set (1.0, 1.4 and 1.8 times the
//   real-size map of quorvex-bench), dropped one after the other, against
//   the same pass of the Linux build in process (quorvex-bench --page-set,
//   ExtractMap as the command line calls it, in a tight loop): at most
//   1.2 times as long, the first call apart (it runs while the engine still
//   compiles the module's code for speed); the same in node, for comparison;
// - 300 maps (the set's 27 smaller maps, 0.25 to 0.7 times the real-size
//   one, over and over under names of their own): from the drop (the file
//   input's change) to the last row, against one call of the Linux tool with
//   the same 300 files: at most 2.0 times; with the
//   longest main-thread task of the run (a longtask observer, at most 200 ms)
//   and the slowest answer to a click meanwhile (Event Timing, at most 100 ms);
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
import { linkSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync } from "node:fs";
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
const kManyMapsTarget = 2.0;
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

// The native pass, which also leaves the set's maps.
rmSync(work, { recursive: true, force: true });
mkdirSync(work, { recursive: true });
const set = join(work, "set");
mkdirSync(set);
const native = execFileSync(bench, ["--page-set", set, String(rounds)], { encoding: "utf8" });
const setMaps = [...native.matchAll(/^page-set map: (.*)$/gm)].map((m) => m[1]);
const largest = [...native.matchAll(/^native-ms (\S+) (\S+) (.*)$/gm)]
  .map((m) => ({ nativeMs: Number(m[1]), nativeBest: Number(m[2]), path: m[3] }));
for (const map of largest) {
  console.log(`native in-process pass on ${map.path.split("/").pop()} (${statSync(map.path).size} bytes): ` +
    `median of ${rounds} ${ms(map.nativeMs)}, fastest ${ms(map.nativeBest)}`);
}

// In node, for comparison.
const { createQuorvex } = await import(pathToFileURL(join(build, "quorvex.mjs")).href);
const quorvex = await createQuorvex(readFileSync(join(build, "quorvex-core.wasm")));
for (const map of largest) {
  const bytes = readFileSync(map.path);
  const times = [];
  for (let i = 0; i <= rounds; i++) {
    const started = performance.now();
    const result = quorvex.extract("Track.Map.Gbx", bytes);
    times.push(performance.now() - started);
    if (!result.extracted) throw new Error("the module did not extract the map");
  }
  times.shift();
  map.nodeMs = median(times);
  map.nodeBest = Math.min(...times);
}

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
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) {
      if (entry.name === "pointerdown" || entry.name === "click") window.__bench.clicks.push(entry.duration);
    }
  }).observe({ type: "event", durationThreshold: 16, buffered: true });
  document.addEventListener("change", () => { window.__bench.changeAt = performance.now(); }, true);
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) window.__bench.longTasks.push(entry.duration);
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
  const last = tab.waitForSelector(`body[data-done="${done}"]`, { timeout: 300000 });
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
  return { ...marks, clicksMade: clicks };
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

// One map in the page's workers: each of the three largest, over and over
// (links to the one file under names of their own), dropped one at a time,
// the first as many calls as the page has workers apart (a worker's first
// call is cold): `rounds` more calls in all.
const copies = join(work, "copies");
const workerCount = await (async () => {
  const { context, tab } = await openPage();
  const count = tab.workers().length || 1;
  await context.close();
  return count;
})();
for (const map of largest) {
  rmSync(copies, { recursive: true, force: true });
  mkdirSync(copies);
  const names = [];
  for (let i = 0; i < rounds + workerCount; i++) {
    const name = join(copies, `Copy ${String(i).padStart(3, "0")}.Map.Gbx`);
    linkSync(map.path, name);
    names.push(name);
  }
  // One file per drop, each once the one before is done, so that one worker
  // works at a time, as the native pass does.
  const { context, tab } = await openPage();
  for (let i = 0; i < names.length; i++) await drop(tab, [names[i]], i + 1);
  const facts = await rowFacts(tab);
  if (facts.some((fact) => fact.state !== "extracted")) throw new Error("the page did not extract every map");
  const times = facts.map((fact) => fact.milliseconds).slice(workerCount);
  map.pageMs = median(times);
  map.pageBest = Math.min(...times);
  await context.close();
}
rmSync(copies, { recursive: true, force: true });
console.log(`the page runs ${workerCount} worker(s); the first ${workerCount} calls are left out`);
for (const map of largest) {
  const name = map.path.split("/").pop();
  console.log(`one map, ${name}: native ${ms(map.nativeMs)}, node ${ms(map.nodeMs)} = ` +
    `${(map.nodeMs / map.nativeMs).toFixed(2)} x, page's worker ${ms(map.pageMs)} = ` +
    `${(map.pageMs / map.nativeMs).toFixed(2)} x native (medians); fastest: native ${ms(map.nativeBest)}, ` +
    `node ${(map.nodeBest / map.nativeBest).toFixed(2)} x, worker ${(map.pageBest / map.nativeBest).toFixed(2)} x`);
  target(`one map in the worker / native, ${name}`, map.pageMs / map.nativeMs, kOneMapTarget);
}

// 300 maps: the set ten times over, under names of their own.
const drop300 = join(work, "drop");
mkdirSync(drop300);
const smallMaps = setMaps.slice(0, -3);
const many = [];
for (let i = 0; i < 300; i++) {
  const name = join(drop300, `Map ${String(i + 1).padStart(3, "0")}.Map.Gbx`);
  linkSync(smallMaps[i % smallMaps.length], name);
  many.push(name);
}
const mapsBytes = many.reduce((sum, path) => sum + statSync(path).size, 0);
const toolTimes = [];
for (let i = 0; i < 5; i++) {
  const started = performance.now();
  const run = spawnSync(tool, many, { encoding: "utf8" });
  toolTimes.push(performance.now() - started);
  if (run.status !== 0 || run.stderr !== "") throw new Error(`${tool} failed: ${run.stderr}`);
}
const imageFiles = readdirSync(drop300).filter((name) => !name.endsWith(".Map.Gbx"));
const imagesBytes = imageFiles.reduce((sum, name) => sum + statSync(join(drop300, name)).size, 0);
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
  `(${run300.longTasks.length} over 50 ms)`);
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
await browser.close();
rmSync(work, { recursive: true, force: true });

console.log("\ntargets:");
for (const [label, value, limit, met] of results) {
  console.log(`  ${label.padEnd(52)} ${String(value).padStart(8)}  (target <= ${limit})  ${met ? "met" : "MISSED"}`);
}
const met = results.every((row) => row[3]);
console.log(met ? "page targets met" : "PAGE TARGET MISSED");
process.exit(met ? 0 : 1);

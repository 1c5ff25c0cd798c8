// The page's benchmark: the per-map pass of the WebAssembly module on the
// benchmark's real-size map, in node and in the page in Chromium, against the
// same pass of the Linux build in-process (quorvex-bench --in-process); the
// time from opening the page to ready for a drop; the page's size, plain and
// gzipped; and the memory of 100 such maps in one page against one.
//
//   node bench/page-bench.mjs QUORVEX_BENCH WASM_BUILD PAGE WORK_FOLDER [ROUNDS]
//
// Target: each pass (the first call apart) at most 2.0 times the native one.
// Exits 1 if it is missed.
import { execFileSync, spawnSync } from "node:child_process";
import { linkSync, mkdirSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { join } from "node:path";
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
const kTarget = 2.0;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (value) => `${value.toFixed(2)} ms`;

// The native pass, which also leaves the map.
mkdirSync(work, { recursive: true });
const native = execFileSync(bench, ["--in-process", work, String(rounds)], { encoding: "utf8" });
process.stdout.write(native);
const nativeMs = Number(native.match(/^native-median-ms (\S+)$/m)[1]);
const mapPath = native.match(/^real-size map: (.*)$/m)[1];
const map = readFileSync(mapPath);

// In node.
const { createQuorvex } = await import(pathToFileURL(join(build, "quorvex.mjs")).href);
let started = performance.now();
const quorvex = await createQuorvex(readFileSync(join(build, "quorvex-core.wasm")));
const nodeStart = performance.now() - started;
const nodeTimes = [];
for (let i = 0; i <= rounds; i++) {
  started = performance.now();
  const result = quorvex.extract("Track.Map.Gbx", map);
  nodeTimes.push(performance.now() - started);
  if (!result.extracted || result.images.length !== 4) throw new Error("the module did not extract the map");
}
const nodeFirst = nodeTimes.shift();
const nodeMedian = median(nodeTimes);
console.log(`node: module compiled and started in ${ms(nodeStart)}; first call ${ms(nodeFirst)}, ` +
  `median of ${nodeTimes.length} more ${ms(nodeMedian)} = ${(nodeMedian / nativeMs).toFixed(2)} x native`);

// In Chromium, the page from disk.
const page = readFileSync(pagePath);
console.log(`page: ${page.length} bytes, ${gzipSync(page, { level: 9 }).length} gzipped`);
const { chromium } = await import(new URL("web/node_modules/playwright-core/index.mjs", source).href);
const chromiumPath = process.env.CHROMIUM ||
  spawnSync("sh", ["-c", "command -v chromium"], { encoding: "utf8" }).stdout.trim();
const browser = await chromium.launch({
  executablePath: chromiumPath,
  args: ["--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update",
    "--disable-sync"],
});

// The resident memory of the browser and all its processes (every process
// below this one: Playwright starts the browser as its child), in MiB.
function browserMiB() {
  const parents = new Map();
  for (const pid of readdirSync("/proc").filter((name) => /^\d+$/.test(name))) {
    try {
      const status = readFileSync(`/proc/${pid}/status`, "utf8");
      parents.set(pid, { ppid: status.match(/^PPid:\s+(\d+)/m)[1], kib: Number(status.match(/^VmRSS:\s+(\d+)/m)?.[1] ?? 0) });
    } catch {}
  }
  const root = String(process.pid);
  let kib = 0;
  for (const [pid, info] of parents) {
    if (pid === root) continue;
    for (let at = pid; at && parents.has(at); at = parents.get(at).ppid) {
      if (at === root) { kib += info.kib; break; }
    }
  }
  return kib / 1024;
}

const copies = join(work, "copies");
rmSync(copies, { recursive: true, force: true });
mkdirSync(copies);
const names = [];
for (let i = 1; i <= 100; i++) {
  const name = join(copies, `Track ${String(i).padStart(3, "0")}.Map.Gbx`);
  linkSync(mapPath, name);
  names.push(name);
}

async function openPage() {
  const context = await browser.newContext();
  const tab = await context.newPage();
  await tab.goto(pathToFileURL(pagePath).href);
  await tab.waitForSelector("body[data-ready=true]");
  return { context, tab };
}
const rowFacts = (tab) => tab.$$eval(".map", (rows) => rows.map((row) => ({
  state: row.dataset.state, milliseconds: Number(row.dataset.milliseconds), memory: Number(row.dataset.memory),
})));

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

// The pass in the page's worker, map after map.
let { context, tab } = await openPage();
await tab.setInputFiles("#file-input", names.slice(0, rounds + 1));
await tab.waitForSelector(`body[data-done="${rounds + 1}"]`, { timeout: 120000 });
const facts = await rowFacts(tab);
if (facts.some((fact) => fact.state !== "extracted")) throw new Error("the page did not extract every map");
const pageTimes = facts.map((fact) => fact.milliseconds);
const pageFirst = pageTimes.shift();
const pageMedian = median(pageTimes);
console.log(`chromium: first call ${ms(pageFirst)}, median of ${pageTimes.length} more ${ms(pageMedian)} = ` +
  `${(pageMedian / nativeMs).toFixed(2)} x native`);
await context.close();

// Memory: one map, then 100 in one page.
({ context, tab } = await openPage());
const atReady = browserMiB();
await tab.setInputFiles("#file-input", names.slice(0, 1));
await tab.waitForSelector('body[data-done="1"]');
const afterOne = browserMiB();
const moduleAfterOne = (await rowFacts(tab))[0].memory;
await tab.setInputFiles("#file-input", names.slice(1));
await tab.waitForSelector('body[data-done="100"]', { timeout: 300000 });
const afterHundred = browserMiB();
const all = await rowFacts(tab);
const moduleAfterHundred = Math.max(...all.map((fact) => fact.memory));
console.log(`memory: the module's ${(moduleAfterOne / 2 ** 20).toFixed(1)} MiB after one map, ` +
  `${(moduleAfterHundred / 2 ** 20).toFixed(1)} MiB after 100; the browser's processes ` +
  `${atReady.toFixed(0)} MiB ready, ${afterOne.toFixed(0)} MiB after one map, ` +
  `${afterHundred.toFixed(0)} MiB after 100 (which keep ${(100 * 813).toLocaleString("en")} KB of images for their links)`);
await context.close();
await browser.close();
rmSync(copies, { recursive: true, force: true });

const met = nodeMedian <= kTarget * nativeMs && pageMedian <= kTarget * nativeMs &&
  moduleAfterHundred === moduleAfterOne;
console.log(met ? "page targets met" : "PAGE TARGET MISSED");
process.exit(met ? 0 : 1);

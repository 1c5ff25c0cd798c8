// The page in Debian's Chromium, as a user has it: opened from disk and from
// a web server on 127.0.0.1 that the test starts and stops. Files and
// folders are dropped through the browser's own drag machinery (DevTools'
// Input.dispatchDragEvent with file paths, as a file manager's drag
// arrives); every row's messages, thumbnails, downloads and zips are held
// against what the Linux tool writes for the same maps, and no request may
// leave the page.
//
//   node --test tests/browser/page.test.mjs
//
// Environment: QUORVEX_PAGE (the page), QUORVEX_TOOL (the Linux tool),
// QUORVEX_MAKE_MAP (the map builder); CHROMIUM (default: chromium on PATH);
// QUORVEX_SCREENSHOT, a PNG to write of the page with the three maps;
// QUORVEX_SCREENSHOT_DIR, a folder for pictures of the page in light and
// dark, at 1280 and 360 pixels, and of the larger view.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import {
  chmodSync, copyFileSync, mkdirSync, readFileSync, rmSync, truncateSync, writeFileSync,
} from "node:fs";
import { basename, dirname, join, relative } from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath, pathToFileURL } from "node:url";
import { jpeg, mapBuilder, nativeRun as nativeRunOf, need, servePage, webp, workFolder } from "./fixtures.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const source = join(here, "../..");
const modules = join(source, "web/node_modules");
const { chromium } = await import(pathToFileURL(join(modules, "playwright-core/index.mjs")).href);
const { unzipSync } = await import(pathToFileURL(join(modules, "fflate/esm/index.mjs")).href);
const axeSource = readFileSync(join(modules, "axe-core/axe.min.js"), "utf8");
const readme = readFileSync(join(source, "README.md"), "utf8");
const { explanations } = await import(pathToFileURL(join(source, "web/page/explanations.js")).href);

const tool = need("QUORVEX_TOOL");
const makeMap = need("QUORVEX_MAKE_MAP");

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  const found = spawnSync("sh", ["-c", "command -v chromium"], { encoding: "utf8" }).stdout.trim();
  if (!found) throw new Error("no chromium on PATH (set CHROMIUM)");
  return found;
}

// Everything here is open to all, so that a browser run as another user
// (see `unreadable` below) reads what it is given, and only that.
const { work, pagePath } = workFolder("quorvex-page-test-");

// The maps: built from the format by the map builder, with real images and
// records that are no picture.
const { buildMap, record } = mapBuilder(work, makeMap);
const nativeRun = (maps, base) => nativeRunOf(tool, work, maps, base);
const notAnImage = record("record.bin", "GBX record that is not a picture");

const three = join(work, "three");
buildMap(join(three, "Good.Map.Gbx"), 5, webp, jpeg);
buildMap(join(three, "Newer.Map.Gbx"), 9, jpeg, webp, notAnImage);
buildMap(join(work, "whole.Map.Gbx"), 5, jpeg, webp);
// Damaged: the data section cut short of what the header declares.
const whole = readFileSync(join(work, "whole.Map.Gbx"));
writeFileSync(join(three, "Damaged.Map.Gbx"), whole.subarray(0, whole.length - 40));
const threeMaps = ["Good.Map.Gbx", "Damaged.Map.Gbx", "Newer.Map.Gbx"].map((name) => join(three, name));

// The drops' files: folders flat and nested, each with a file that is no map.
const drops = join(work, "drops");
buildMap(join(drops, "Flat/X.Map.Gbx"), 2, webp);
buildMap(join(drops, "Flat/Y.map.gbx"), 5, jpeg, webp);
writeFileSync(join(drops, "Flat/readme.txt"), "not a map");
buildMap(join(drops, "Maps/A.Map.Gbx"), 3, webp, jpeg);
buildMap(join(drops, "Maps/Stadium/B.Map.Gbx"), 2, jpeg);
buildMap(join(drops, "Maps/Stadium/Night/C.Map.GBX"), 6, webp, jpeg, webp);
writeFileSync(join(drops, "Maps/notes.txt"), "not a map");
writeFileSync(join(drops, "Maps/Stadium/Night/thumbnail.jpg"), readFileSync(jpeg));
buildMap(join(drops, "Loose.Map.Gbx"), 2, jpeg);
writeFileSync(join(drops, "notes.txt"), "not a map");
writeFileSync(join(drops, "Empty.Map.Gbx"), "");
// A map read whole that holds no image; an old map's name; names that a
// browser's folder API refuses, beside a plain one.
buildMap(join(drops, "Bare.Map.Gbx"), 2, record("empty.bin", ""));
buildMap(join(drops, "Old/Classic.Challenge.Gbx"), 2, webp);
buildMap(join(drops, "Old/Newer.Map.Gbx"), 2, jpeg);
writeFileSync(join(drops, "Old/Classic.Replay.Gbx"), "not a map");
const kRefusedNames = ["Who?.Map.Gbx", "~tilde.Map.Gbx", "Con.Map.Gbx", " lead.Map.Gbx", "a|b.Map.Gbx"];
for (const name of ["plain.Map.Gbx", ...kRefusedNames]) buildMap(join(drops, "Odd names", name), 2, jpeg);
// 5 GB, sparse: of zeros, and a sound map with 5 GB of zeros after it.
writeFileSync(join(drops, "Zeros.Map.Gbx"), "");
truncateSync(join(drops, "Zeros.Map.Gbx"), 5 * 2 ** 30);
copyFileSync(join(drops, "Loose.Map.Gbx"), join(drops, "Padded.Map.Gbx"));
truncateSync(join(drops, "Padded.Map.Gbx"), 5 * 2 ** 30);
mkdirSync(join(drops, "Papers"));
writeFileSync(join(drops, "Papers/a.txt"), "a");
writeFileSync(join(drops, "Papers/b.txt"), "b");
// No one but root reads it; a root test runs its browser as nobody.
copyFileSync(join(drops, "Loose.Map.Gbx"), join(drops, "Locked.Map.Gbx"));
chmodSync(join(drops, "Locked.Map.Gbx"), 0o000);
// A folder no one but root can list, beside a map.
buildMap(join(drops, "Shut/Inside.Map.Gbx"), 2, jpeg);
chmodSync(join(drops, "Shut"), 0o000);
const asRoot = process.getuid() === 0;


const kArgs = ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
  "--disable-component-update", "--disable-sync"];
let browser;
let unprivileged;  // the browser for files that root could read
let server;
const serverLog = [];
let origins;

before(async () => {
  browser = await chromium.launch({ executablePath: chromiumPath(), args: kArgs });
  if (asRoot && unprivilegedWorks()) {
    process.env.QUORVEX_CHROMIUM = chromiumPath();
    unprivileged = await chromium.launch({ executablePath: join(here, "unprivileged-chromium"), args: kArgs });
  }
  let url;
  ({ server, url } = await servePage(pagePath, serverLog));
  origins = { disk: pathToFileURL(pagePath).href, server: url };
});

after(async () => {
  await browser?.close();
  await unprivileged?.close();
  await new Promise((resolve) => (server ? server.close(resolve) : resolve()));
  chmodSync(join(drops, "Shut"), 0o755);
  rmSync(work, { recursive: true, force: true });
});

// A fresh page at `url`, ready for maps, that notes every request it makes
// and every error it shows. `setup` runs in the page before its script.
async function openPage(url, { on = browser, setup, viewport = { width: 1280, height: 900 } } = {}) {
  const context = await on.newContext({ acceptDownloads: true, viewport });
  if (setup) await context.addInitScript(setup);
  const page = await context.newPage();
  const requests = [];
  const errors = [];
  page.on("request", (request) => requests.push(request.url()));
  page.on("pageerror", (error) => errors.push(error.message));
  page.on("console", (message) => message.type() === "error" && errors.push(message.text()));
  await page.goto(url);
  await page.waitForSelector("body[data-ready=true]", { timeout: 20000 });
  return { context, page, requests, errors };
}

// Drops `paths` (files and folders) on the page as one drag from a file
// manager, through the browser's own drag machinery.
async function dropPaths(page, paths, items = []) {
  const session = await page.context().newCDPSession(page);
  const data = { items, files: paths, dragOperationsMask: 1 };
  for (const type of ["dragEnter", "dragOver", "drop"]) {
    await session.send("Input.dispatchDragEvent", { type, x: 200, y: 200, data });
  }
  await session.detach();
}

// Each row as the page shows it: its name, its state, its messages (kind,
// fixed text, plain sentence), and per image its link, its zip path, its
// facts and its thumbnail.
async function rows(page, count) {
  // Bounded, and said by what it waited for: a drop that went wrong fails
  // its own case, not the whole file at ctest's bound.
  await page.waitForSelector(`body[data-done="${count}"]`, { timeout: 20000 }).catch(async () => {
    const seen = await page.evaluate(() => [document.body.dataset.done, document.getElementById("status").textContent]);
    throw new Error(`${count} rows were awaited; ${seen[0]} shown, the status "${seen[1]}"`);
  });
  return page.$$eval(".map", (maps) => maps.map((map) => ({
    name: map.querySelector(".map-name").textContent,
    state: map.dataset.state,
    messages: [...map.querySelectorAll(".message")].map((m) => {
      const explain = m.querySelector(".explain")?.textContent ?? "";
      return [m.classList[1], m.textContent.slice(0, m.textContent.length - explain.length), explain];
    }),
    images: [...map.querySelectorAll(".image")].map((image) => ({
      download: image.querySelector("a").getAttribute("download"),
      path: image.querySelector("a").dataset.path,
      facts: image.querySelector(".facts").textContent,
      exact: image.querySelector(".facts [title]").title,
      tile: image.querySelector(".file-tile")?.textContent ?? null,
    })),
  })));
}

// The thumbnails, once all near the view are drawn: each canvas's pixels
// and the size it is shown at.
async function thumbnails(page) {
  await page.waitForFunction(() => [...document.querySelectorAll(".thumb")].every((b) => b.querySelector("canvas")),
    null, { timeout: 20000 });
  return page.$$eval(".thumb canvas", (canvases) => canvases.map((c) => {
    const box = c.getBoundingClientRect();
    return [c.width, c.height, Math.round(box.width), Math.round(box.height)];
  }));
}

async function download(page, click) {
  const [got] = await Promise.all([page.waitForEvent("download"), click()]);
  return { name: got.suggestedFilename(), bytes: readFileSync(await got.path()) };
}

// Clicks every image link and the zip button; the bytes of each download.
async function downloads(page) {
  const links = {};
  for (const link of await page.$$(".image a[download]")) {
    const got = await download(page, () => link.click());
    links[got.name] = got.bytes;
  }
  const zip = await download(page, () => page.click("#download-all"));
  assert.equal(zip.name, "Quorvex-lightmaps.zip");
  return { links, zip: unzipSync(new Uint8Array(zip.bytes)) };
}

const kLabels = { failure: "Failed: ", warning: "Warning: " };
// A failure that left a map without images says what it came to.
const kOutcomes = {
  ChunkNotFound: ["no-lightmaps", "Nothing to save: "], NoLightMaps: ["no-lightmaps", "Nothing to save: "],
  InvalidFormat: ["not-a-map", "Not a map: "],
};
const kTexts = { "No lightmaps found.": "NoLightMaps", "Lightmap chunk not found.": "ChunkNotFound",
  "Invalid or unsupported file format.": "InvalidFormat" };
const humanSize = (bytes) => (bytes < 1000 ? `${bytes} B` : `${(bytes / 1000).toFixed(1)} KB`);

// The rows and the files against the Linux tool's run on the same maps.
function checkAgainstTool(shown, got, native, order) {
  assert.deepEqual(shown.map((row) => row.name), order);
  const zipped = {};
  for (const [key, { messages, written }] of native) {
    const row = shown[order.indexOf(key)];
    const names = Object.keys(written).sort();
    const extracted = names.length > 0 && messages.every(([kind]) => kind === "warning");
    const failure = messages.find(([kind]) => kind === "failure");
    const [outcome, label] = (names.length === 0 && failure && kOutcomes[kTexts[failure[1]]]) || [];
    assert.deepEqual(row.messages.map(([kind, text]) => [kind, text]), [
      ...messages.map(([kind, text]) => (kind === "failure" && label ? ["neutral", label + text] : [kind, kLabels[kind] + text])),
      ...(extracted && messages.length === 0 ? [["extracted", `${names.length} image${names.length === 1 ? "" : "s"} extracted.`]] : []),
    ], key);
    for (const [kind, , explain] of row.messages) {
      if (kind === "extracted") continue;
      assert.ok(explain.length > 0, `${key}: a plain sentence under the message`);
      assert.ok(readme.includes(explain), `${key}: "${explain}" is in the README`);
    }
    assert.equal(row.state, outcome ?? (!extracted ? "failed" : messages.length > 0 ? "warning" : "extracted"), key);
    assert.deepEqual(row.images.map((image) => image.download).sort(), names, key);
    for (const [i, image] of row.images.entries()) {
      const bytes = written[image.download];
      const extension = image.download.split(".").pop();
      const facts = `${i + 1} · ${extension.toUpperCase()} · ${humanSize(bytes.length)}`;
      assert.equal(image.facts, extension === "Gbx" ? facts : `${facts} · 64\u00a0×\u00a064`, key);
      assert.equal(image.exact, `${bytes.length.toLocaleString("en")} bytes`);
      assert.equal(image.tile, extension === "Gbx" ? "GBX" : null, image.download);
      assert.deepEqual(got.links[image.download], bytes, `${image.download}: the download's bytes`);
      zipped[image.path] = bytes;
      assert.equal(image.path, dirname(key) === "." ? image.download : `${dirname(key)}/${image.download}`);
    }
  }
  assert.deepEqual(Object.keys(got.zip).sort(), Object.keys(zipped).sort(), "the zip's entries");
  for (const [name, bytes] of Object.entries(zipped)) {
    assert.deepEqual(Buffer.from(got.zip[name]), bytes, `${name} in the zip`);
  }
}

// Nothing but the page itself, and the blob: URLs it makes of its own
// workers and images, was asked for.
function checkNoRequest(requests, url) {
  assert.deepEqual(requests.filter((request) => request !== url && !request.startsWith("blob:")), []);
  assert.ok(requests.includes(url));
}

// The summary as the page shows it: it is written at the next frame after a
// change, so it is read after that frame.
const summary = (page) => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() =>
  requestAnimationFrame(() => resolve({
    status: document.getElementById("status").textContent,
    counts: document.getElementById("counts").textContent,
    skipped: document.querySelector("#skipped:not([hidden]) summary")?.textContent ?? "",
    refused: document.querySelector("#skipped:not([hidden]) .refused")?.textContent ?? "",
  })))));
// The summary's counts: with images, without lightmaps, damaged, images, and
// the files that are no map and the maps not read, named only when there
// are any.
const counts = ([withImages, without, damaged, images, notMaps = 0, stopped = 0]) => [
  `${withImages} with images`, `${without} without lightmaps`, `${damaged} damaged or unreadable`,
  ...(notMaps ? [`${notMaps} ${notMaps === 1 ? "not a map file" : "not map files"}`] : []),
  ...(stopped ? [`${stopped} not read (stopped)`] : []),
  `${images} image${images === 1 ? "" : "s"} found`,
].join(" · ");
const skippedText = (n) => (n === 0 ? "" : `${n} other file${n === 1 ? " in the folder was" : "s in the folder were"} ` +
  "skipped: only *.Map.Gbx and *.Challenge.Gbx files are read.");
// The line for the folders that the browser may have listed in part. Chromium
// hands a folder over by handles, which leave out the names it refuses
// without a word, and by entries, which list them: what only the entries
// have is read through them. On a page from disk the entries of DevTools'
// drops cannot be listed at all, so there each dropped folder is named as
// one that may lack names (`refused`, on disk only), and the refused names
// give no row (`rows`; `served`, the rows from the server where they differ).
const refusedText = (paths) => (paths.length === 0 ? "" : "The browser may not have handed over every file in " +
  `${paths.map((path) => `“${path}”`).join(", ")}: it leaves out names it refuses (with ? or |, or starting with ~ ` +
  "or a blank, say), so maps among them may be missing here. If one is, use “Choose a folder…”, which reads " +
  "those names too.");

// Drops and what the page makes of them: the rows (name, state, the fixed
// text of the first message, if any), the summary's counts (see `counts`),
// the files skipped and the folders named as perhaps listed in part.
const kDrops = [
  { name: "a folder", paths: ["Flat"], skipped: 1, counts: [2, 0, 0, 3], refused: ["Flat/"],
    rows: [["Flat/X.Map.Gbx", "extracted"], ["Flat/Y.map.gbx", "extracted"]] },
  { name: "a folder with a file beside it", paths: ["Flat", "Loose.Map.Gbx"], skipped: 1, counts: [3, 0, 0, 4],
    refused: ["Flat/"],
    rows: [["Flat/X.Map.Gbx", "extracted"], ["Flat/Y.map.gbx", "extracted"], ["Loose.Map.Gbx", "extracted"]] },
  { name: "nested folders", paths: ["Maps"], skipped: 2, counts: [3, 0, 0, 6], refused: ["Maps/"],
    rows: [["Maps/A.Map.Gbx", "extracted"], ["Maps/Stadium/B.Map.Gbx", "extracted"],
      ["Maps/Stadium/Night/C.Map.GBX", "extracted"]] },
  { name: "old maps beside new ones", paths: ["Old"], skipped: 1, counts: [2, 0, 0, 2], refused: ["Old/"],
    rows: [["Old/Classic.Challenge.Gbx", "extracted"], ["Old/Newer.Map.Gbx", "extracted"]] },
  { name: "names the browser's folder API refuses", paths: ["Odd names"], skipped: 0, counts: [1, 0, 0, 1],
    refused: ["Odd names/"], rows: [["Odd names/plain.Map.Gbx", "extracted"]],
    served: { counts: [6, 0, 0, 6], rows: [" lead", "Con", "Who?", "a|b", "plain", "~tilde"]
      .map((name) => [`Odd names/${name}.Map.Gbx`, "extracted"]) } },
  { name: "the same names dropped loose", paths: kRefusedNames.map((name) => `Odd names/${name}`), skipped: 0,
    counts: [5, 0, 0, 5], rows: kRefusedNames.map((name) => [name, "extracted"]) },
  { name: "a map without lightmaps beside a sound one", paths: ["Bare.Map.Gbx", "Loose.Map.Gbx"], skipped: 0,
    counts: [1, 1, 0, 1], native: true, rows: [["Bare.Map.Gbx", "no-lightmaps"], ["Loose.Map.Gbx", "extracted"]] },
  { name: "a file the browser cannot read, beside a map", paths: ["Locked.Map.Gbx", "Loose.Map.Gbx"], skipped: 0,
    counts: [1, 0, 1, 1], unreadable: true,
    rows: [["Locked.Map.Gbx", "failed", "Could not open source file."], ["Loose.Map.Gbx", "extracted"]] },
  { name: "a folder the browser cannot list, beside a map", paths: ["Shut", "Loose.Map.Gbx"], skipped: 0,
    counts: [1, 0, 1, 1], unreadable: true,
    rows: [["Shut", "failed", "Could not open source file."], ["Loose.Map.Gbx", "extracted"]] },
  { name: "5 GB of zeros, and a map with 5 GB after it", paths: ["Zeros.Map.Gbx", "Padded.Map.Gbx"], skipped: 0,
    counts: [1, 0, 0, 1, 1],
    rows: [["Zeros.Map.Gbx", "not-a-map", "Invalid or unsupported file format."], ["Padded.Map.Gbx", "extracted"]] },
  { name: "a file that is no map", paths: ["notes.txt"], skipped: 0, counts: [0, 0, 0, 0, 1], native: true,
    rows: [["notes.txt", "not-a-map"]] },
  { name: "an empty file", paths: ["Empty.Map.Gbx"], skipped: 0, counts: [0, 0, 0, 0, 1], native: true,
    rows: [["Empty.Map.Gbx", "not-a-map"]] },
  { name: "a folder with no map in it", paths: ["Papers"], skipped: 2, counts: null, rows: [], refused: ["Papers/"],
    status: "No map in that drop: only *.Map.Gbx and *.Challenge.Gbx files are read." },
  { name: "no file at all", paths: [], items: [{ mimeType: "text/plain", data: "a line of text" }], skipped: 0,
    counts: null, rows: [], status: "Nothing to read in that drop: drop *.Map.Gbx files, or folders that hold them." },
];

for (const where of ["disk", "server"]) {
  describe(`the page from ${where === "disk" ? "disk (file://)" : "a server on 127.0.0.1"}`, () => {
    test("three maps dropped at once: a sound one, a damaged one, a newer version", async () => {
      serverLog.length = 0;
      const url = origins[where];
      const { context, page, requests, errors } = await openPage(url);
      await dropPaths(page, threeMaps);
      const shown = await rows(page, 3);
      // Each 64-pixel image drawn at its own size, not stretched to the tile.
      assert.deepEqual(await thumbnails(page), Array(4).fill([64, 64, 64, 64]));
      if (where === "disk" && process.env.QUORVEX_SCREENSHOT) {
        await page.setViewportSize({ width: 1000, height: 800 });
        await page.screenshot({ path: process.env.QUORVEX_SCREENSHOT, fullPage: true });
      }
      const got = await downloads(page);
      const native = nativeRun(threeMaps, three);
      checkAgainstTool(shown, got, native, threeMaps.map((path) => basename(path)));
      assert.deepEqual(await summary(page), {
        status: "3 of 3 maps done.", counts: counts([2, 0, 1, 5]), skipped: "", refused: "",
      });
      checkNoRequest(requests, url);
      if (where === "server") assert.deepEqual(serverLog, [`GET /${basename(pagePath)}`]);
      assert.deepEqual(errors, []);
      await context.close();
    });

    test("a folder of maps chosen", async () => {
      const url = origins[where];
      const { context, page, errors } = await openPage(url);
      await page.setInputFiles("#folder-input", join(drops, "Maps"));
      const shown = await rows(page, 3);
      const maps = ["A.Map.Gbx", "Stadium/B.Map.Gbx", "Stadium/Night/C.Map.GBX"].map((name) => join(drops, "Maps", name));
      const got = await downloads(page);
      // The page names each map with its folder inside the chosen one.
      checkAgainstTool(shown, got, nativeRun(maps, drops), maps.map((path) => relative(drops, path)));
      assert.equal((await summary(page)).skipped, skippedText(2));
      assert.deepEqual(errors, []);
      await context.close();
    });

    for (let drop of kDrops) {
      const skip = drop.unreadable && asRoot && !unprivilegedWorks() &&
        "root reads every file, and the browser cannot run as nobody here (no setpriv, or nobody " +
        "cannot reach the page or the test's folder)";
      test(`dropped: ${drop.name}`, { skip }, async () => {
        const on = drop.unreadable && asRoot ? unprivileged : browser;
        const refused = where === "disk" ? drop.refused ?? [] : [];
        if (where === "server" && drop.served) drop = { ...drop, ...drop.served };
        const { context, page, errors } = await openPage(origins[where], { on });
        await dropPaths(page, drop.paths.map((path) => join(drops, path)), drop.items);
        const wanted = drop.rows.map(([name, state, text]) => {
          if (!drop.native) return [name, state, text];
          const [first] = nativeRun([join(drops, name)], drops).get(name).messages;
          return [name, state, first?.[1]];
        });
        if (drop.rows.length === 0) {
          await page.waitForFunction((status) => document.getElementById("status").textContent === status,
            drop.status, { timeout: 20000 });
        }
        const shown = await rows(page, drop.rows.length);
        assert.deepEqual(shown.map((row) => {
          const failure = row.messages.find(([kind]) => kind === "failure" || kind === "neutral");
          return failure ? [row.name, row.state, failure[1].slice(failure[1].indexOf(": ") + 2)] : [row.name, row.state];
        }), wanted.map((row) => row.filter((field) => field !== undefined)));
        const got = await summary(page);
        assert.equal(got.skipped, skippedText(drop.skipped));
        assert.equal(got.refused, refusedText(refused));
        if (drop.counts) {
          assert.equal(got.counts, counts(drop.counts));
          assert.equal(got.status, `${drop.rows.length} of ${drop.rows.length} map${drop.rows.length === 1 ? "" : "s"} done.`);
        } else {
          assert.equal(got.status, drop.status);
        }
        assert.deepEqual(errors, []);
        await context.close();
      });
    }
  });
}

test("every sentence the page puts under a message is the README's, word for word", () => {
  for (const [id, sentence] of Object.entries(explanations)) {
    assert.ok(readme.includes(`| ${sentence} |`), `${id}: "${sentence}"`);
  }
});

// Whether a browser can be run as nobody (util-linux's setpriv) and reach the
// page and the test's folder (a work tree under root's home, say, it cannot).
function unprivilegedWorks() {
  const asNobody = (...command) => spawnSync("setpriv",
    ["--reuid=nobody", "--regid=nogroup", "--clear-groups", "--", ...command]).status === 0;
  // Asked while the tests are declared, so kept on the function itself.
  unprivilegedWorks.known ??= asNobody("test", "-r", pagePath) && asNobody("test", "-x", work);
  return unprivilegedWorks.known;
}

// Names that differ only in letter case, in folders that do too.
function caseVariants(word, count) {
  const variants = [];
  for (let bits = 0; variants.length < count && bits < 1 << word.length; bits++) {
    variants.push([...word].map((c, i) => (bits & (1 << i) ? c.toUpperCase() : c)).join(""));
  }
  return variants;
}

describe("many maps", () => {
  // 300 maps: ten folders, eight of them one name in every letter case, with
  // thirty maps each of one name in thirty letter cases. Each map has a
  // picture and a record of its own, so no two maps' images are the same.
  const many = join(work, "many");
  const paths = [];
  before(() => {
    for (const folder of [...caseVariants("set", 8), "lap", "LAP"]) {
      for (const name of caseVariants("track", 30)) {
        const path = join(many, folder, `${name}.Map.Gbx`);
        buildMap(path, 5, paths.length % 2 ? webp : jpeg, record(`${paths.length}.bin`, `record ${paths.length}`));
        paths.push(path);
      }
    }
  });

  test("300 maps whose names differ only in letter case", async () => {
    const { context, page, errors } = await openPage(origins.disk);
    await dropPaths(page, [many]);
    // "Download all" waits for the run's end: it is off while some rows
    // (and their images) are in and others are not.
    const during = await page.waitForFunction(() => {
      const total = document.querySelectorAll(".map").length;
      const done = Number(document.body.dataset.done);
      return done > 0 && done < total && { done, total, off: document.getElementById("download-all").disabled };
    }, null, { timeout: 20000 });
    const { done, total, off } = await during.jsonValue();
    assert.ok(off, `Download all on with ${done} of ${total} maps done`);
    await rows(page, 300);
    // So many maps are a compact list: a line each, with what it gave and
    // its one button, the only stop for Tab; a search narrows it.
    assert.equal(await page.locator("#maps").getAttribute("data-view"), "compact");
    const lines = await page.$$eval(".map", (all) => all.map((row) => [row.classList.contains("line"),
      row.querySelector(".outcome")?.textContent, row.querySelectorAll("button, a[href], [tabindex]").length]));
    assert.deepEqual(new Set(lines.map(JSON.stringify)), new Set([JSON.stringify([true, "2 images", 1])]));
    await page.fill("#search", "lap/");
    assert.equal(await page.$$eval(".map", (all) => all.filter((row) => !row.hidden).length), 60);
    await page.fill("#search", "");
    const violations = await page.evaluate(async (axe) => {
      if (!window.axe) (0, eval)(axe);
      return (await window.axe.run(document)).violations.map((v) => v.id);
    }, axeSource);
    assert.deepEqual(violations, [], "the compact list");
    // The cards on request, with their tiles and links.
    await page.click("#view");
    assert.equal(await page.locator("#view").textContent(), "Show as a list");
    await page.waitForFunction(() => document.querySelectorAll(".map .image").length === 600);
    const shown = await rows(page, 300);
    const native = nativeRun(paths, work);
    const links = new Set();
    const zipped = new Map();  // path in the zip -> the tool's bytes
    for (const row of shown) {
      const { written, messages } = native.get(row.name);
      assert.deepEqual(messages, [], row.name);
      assert.equal(row.images.length, 2, row.name);
      for (const image of row.images) {
        assert.ok(!links.has(image.download.toLowerCase()), `${image.download}: a second link of that name`);
        links.add(image.download.toLowerCase());
        const number = image.facts.split(" · ")[0];
        const [name] = Object.keys(written).filter((n) => n.includes(`.LightMap${number}.`));
        zipped.set(image.path, written[name]);
      }
    }
    assert.equal(links.size, 600);
    assert.equal(new Set([...zipped.keys()].map((p) => p.toLowerCase())).size, 600, "zip paths unique ignoring case");
    const zip = unzipSync(new Uint8Array((await download(page, () => page.click("#download-all"))).bytes));
    assert.deepEqual(Object.keys(zip).sort(), [...zipped.keys()].sort());
    for (const [path, bytes] of zipped) assert.deepEqual(Buffer.from(zip[path]), bytes, path);
    // Only the rows near the view have their URLs; a far link gets its own
    // when it has the focus, and a row scrolled far away gives its URLs back.
    const withUrl = () => page.$$eval("a.file-name", (all) => all.map((a) => a.hasAttribute("href")));
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.waitForFunction(() => !document.querySelector(".map:last-child a[href]"));
    const near = await withUrl();
    assert.ok(near[0] && near.filter(Boolean).length < 100, `${near.filter(Boolean).length} links with a URL`);
    const lastLink = page.locator("a.file-name").last();
    await lastLink.focus();
    assert.match(await lastLink.getAttribute("href"), /^blob:/);
    // Far from the view, it gives the URL back once the focus has left it.
    await page.locator("#choose-files").focus();
    await page.waitForFunction((link) => !link.hasAttribute("href"), await lastLink.elementHandle(), { timeout: 5000 });
    await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
    await page.waitForFunction(() => !document.querySelector(".map:first-child a[href]"));
    // A map's own zip holds its images under their download names.
    const last = page.locator(".map").last();
    const one = await download(page, () => last.getByRole("button", { name: "Download these images" }).click());
    const wanted = shown.at(-1).images.map((image) => image.download);
    assert.equal(one.name, `${wanted[0].split(".LightMap")[0]} lightmaps.zip`);
    assert.deepEqual(Object.keys(unzipSync(new Uint8Array(one.bytes))).sort(), wanted.sort());
    assert.deepEqual(errors, []);
    await context.close();
  });

  test("2,000 loose maps in one drop: a row each, the maps handed to the workers by their handles", async () => {
    // Twenty maps of images of their own, a hundred copies each under names
    // of their own: more items than a drop takes entries for, so each map
    // goes to a worker as its handle and the worker reads it.
    const loose = join(work, "loose");
    const originals = Array.from({ length: 20 }, (_, i) => {
      const path = join(work, "loose-originals", `${i}.Map.Gbx`);
      buildMap(path, 5, i % 2 ? webp : jpeg, record(`loose ${i}.bin`, `loose record ${i}`));
      return path;
    });
    mkdirSync(loose);
    const copies = Array.from({ length: 2000 }, (_, i) => {
      const path = join(loose, `M ${String(i).padStart(4, "0")}.Map.Gbx`);
      copyFileSync(originals[i % 20], path);
      return path;
    });
    const setup = () => {
      window.quorvexHandedHandles = 0;
      const post = Worker.prototype.postMessage;
      Worker.prototype.postMessage = function (message, ...rest) {
        if (message?.type === "extract" && message.handle) window.quorvexHandedHandles++;
        return post.call(this, message, ...rest);
      };
    };
    const { context, page, errors } = await openPage(origins.disk, { setup });
    await dropPaths(page, copies);
    await page.waitForSelector('body[data-done="2000"]', { timeout: 60000 });
    assert.equal(await page.evaluate(() => window.quorvexHandedHandles), 2000);
    const states = await page.$$eval(".map", (all) => all.map((row) => [row.querySelector(".map-name").textContent,
      row.dataset.state, row.querySelector(".outcome")?.textContent]));
    assert.deepEqual(states, copies.map((path) => [basename(path), "extracted", "2 images"]));
    assert.match(await page.locator("#status").textContent(), /^2,000 of 2,000 maps done/);
    // Every image in the zip, each with the tool's bytes for its map (as
    // the tool writes them for the map copied).
    const native = nativeRun(originals, dirname(originals[0]));
    const zip = unzipSync(new Uint8Array((await download(page, () => page.click("#download-all"))).bytes));
    const expected = {};
    copies.forEach((path, i) => {
      for (const [name, bytes] of Object.entries(native.get(`${i % 20}.Map.Gbx`).written)) {
        expected[name.replace(/^\d+/, basename(path, ".Map.Gbx"))] = bytes;
      }
    });
    assert.deepEqual(Object.keys(zip).sort(), Object.keys(expected).sort());
    for (const [name, bytes] of Object.entries(expected)) assert.deepEqual(Buffer.from(zip[name]), bytes, name);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("with the keyboard alone", () => {
  let context;
  let page;
  before(async () => {
    ({ context, page } = await openPage(origins.disk));
    await dropPaths(page, threeMaps);
    await rows(page, 3);
    await thumbnails(page);
  });
  after(() => context?.close());

  // The first control of the page has the focus: where a keyboard user's
  // Tab begins.
  const fromTheTop = () => page.evaluate(() => document.getElementById("choose-files").focus());

  // Tabs from the top until the focus comes round; what it stopped on.
  let round = 0;
  async function tabStops() {
    round++;
    await fromTheTop();
    const stops = [];
    for (let i = 0; i < 200; i++) {
      await page.keyboard.press("Tab");
      const stop = await page.evaluate((round) => {
        const at = document.activeElement;
        if (!at || at === document.body || at.dataset.tabRound === round) return null;
        at.dataset.tabRound = round;
        return { key: at.id || at.getAttribute("download") || at.getAttribute("aria-label") || at.textContent,
          kind: at.className, href: at.getAttribute("href") };
      }, String(round));
      if (!stop) break;
      stops.push(stop);
    }
    return stops;
  }

  test("every image link and every thumbnail is reachable with Tab, the link ready to use", async () => {
    const stops = await tabStops();
    const links = await page.$$eval("a.file-name", (all) => all.map((a) => a.getAttribute("download")));
    const thumbs = await page.$$eval(".thumb", (all) => all.map((b) => b.getAttribute("aria-label")));
    assert.equal(links.length, 5);
    for (const name of links) {
      const stop = stops.find((s) => s.key === name && s.kind === "file-name");
      assert.ok(stop, `${name} reached`);
      assert.match(stop.href ?? "", /^blob:/, `${name} has its URL once focused`);
    }
    for (const label of thumbs) assert.ok(stops.some((s) => s.key === label), `${label} reached`);
  });

  test("the larger view: open, next, previous, real pixels, download, Escape", async () => {
    const name = () => page.locator("#viewer-name").textContent();
    await fromTheTop();
    for (let i = 0; i < 50; i++) {
      await page.keyboard.press("Tab");
      if (await page.evaluate(() => document.activeElement.classList.contains("thumb"))) break;
    }
    await page.keyboard.press("Enter");
    assert.equal(await page.locator("#viewer").evaluate((d) => d.open), true);
    assert.equal(await name(), "Good.LightMap1.webp");
    assert.equal(await page.evaluate(() => document.getElementById("viewer").contains(document.activeElement)), true);
    await page.waitForFunction(() => document.getElementById("viewer-image").naturalWidth === 64);
    await page.keyboard.press("ArrowRight");
    assert.equal(await name(), "Good.LightMap2.jpg");
    await page.keyboard.press("ArrowRight");  // the last of the map: it stays
    assert.equal(await name(), "Good.LightMap2.jpg");
    await page.keyboard.press("ArrowLeft");
    assert.equal(await name(), "Good.LightMap1.webp");
    await page.locator("#viewer-size").focus();
    await page.keyboard.press("Enter");
    assert.equal(await page.locator("#viewer-size").getAttribute("aria-pressed"), "true");
    assert.equal(await page.locator("#viewer-size").textContent(), "Fit to the window");
    const shown = await page.locator("#viewer-image").evaluate((img) => img.getBoundingClientRect().width);
    assert.equal(shown, 64, "real pixels");
    if (process.env.QUORVEX_SCREENSHOT_DIR) {
      await page.keyboard.press("Enter");
      await page.screenshot({ path: join(process.env.QUORVEX_SCREENSHOT_DIR, "viewer.png") });
      await page.keyboard.press("Enter");
    }
    await page.keyboard.press("Tab");
    const got = await download(page, () => page.keyboard.press("Enter"));
    assert.equal(got.name, "Good.LightMap1.webp");
    assert.deepEqual(got.bytes, readFileSync(webp));
    await page.keyboard.press("Escape");
    assert.equal(await page.locator("#viewer").evaluate((d) => d.open), false);
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")),
      "View Good.LightMap1.webp larger", "the focus back on the thumbnail");
  });

  test("no accessibility violation, light and dark, in a wide and a narrow window", async () => {
    for (const [scheme, width] of [["light", 1280], ["dark", 1280], ["light", 360], ["dark", 360]]) {
      await page.emulateMedia({ colorScheme: scheme });
      await page.setViewportSize({ width, height: 900 });
      if (process.env.QUORVEX_SCREENSHOT_DIR) {
        await page.screenshot({ path: join(process.env.QUORVEX_SCREENSHOT_DIR, `${scheme}-${width}.png`), fullPage: true });
      }
      const violations = await page.evaluate(async (axe) => {
        if (!window.axe) (0, eval)(axe);
        const result = await window.axe.run(document);
        return result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
      }, axeSource);
      assert.deepEqual(violations, [], `${scheme}, ${width} px`);
    }
    await page.locator(".thumb").first().click();
    const inView = await page.evaluate(async () => (await window.axe.run(document.getElementById("viewer")))
      .violations.map((v) => v.id));
    assert.deepEqual(inView, [], "the larger view");
    await page.keyboard.press("Escape");
  });

  test("the filter, then Clear", async () => {
    const visible = () => page.$$eval(".map", (all) => all.filter((row) => row.checkVisibility())
      .map((row) => row.querySelector(".map-name").textContent));
    for (const [filter, names] of [["failed", ["Damaged.Map.Gbx"]], ["no-lightmaps", []],
      ["images", ["Good.Map.Gbx", "Newer.Map.Gbx"]],
      ["all", ["Good.Map.Gbx", "Damaged.Map.Gbx", "Newer.Map.Gbx"]]]) {
      await page.check(`input[name=filter][value=${filter}]`);
      assert.deepEqual(await visible(), names, filter);
    }
    await page.click("#clear");
    assert.deepEqual(await visible(), []);
    assert.deepEqual(await summary(page), { status: "Ready: drop maps here, or choose them.", counts: counts([0, 0, 0, 0]),
      skipped: "", refused: "" });
    assert.equal(await page.locator("#tools").isHidden(), true);
    assert.equal(await page.evaluate(() => document.body.dataset.done), "0");
    await dropPaths(page, threeMaps);
    const again = await rows(page, 3);
    assert.deepEqual(again.map((row) => row.state), ["extracted", "failed", "warning"]);
    // Clear forgets the names taken: the same maps get the same names.
    assert.deepEqual(again[0].images.map((image) => image.download), ["Good.LightMap1.webp", "Good.LightMap2.jpg"]);
  });

  test("two tiles a row at 360 pixels", async () => {
    await page.setViewportSize({ width: 360, height: 800 });
    const tops = await page.$$eval(".map:first-child .image", (all) => all.map((li) => Math.round(li.getBoundingClientRect().top)));
    assert.equal(tops.length, 2);
    assert.equal(tops[0], tops[1]);
  });
});

test("an image whose bytes do not decode is a tile, not a broken thumbnail", async () => {
  const path = join(work, "odd", "Odd.Map.Gbx");
  buildMap(path, 2, record("riff.bin", "RIFF but no picture after it"));
  const { context, page, errors } = await openPage(origins.disk);
  await dropPaths(page, [path]);
  const [row] = await rows(page, 1);
  assert.deepEqual([row.state, row.images.map((image) => image.download)], ["extracted", ["Odd.LightMap1.webp"]]);
  await page.waitForSelector(".image .file-tile");
  assert.deepEqual([await page.locator(".image .file-tile").textContent(), await page.locator(".thumb").count()],
    ["WEBP", 0]);
  assert.deepEqual(errors, []);
  await context.close();
});

test("a worker that dies on one of ten maps: ten rows, the other nine extracted, and the run goes on", async () => {
  // The extraction workers as the page sees them, but one that dies (as on
  // running out of memory) on Boom.Map.Gbx: once it has answered the maps
  // handed to it before that one. More maps than the workers hold, so that
  // maps wait for the one that dies.
  const setup = () => {
    const Real = window.Worker;
    window.Worker = class {
      constructor(url) {
        this.real = new Real(url);
        this.waiting = new Set();
        this.real.onmessage = (event) => {
          if (this.dead) return;
          if (event.data.type === "results") for (const { id } of event.data.results) this.waiting.delete(id);
          this.onmessage?.(event);
          if (this.boom && this.waiting.size === 0) this.die();
        };
        this.real.onerror = (event) => this.onerror?.(event);
      }
      die() {
        this.dead = true;
        this.real.terminate();
        setTimeout(() => this.onerror?.(new ErrorEvent("error", { message: "out of memory" })));
      }
      postMessage(message, transfer) {
        if (this.dead) return;
        if (message?.type === "extract" && message.name === "Boom.Map.Gbx") {
          this.boom = true;
          if (this.waiting.size === 0) this.die();
          return;
        }
        if (message?.type === "extract") this.waiting.add(message.id);
        this.real.postMessage(message, transfer);
      }
      terminate() { this.real.terminate(); }
    };
  };
  const { context, page, errors } = await openPage(origins.disk, { setup });
  const boom = join(work, "boom");
  const names = ["A", "B", "C", "D", "Boom", "F", "G", "H", "I", "J"].map((name) => `${name}.Map.Gbx`);
  mkdirSync(boom);
  for (const name of names) copyFileSync(join(three, "Good.Map.Gbx"), join(boom, name));
  await dropPaths(page, names.map((name) => join(boom, name)));
  const shown = await rows(page, names.length);
  assert.deepEqual(shown.map((row) => [row.name, row.state, row.images.length]),
    names.map((name) => (name === "Boom.Map.Gbx" ? [name, "failed", 0] : [name, "extracted", 2])));
  assert.match(shown[4].messages[0][1], /^Failed: The page stopped/);
  // The run goes on with a new worker.
  await dropPaths(page, [join(boom, "C.Map.Gbx")]);
  assert.equal((await rows(page, 11))[10].state, "extracted");
  assert.deepEqual(errors, []);
  await context.close();
});

test("Stop: the maps done keep their rows, the rest are not read, and the next drop is read", async () => {
  // Workers that take their time over each map, so that the run can be
  // stopped on its way.
  const setup = () => {
    const Real = window.Worker;
    window.Worker = class extends Real {
      postMessage(message, transfer) {
        if (message?.type === "extract") setTimeout(() => super.postMessage(message, transfer), 300);
        else super.postMessage(message, transfer);
      }
    };
  };
  const { context, page, errors } = await openPage(origins.disk, { setup });
  const slow = join(work, "slow");
  mkdirSync(slow);
  const names = Array.from({ length: 40 }, (_, i) => `S${String(i).padStart(2, "0")}.Map.Gbx`);
  for (const name of names) copyFileSync(join(three, "Good.Map.Gbx"), join(slow, name));
  await dropPaths(page, names.map((name) => join(slow, name)));
  await page.waitForSelector("#stop:not([hidden])", { timeout: 20000 });
  assert.equal(await page.locator("#clear").isDisabled(), true);
  await page.waitForSelector(".map[data-state=extracted]", { timeout: 20000 });
  await page.click("#stop");
  const shown = await rows(page, names.length);
  const extracted = shown.filter((row) => row.state === "extracted").length;
  assert.ok(extracted > 0 && extracted < names.length, `${extracted} extracted`);
  const firstStopped = shown.findIndex((row) => row.state === "stopped");
  assert.ok(shown.slice(firstStopped).every((row) => row.state === "stopped" || row.state === "extracted"));
  assert.deepEqual(shown[firstStopped].messages, [["neutral", "Not read: Stopped before this map was read.", ""]]);
  const stopped = names.length - extracted;
  assert.deepEqual(await summary(page), { status: `Stopped: ${extracted} of ${names.length} maps done.`,
    counts: counts([extracted, 0, 0, 2 * extracted, 0, stopped]), skipped: "", refused: "" });
  assert.equal(await page.locator("#stop").isHidden(), true);
  assert.equal(await page.locator("#clear").isDisabled(), false);
  await dropPaths(page, [join(three, "Good.Map.Gbx")]);
  assert.equal((await rows(page, names.length + 1)).at(-1).state, "extracted");
  assert.equal((await summary(page)).status, `${extracted + 1} of ${names.length + 1} maps done.`);
  assert.deepEqual(errors, []);
  await context.close();
});

test("a folder through the entries API: every batch of its listing, its paths, and a listing cut short", async () => {
  // Stand-in entries, as Firefox and Safari hand a dropped folder over (the
  // entries API, in batches of 100, paths from "/"); Chromium's DevTools
  // drops cannot be listed that way. 150 maps, and a folder whose listing
  // fails after its first batch.
  const map = readFileSync(join(three, "Good.Map.Gbx")).toString("base64");
  const { context, page, errors } = await openPage(origins.disk);
  await page.evaluate((map) => {
    const bytes = Uint8Array.from(atob(map), (c) => c.charCodeAt(0));
    const fileEntry = (name, folder) => ({ isFile: true, isDirectory: false, name, fullPath: `${folder}/${name}`,
      file: (resolve) => setTimeout(() => resolve(new File([bytes], name))) });
    const folderEntry = (fullPath, children, failAfter = Infinity) => ({
      isFile: false, isDirectory: true, name: fullPath.split("/").pop(), fullPath,
      createReader() {
        let at = 0;
        return { readEntries(resolve, reject) {
          setTimeout(() => {
            if (at >= failAfter) { reject(new DOMException("refused", "EncodingError")); return; }
            const part = children.slice(at, at + 100);
            at += part.length;
            resolve(part);
          });
        } };
      },
    });
    const maps = Array.from({ length: 150 }, (_, i) => fileEntry(`m${String(i).padStart(3, "0")}.Map.Gbx`, "/Big"));
    const part = folderEntry("/Big/Part", Array.from({ length: 120 }, (_, i) => fileEntry(`p${String(i).padStart(3, "0")}.Map.Gbx`,
      "/Big/Part")), 100);
    const top = folderEntry("/Big", [...maps, part, fileEntry("notes.txt", "/Big")]);
    const items = [{ kind: "file", webkitGetAsEntry: () => top, getAsFile: () => null }];
    const event = new Event("drop", { bubbles: true, cancelable: true });
    Object.defineProperty(event, "dataTransfer", { value: { items } });
    document.dispatchEvent(event);
  }, map);
  const shown = await rows(page, 250);
  assert.deepEqual([0, 99, 100, 249].map((i) => shown[i].name),
    ["Big/Part/p000.Map.Gbx", "Big/Part/p099.Map.Gbx", "Big/m000.Map.Gbx", "Big/m149.Map.Gbx"]);
  assert.ok(shown.every((row) => row.state === "extracted"));
  const got = await summary(page);
  assert.equal(got.skipped, skippedText(1));
  assert.equal(got.refused, refusedText(["Big/Part/"]));
  // The skipped file is listed on request.
  await page.click("#skipped summary");
  await page.waitForSelector(".skipped-names li", { timeout: 5000 });
  assert.deepEqual(await page.$$eval(".skipped-names li", (all) => all.map((li) => li.textContent)), ["Big/notes.txt"]);
  // After Clear, a folder with as many files skipped and folders named lists
  // its own, not those of the drop before.
  await page.click("#clear");
  await dropPaths(page, [join(drops, "Flat")]);
  await rows(page, 2);
  const after = await summary(page);
  assert.deepEqual([after.skipped, after.refused], [skippedText(1), refusedText(["Flat/"])]);
  await page.click("#skipped summary");
  await page.waitForSelector(".skipped-names li", { timeout: 5000 });
  assert.deepEqual(await page.$$eval(".skipped-names li", (all) => all.map((li) => li.textContent)), ["Flat/readme.txt"]);
  assert.deepEqual(errors, []);
  await context.close();
});

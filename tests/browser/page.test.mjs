// The page in Debian's Chromium, as a user has it: opened from disk and from
// a web server on 127.0.0.1 that the test starts and stops. Maps are dropped
// on it (three at once: a sound one, a damaged one and one whose chunk
// version is newer than the tool knows) or chosen as a folder; every row's
// messages, every thumbnail, every download and the zip of all are held
// against what the Linux tool writes for the same maps, and no request may
// leave the page.
//
//   node --test tests/browser/page.test.mjs
//
// Environment: QUORVEX_PAGE (the page), QUORVEX_TOOL (the Linux tool),
// QUORVEX_MAKE_MAP (the map builder); CHROMIUM (default: chromium on PATH);
// QUORVEX_SCREENSHOT, a PNG to write of the page with the three maps.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { basename, dirname, join, relative } from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const source = join(here, "../..");
const { chromium } = await import(pathToFileURL(join(source, "web/node_modules/playwright-core/index.mjs")).href);
const { unzipSync } = await import(pathToFileURL(join(source, "web/node_modules/fflate/esm/index.mjs")).href);

const need = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set`);
  return value;
};
const pagePath = need("QUORVEX_PAGE");
const tool = need("QUORVEX_TOOL");
const makeMap = need("QUORVEX_MAKE_MAP");

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  const found = spawnSync("sh", ["-c", "command -v chromium"], { encoding: "utf8" }).stdout.trim();
  if (!found) throw new Error("no chromium on PATH (set CHROMIUM)");
  return found;
}

const work = mkdtempSync(join(tmpdir(), "quorvex-page-test-"));
const images = join(source, "examples/images");

// The maps: built from the format by the map builder, with real images.
function buildMap(path, version, ...records) {
  mkdirSync(dirname(path), { recursive: true });
  execFileSync(makeMap, [path, String(version), ...records]);
}
const notAnImage = join(work, "record.bin");
writeFileSync(notAnImage, "GBX record that is not a picture");
const webp = join(images, "LightMap-b.webp");
const jpeg = join(images, "LightMap-a.jpg");

const three = join(work, "three");
buildMap(join(three, "Good.Map.Gbx"), 5, webp, jpeg);
buildMap(join(three, "Newer.Map.Gbx"), 9, jpeg, webp, notAnImage);
buildMap(join(work, "whole.Map.Gbx"), 5, jpeg, webp);
// Damaged: the data section cut short of what the header declares.
const whole = readFileSync(join(work, "whole.Map.Gbx"));
writeFileSync(join(three, "Damaged.Map.Gbx"), whole.subarray(0, whole.length - 40));
const threeMaps = ["Good.Map.Gbx", "Damaged.Map.Gbx", "Newer.Map.Gbx"].map((name) => join(three, name));

// A folder with maps in it and below it, and a file that is no map.
const folder = join(work, "Maps");
buildMap(join(folder, "A.Map.Gbx"), 3, webp, jpeg);
buildMap(join(folder, "Stadium/B.Map.Gbx"), 2, jpeg);
buildMap(join(folder, "Stadium/Night/C.Map.GBX"), 6, webp, jpeg, webp);
writeFileSync(join(folder, "notes.txt"), "not a map");

// What the Linux tool writes and says for `maps`: per map, its images
// (name -> bytes) and its messages, from copies in a folder of their own.
function nativeRun(maps, base) {
  const copy = mkdtempSync(join(work, "native-"));
  const copies = maps.map((map) => {
    const target = join(copy, relative(base, map));
    mkdirSync(dirname(target), { recursive: true });
    copyFileSync(map, target);
    return target;
  });
  const run = spawnSync(tool, ["--", ...copies], { encoding: "utf8" });
  const result = new Map();
  for (const [i, target] of copies.entries()) {
    const messages = [];
    for (const line of run.stderr.split("\n")) {
      const prefix = `quorvex: ${target}: `;
      // The Linux line marks the warning after which the run goes on.
      if (line.startsWith(prefix)) messages.push(line.slice(prefix.length).replace(/^warning: /, ""));
    }
    const written = {};
    const stem = basename(target).replace(/\.map\.gbx$/i, "");
    for (const entry of readdirSync(dirname(target))) {
      if (entry.startsWith(`${stem}.LightMap`)) written[entry] = readFileSync(join(dirname(target), entry));
    }
    result.set(relative(base, maps[i]), { messages, written });
  }
  return result;
}

const kArgs = ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
  "--disable-component-update", "--disable-sync"];
let browser;
let server;
let serverLog = [];
let origins;

before(async () => {
  browser = await chromium.launch({ executablePath: chromiumPath(), args: kArgs });
  const page = readFileSync(pagePath);
  server = createServer((request, response) => {
    serverLog.push(`${request.method} ${request.url}`);
    if (request.url === `/${basename(pagePath)}`) {
      response.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
      response.end(page);
    } else {
      response.writeHead(404);
      response.end();
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  origins = {
    disk: pathToFileURL(pagePath).href,
    server: `http://127.0.0.1:${server.address().port}/${basename(pagePath)}`,
  };
});

after(async () => {
  await browser?.close();
  await new Promise((resolve) => (server ? server.close(resolve) : resolve()));
  rmSync(work, { recursive: true, force: true });
});

// A fresh page at `url`, ready for maps, that notes every request it makes.
async function openPage(url) {
  const context = await browser.newContext({ acceptDownloads: true });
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

// Drops `paths` on the page at once, as a drag from a file manager does.
async function dropFiles(page, paths) {
  const files = paths.map((path) => ({ name: basename(path), bytes: [...readFileSync(path)] }));
  const transfer = await page.evaluateHandle((files) => {
    const transfer = new DataTransfer();
    for (const { name, bytes } of files) transfer.items.add(new File([new Uint8Array(bytes)], name));
    return transfer;
  }, files);
  await page.dispatchEvent("body", "drop", { dataTransfer: transfer });
}

// Each row as the page shows it: its name, its state, its messages, and per
// image its link's file name, its facts and its thumbnail's decoded width.
async function rows(page, count) {
  await page.waitForSelector(`body[data-done="${count}"]`, { timeout: 30000 });
  // Every picture has been decoded or replaced by a tile.
  await page.waitForFunction(() => [...document.querySelectorAll(".images img")].every((img) => img.complete));
  return page.$$eval(".map", (maps) => maps.map((map) => ({
    name: map.querySelector(".map-name").textContent,
    state: map.dataset.state,
    messages: [...map.querySelectorAll(".message")].map((m) => [m.className, m.textContent]),
    images: [...map.querySelectorAll(".image")].map((image) => ({
      download: image.querySelector("a").getAttribute("download"),
      facts: image.querySelector(".facts").textContent,
      width: image.querySelector("img")?.naturalWidth ?? null,
      tile: image.querySelector(".file-tile")?.textContent ?? null,
    })),
  })));
}

// Clicks every image link and the zip button; the bytes of each download.
async function downloads(page) {
  const got = {};
  for (const link of await page.$$(".image a[download]")) {
    const [download] = await Promise.all([page.waitForEvent("download"), link.click()]);
    got[download.suggestedFilename()] = readFileSync(await download.path());
  }
  const [zip] = await Promise.all([page.waitForEvent("download"), page.click("#download-all")]);
  assert.equal(zip.suggestedFilename(), "Quorvex-lightmaps.zip");
  return { links: got, zip: unzipSync(new Uint8Array(readFileSync(await zip.path()))) };
}

function expectedMessages(messages, extracted) {
  return messages.map((text, i) => {
    const warning = text === "Unsupported lightmap chunk version." && (extracted || i < messages.length - 1);
    return [warning ? "message warning" : "message failure", (warning ? "Warning: " : "Failed: ") + text];
  });
}

// The rows and the files against the Linux tool's run on the same maps.
function checkAgainstTool(shown, got, native, order) {
  assert.deepEqual(shown.map((row) => row.name), order.map((key) => key));
  const zipped = {};
  for (const [key, { messages, written }] of native) {
    const row = shown[order.indexOf(key)];
    const names = Object.keys(written).sort();
    const extracted = names.length > 0 && messages.every((t) => t === "Unsupported lightmap chunk version.");
    const wanted = expectedMessages(messages, extracted);
    if (extracted && messages.length === 0) wanted.push(["message extracted", `${names.length} ${names.length === 1 ? "image" : "images"} extracted.`]);
    assert.deepEqual(row.messages, wanted, key);
    assert.equal(row.state, !extracted ? "failed" : messages.length > 0 ? "warning" : "extracted", key);
    assert.deepEqual(row.images.map((image) => image.download).sort(), names, key);
    for (const [i, image] of row.images.entries()) {
      const bytes = written[image.download];
      const type = image.download.endsWith(".webp") ? "WebP" : image.download.endsWith(".jpg") ? "JPEG" : "Gbx";
      assert.ok(image.facts.startsWith(`${i + 1} · ${type} · ${bytes.length.toLocaleString("en")} bytes`), image.facts);
      if (type === "Gbx") {
        assert.equal(image.tile, "Gbx", `${image.download} is shown as a file`);
      } else {
        assert.equal(image.width, 64, `${image.download} decoded`);
        assert.ok(image.facts.endsWith(" · 64 × 64"), image.facts);
      }
      assert.deepEqual(got.links[image.download], bytes, `${image.download}: the download's bytes`);
      zipped[dirname(key) === "." ? image.download : `${dirname(key)}/${image.download}`] = bytes;
    }
  }
  assert.deepEqual(Object.keys(got.zip).sort(), Object.keys(zipped).sort(), "the zip's entries");
  for (const [name, bytes] of Object.entries(zipped)) {
    assert.deepEqual(Buffer.from(got.zip[name]), bytes, `${name} in the zip`);
  }
}

// Nothing but the page itself, and the blob: URLs it makes of its own
// worker and images, was asked for.
function checkNoRequest(requests, url) {
  assert.deepEqual(requests.filter((request) => request !== url && !request.startsWith("blob:")), []);
  assert.ok(requests.includes(url));
}

for (const where of ["disk", "server"]) {
  describe(`the page from ${where === "disk" ? "disk (file://)" : "a server on 127.0.0.1"}`, () => {
    test("three maps dropped at once: a sound one, a damaged one, a newer version", async () => {
      serverLog = [];
      const url = origins[where];
      const { context, page, requests, errors } = await openPage(url);
      await dropFiles(page, threeMaps);
      const shown = await rows(page, 3);
      if (where === "disk" && process.env.QUORVEX_SCREENSHOT) {
        await page.setViewportSize({ width: 1000, height: 800 });
        await page.screenshot({ path: process.env.QUORVEX_SCREENSHOT, fullPage: true });
      }
      const got = await downloads(page);
      const native = nativeRun(threeMaps, three);
      checkAgainstTool(shown, got, native, threeMaps.map((path) => basename(path)));
      assert.equal(await page.locator("#status").textContent(), "3 of 3 maps done.");
      checkNoRequest(requests, url);
      if (where === "server") assert.deepEqual(serverLog, [`GET /${basename(pagePath)}`]);
      assert.deepEqual(errors, []);
      await context.close();
    });

    test("a folder of maps chosen", async () => {
      serverLog = [];
      const url = origins[where];
      const { context, page, requests, errors } = await openPage(url);
      await page.setInputFiles("#folder-input", folder);
      const shown = await rows(page, 3);
      const maps = ["A.Map.Gbx", "Stadium/B.Map.Gbx", "Stadium/Night/C.Map.GBX"].map((name) => join(folder, name));
      const got = await downloads(page);
      // The page names each map with its folder inside the chosen one.
      const native = nativeRun(maps, work);
      checkAgainstTool(shown, got, native, maps.map((path) => relative(work, path)));
      checkNoRequest(requests, url);
      if (where === "server") assert.deepEqual(serverLog, [`GET /${basename(pagePath)}`]);
      assert.deepEqual(errors, []);
      await context.close();
    });
  });
}

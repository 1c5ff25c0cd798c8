// The page in Debian's Firefox ESR and in WebKitGTK, opened from disk and
// from a web server on 127.0.0.1 that the test starts and stops, with maps
// chosen through its file input as a user chooses them. Firefox is driven by
// puppeteer-core over WebDriver BiDi, WebKitGTK's MiniBrowser by
// WebKitWebDriver (tests/browser/webdriver.mjs) on an X server of the test's
// own. Each row's state, messages, image names and image bytes are held
// against what the Linux tool writes and says for the same maps.
//
//   QUORVEX_ENGINES=firefox node --test tests/browser/engines.test.mjs
//
// Environment: QUORVEX_PAGE (the page), QUORVEX_TOOL (the Linux tool),
// QUORVEX_MAKE_MAP (the map builder); QUORVEX_ENGINES, the engines to run,
// comma-separated (default: firefox,webkit); FIREFOX (default:
// /usr/bin/firefox-esr), MINIBROWSER (default: Debian's, see webdriver.mjs).
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, rmSync, truncateSync, writeFileSync } from "node:fs";
import { basename, dirname, join } from "node:path";
import { after, before, describe, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { fileURLToPath, pathToFileURL } from "node:url";
import { jpeg, mapBuilder, nativeRun as nativeRunOf, need, servePage, webp, workFolder } from "./fixtures.mjs";
import { Session, miniBrowserPath, startWebKitDriver, startXvfb } from "./webdriver.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const modules = join(here, "../../web/node_modules");

const tool = need("QUORVEX_TOOL");
const makeMap = need("QUORVEX_MAKE_MAP");
const engines = (process.env.QUORVEX_ENGINES ?? "firefox,webkit").split(",").filter(Boolean);

// How long the page has for each thing it is waited for: to be ready, and
// to show every row of a choice.
const kReadyMs = 20000;
const kRowsMs = 20000;

const { work, pagePath } = workFolder("quorvex-engines-test-");

const { buildMap, record } = mapBuilder(work, makeMap);
// The tool's messages' texts, without their kinds.
const nativeRun = (paths, base) => new Map([...nativeRunOf(tool, work, paths, base)]
  .map(([key, { messages, written }]) => [key, { messages: messages.map(([, text]) => text), written }]));

// The maps chosen together, each with the state its row ends in.
const maps = join(work, "maps");
const kMaps = [
  { name: "Good.Map.Gbx", state: "extracted", build: (path) => buildMap(path, 5, webp, jpeg) },
  // A chunk version above 8: a warning, and all three records written.
  { name: "Newer.Map.Gbx", state: "warning",
    build: (path) => buildMap(path, 9, jpeg, webp, record("record.bin", "GBX record that is not a picture")) },
  // A whole map cut 40 bytes short of what its header declares.
  { name: "Damaged.Map.Gbx", state: "failed", build: (path) => {
    buildMap(join(work, "whole.Map.Gbx"), 5, jpeg, webp);
    const whole = readFileSync(join(work, "whole.Map.Gbx"));
    writeFileSync(path, whole.subarray(0, whole.length - 40));
  } },
  // A lightmap chunk whose one record is empty: no image in it.
  { name: "Unlit.Map.Gbx", state: "no-lightmaps", build: (path) => buildMap(path, 2, record("empty.bin", "")) },
];
for (const map of kMaps) map.build(join(maps, map.name));
const mapPaths = kMaps.map((map) => join(maps, map.name));

// 5 GiB of zeros, a sparse file: no map, told so from its first bytes.
const huge = join(work, "huge", "Huge.Map.Gbx");
mkdirSync(dirname(huge));
writeFileSync(huge, "");
truncateSync(huge, 5 * 2 ** 30);

// A folder with maps in it and below, and a file that is no map.
const folder = join(work, "folder", "Maps");
buildMap(join(folder, "A.Map.Gbx"), 3, webp, jpeg);
buildMap(join(folder, "Night/B.Map.Gbx"), 2, jpeg);
writeFileSync(join(folder, "notes.txt"), "not a map");
const folderMaps = [join(folder, "A.Map.Gbx"), join(folder, "Night/B.Map.Gbx")];


// In the page: waits for it to be ready for maps, and notes every error it
// does not handle from then on.
async function readyInPage(ms) {
  const deadline = performance.now() + ms;
  while (document.body?.dataset.ready !== "true") {
    if (performance.now() > deadline) return false;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  window.quorvexTestErrors = [];
  window.addEventListener("error", (event) => window.quorvexTestErrors.push(String(event.message)));
  window.addEventListener("unhandledrejection", (event) => window.quorvexTestErrors.push(String(event.reason)));
  return true;
}

// In the page: once `count` rows are shown and none is waiting any more (or
// `ms` have passed), each row's
// name, state, messages (class and text, without the label before the text
// and the sentence under it) and images: each link's download name, whether
// its URL (made on focus) is that of the image's Blob, and the Blob's bytes
// in base64. The page allows no connection, so the bytes are read from the
// Blob itself rather than fetched from its URL.
async function rowsInPage(count, ms) {
  const deadline = performance.now() + ms;
  const done = () => Number(document.body.dataset.done) >= count &&
    !document.querySelector('li.map[data-state="waiting"]');
  while (!done() && performance.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 50));
  const all = [...document.querySelectorAll("li.map")];
  if (!done()) {
    return { timedOut: true, done: document.body.dataset.done, states: all.map((row) => row.dataset.state) };
  }
  const base64 = (bytes) => {
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(text);
  };
  const rows = [];
  for (const row of all) {
    const links = [...row.querySelectorAll("a.file-name")];
    const images = [];
    for (const [i, image] of (row.quorvexMap.images ?? []).entries()) {
      links[i].focus();
      images.push({
        download: links[i].getAttribute("download"),
        urlIsBlob: links[i].href.startsWith("blob:") && links[i].href === image.url,
        bytes: base64(new Uint8Array(await image.blob.arrayBuffer())),
      });
      links[i].blur();
    }
    rows.push({
      name: row.querySelector(".map-name").textContent,
      state: row.dataset.state,
      messages: [...row.querySelectorAll(".message")].map((message) => {
        const text = message.cloneNode(true);
        for (const part of text.querySelectorAll(".label, .explain")) part.remove();
        return [message.classList[1], text.textContent];
      }),
      images,
      links: links.length,
    });
  }
  return { rows, errors: window.quorvexTestErrors };
}

// A promise that rejects after `ms` with what was waited for.
function bounded(promise, ms, what) {
  let timer;
  const late = new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: no answer within ${ms / 1000} s`)), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

// Runs every step, in order, whichever fail; then fails with the first
// failure, if any.
async function allOf(steps) {
  const failures = [];
  for (const step of steps) await step().catch((error) => failures.push(error));
  if (failures.length > 0) throw failures[0];
}

// Firefox closed through its driver; if that takes too long, its process
// group (puppeteer starts it as the leader of one) is killed.
async function stopFirefox(browser) {
  const child = browser.process();
  try {
    await bounded(browser.close(), 20000, "Firefox's close");
  } finally {
    if (child?.exitCode === null && child.signalCode === null) {
      try { process.kill(-child.pid, "SIGKILL"); } catch { /* gone meanwhile */ }
    }
  }
}

// Homes of the test's own for a browser, so that its caches and settings
// go with the test's folder.
function homes(name) {
  const home = join(work, `home-${name}`);
  const env = { HOME: home, XDG_CACHE_HOME: join(home, "cache"), XDG_CONFIG_HOME: join(home, "config"),
    XDG_DATA_HOME: join(home, "data") };
  for (const path of Object.values(env)) mkdirSync(path, { recursive: true });
  return env;
}

// Each engine as the cases use it: open(url), choose(selector, paths) (the
// files at the paths given to that file input), run(fn, args, ms) (an async
// function in the page, bounded), stop(). `folder` is why a folder cannot be
// handed to the folder input there, if it cannot.
const kEngines = {
  firefox: {
    folder: "Firefox's WebDriver BiDi input.setFiles refuses a folder (unsupported operation: it is a directory)",
    async start() {
      const { default: puppeteer } = await import(
        pathToFileURL(join(modules, "puppeteer-core/lib/esm/puppeteer/puppeteer-core.js")).href);
      const profile = join(work, "firefox-profile");
      mkdirSync(profile);
      const browser = await puppeteer.launch({
        browser: "firefox", protocol: "webDriverBiDi", headless: true,
        executablePath: process.env.FIREFOX ?? "/usr/bin/firefox-esr", userDataDir: profile,
        env: { ...process.env, ...homes("firefox") }, timeout: 30000, protocolTimeout: 60000,
      });
      try {
        const [page] = await browser.pages();
        return {
          open: (url) => page.goto(url, { timeout: kReadyMs }),
          choose: async (selector, paths) => (await page.$(selector)).uploadFile(...paths),
          run: (fn, args, ms) => bounded(page.evaluate(fn, ...args), ms + 5000, fn.name),
          stop: () => stopFirefox(browser),
        };
      } catch (error) {
        await stopFirefox(browser);
        throw error;
      }
    },
  },
  webkit: {
    folder: "WebKitWebDriver hands a folder input the folder itself, as one file, not the files in it",
    async start() {
      const binary = miniBrowserPath();
      const stops = [];  // what start made, each step to end it, last first
      const stop = () => allOf(stops.splice(0).reverse());
      try {
        const xvfb = await startXvfb();
        stops.push(xvfb.stop);
        const driver = await startWebKitDriver({ env: { ...process.env, ...homes("webkit"), DISPLAY: xvfb.display } });
        stops.push(driver.stop);
        // MiniBrowser matches no session's capabilities unless it is started
        // in automation mode, which the driver leaves to the arguments.
        const session = await Session.create(driver, {
          browserName: "MiniBrowser", "webkitgtk:browserOptions": { binary, args: ["--automation"] },
        });
        stops.push(() => session.delete());
        return {
          open: (url) => session.navigate(url, kReadyMs),
          choose: async (selector, paths) => session.sendKeys(await session.find(selector), paths.join("\n")),
          run: (fn, args, ms) => session.run(fn.toString(), args, ms + 5000),
          stop,
        };
      } catch (error) {
        await stop();
        throw error;
      }
    },
  },
};

let server;
const serverLog = [];
const kOrigins = ["file://", "http://127.0.0.1"];
const origins = {};  // origin -> the page's URL there

before(async () => {
  let url;
  ({ server, url } = await servePage(pagePath, serverLog));
  origins["file://"] = pathToFileURL(pagePath).href;
  origins["http://127.0.0.1"] = url;
});

after(() => new Promise((resolve) => (server ? server.close(resolve) : resolve())));

// A row against the tool's run on its map: the state, the messages' texts
// (the tool's, then the page's count of images when there is nothing else
// to say), the image names and each image's bytes.
function checkRow(row, native, state) {
  const { messages, written } = native;
  const names = Object.keys(written).sort();
  assert.deepEqual(row.messages.map(([, text]) => text), [
    ...messages,
    ...(state === "extracted" ? [`${names.length} image${names.length === 1 ? "" : "s"} extracted.`] : []),
  ], `${row.name}: the messages, as the tool gives them`);
  assert.equal(row.state, state, `${row.name}: the row's state`);
  assert.deepEqual(row.images.map((image) => image.download).sort(), names, `${row.name}: the image names`);
  assert.equal(row.links, names.length, `${row.name}: a link for each image`);
  for (const image of row.images) {
    assert.ok(image.urlIsBlob, `${image.download}: the link's URL is its Blob's`);
    assert.ok(Buffer.from(image.bytes, "base64").equals(written[image.download]),
      `${image.download}: the bytes the tool writes`);
  }
}

for (const name of engines) {
  const engine = kEngines[name];
  if (!engine) throw new Error(`QUORVEX_ENGINES: no engine "${name}" (firefox, webkit)`);
  describe(name, () => {
    let browser;
    before(async () => {
      browser = await bounded(engine.start(), 60000, `${name}'s start`);
    });
    after(() => browser?.stop());

    // The page at `where`, ready for maps.
    async function open(where) {
      serverLog.length = 0;
      await browser.open(origins[where]);
      assert.ok(await browser.run(readyInPage, [kReadyMs], kReadyMs),
        `the page from ${where} ready for maps (body[data-ready]) within ${kReadyMs / 1000} s`);
    }
    // The rows once `count` are shown, and the page's errors.
    async function rows(count) {
      const got = await browser.run(rowsInPage, [count, kRowsMs], kRowsMs);
      assert.ok(!got.timedOut, `${count} rows shown (body[data-done]), none waiting, within ${kRowsMs / 1000} s; ` +
        `data-done was ${got.done}, the rows' states ${JSON.stringify(got.states)}`);
      return got;
    }
    // No request but the page's own reached the server.
    const checkServer = (where) => {
      if (where === "http://127.0.0.1") assert.deepEqual(serverLog, [`GET /${basename(pagePath)}`]);
    };

    for (const where of kOrigins) {
      test(`${name}, from ${where}: four maps chosen at once, each row as the Linux tool has it`,
        { timeout: 90000 }, async (t) => {
          await open(where);
          await browser.choose("#file-input", mapPaths);
          const { rows: shown, errors } = await rows(kMaps.length);
          const native = nativeRun(mapPaths, maps);
          assert.deepEqual(shown.map((row) => row.name), kMaps.map((map) => map.name), "the rows, in the order chosen");
          for (const [i, map] of kMaps.entries()) {
            await t.test(`${map.name}: ${map.state}`, () => checkRow(shown[i], native.get(map.name), map.state));
          }
          assert.deepEqual(errors, [], "errors in the page");
          checkServer(where);
        });

      test(`${name}, from ${where}: a 5 GiB file of zeros chosen is no map, told within ${kRowsMs / 1000} s`,
        { timeout: 90000 }, async () => {
          await open(where);
          await browser.choose("#file-input", [huge]);
          const { rows: [row], errors } = await rows(1);
          const native = nativeRun([huge], dirname(huge)).get(basename(huge));
          assert.deepEqual(native.messages, ["Invalid or unsupported file format."]);
          assert.deepEqual([row.name, row.messages.map(([, text]) => text), row.images],
            [basename(huge), native.messages, []]);
          assert.deepEqual(errors, [], "errors in the page");
          checkServer(where);
        });

      test(`${name}, from ${where}: a folder chosen, its maps named by their folders in it`,
        { timeout: 90000, skip: engine.folder }, async () => {
          await open(where);
          await browser.choose("#folder-input", [folder]);
          const { rows: shown, errors } = await rows(folderMaps.length);
          const native = nativeRun(folderMaps, dirname(folder));
          assert.deepEqual(shown.map((row) => row.name), [...native.keys()]);
          for (const row of shown) checkRow(row, native.get(row.name), "extracted");
          assert.deepEqual(errors, [], "errors in the page");
          checkServer(where);
        });
    }
  });
}

// Nothing of a run is left behind: the browsers' profiles and homes are in
// `work`, which goes with the test; a browser that is slow to let go of its
// files gets a moment.
after(async () => {
  for (let i = 0; i < 10; i++) {
    try {
      rmSync(work, { recursive: true, force: true });
      return;
    } catch {
      await sleep(200);
    }
  }
});

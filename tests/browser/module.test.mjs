// The JavaScript interface over the module (web/quorvex.mjs) in node: what one
// call hands back, and that each map's buffers are given back before the
// next, so that a long run of maps needs the memory of its largest map only;
// and the page's extraction worker (web/page/worker.js) over it, with a
// module that throws.
//
// Environment: QUORVEX_WASM_BUILD (build-wasm), QUORVEX_MAKE_MAP (the map
// builder).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, test } from "node:test";
import { pathToFileURL } from "node:url";

const build = process.env.QUORVEX_WASM_BUILD;
const makeMap = process.env.QUORVEX_MAKE_MAP;
assert.ok(build && makeMap, "QUORVEX_WASM_BUILD and QUORVEX_MAKE_MAP must be set");
const { createQuorvex } = await import(pathToFileURL(join(build, "quorvex.mjs")).href);
const { handedModule, serveMaps } = await import(new URL("../../web/page/worker.js", import.meta.url).href);
const { uniqueNames } = await import(new URL("../../web/page/names.js", import.meta.url).href);
const wasm = readFileSync(join(build, "quorvex-core.wasm"));

const work = mkdtempSync(join(tmpdir(), "quorvex-module-test-"));
after(() => rmSync(work, { recursive: true, force: true }));

// A map built by the map builder from image records given as bytes.
function mapOf(version, ...records) {
  const paths = records.map((bytes, i) => {
    const path = join(work, `record${i}`);
    writeFileSync(path, bytes);
    return path;
  });
  const map = join(work, "made.Map.Gbx");
  execFileSync(makeMap, [map, String(version), ...paths]);
  return readFileSync(map);
}

// A WebP-like record of `size` bytes that does not compress.
function bigWebp(size) {
  const bytes = Buffer.alloc(size);
  let state = 12345;
  for (let i = 0; i < size; i++) {
    state = (state * 1103515245 + 12345) >>> 0;
    bytes[i] = state >>> 24;
  }
  bytes.write("RIFF", 0);
  return bytes;
}

// The map with its declared body size (the header field after the user data)
// set to `size`.
function declaring(map, size) {
  const copy = Buffer.from(map);
  const userData = copy.readUInt32LE(13);
  copy.writeUInt32LE(size, 17 + userData + 8);
  return copy;
}

const jpeg = Buffer.from([0xff, 0xd8, 0xff, 0xe0, 1, 0xff, 0xd9]);
const gbx = Buffer.from("GBX-record");

const failure = (id, text) => ({ id, text, kind: "failure" });

test("one map: its images with the tool's names, numbers, types and bytes, and its messages", async () => {
  const quorvex = await createQuorvex(wasm);
  // An empty record takes no number: the Gbx record after it is number 3.
  const empty = Buffer.alloc(0);
  const map = mapOf(9, jpeg, bigWebp(100), empty, gbx, empty, empty);
  const result = quorvex.extract("Night Drive.Map.Gbx", map);
  assert.equal(result.extracted, true);
  assert.deepEqual(result.messages,
    [{ id: "UnsupportedVersion", text: "Unsupported lightmap chunk version.", kind: "warning" }]);
  assert.deepEqual(result.images.map(({ name, number, extension, type }) => [name, number, extension, type]), [
    ["Night Drive.LightMap1.jpg", 1, "jpg", "image/jpeg"],
    ["Night Drive.LightMap2.webp", 2, "webp", "image/webp"],
    ["Night Drive.LightMap3.Gbx", 3, "Gbx", "application/octet-stream"],
  ]);
  assert.deepEqual(Buffer.from(result.images[0].bytes), jpeg);
  assert.deepEqual(Buffer.from(result.images[1].bytes), bigWebp(100));
  assert.deepEqual(Buffer.from(result.images[2].bytes), gbx);
  // The bytes are the caller's own: the next call does not touch them.
  quorvex.extract("Other.Map.Gbx", mapOf(2, gbx));
  assert.deepEqual(Buffer.from(result.images[0].bytes), jpeg);
});

test("the message table comes from the module: every text under its id", async () => {
  const { messageTexts } = await createQuorvex(wasm);
  const header = readFileSync(new URL("../../app/messages.h", import.meta.url), "utf8");
  const table = Object.fromEntries(
    [...header.matchAll(/constexpr char16_t k(\w+)\[\] = u"([^"]*)";/g)].map(([, id, text]) => [id, text]));
  assert.equal(Object.keys(table).length, 13);
  assert.deepEqual(messageTexts, table);
});

test("the cut, the messages of a failed map, and nothing kept from the one before", async () => {
  const quorvex = await createQuorvex(wasm);
  const cases = [
    ["Track.MAP.GBX", mapOf(2, jpeg), true, [], ["Track.LightMap1.jpg"]],
    ["A.Gbx.Map.Gbx", mapOf(2, jpeg), true, [], ["A.Gbx.LightMap1.jpg"]],
    ["Trąck 東京 🏁.Gbx", mapOf(2, jpeg), true, [], ["Trąck 東京 🏁.LightMap1.jpg"]],
    ["Track.bin", mapOf(2, jpeg), true, [], ["Track.bin.LightMap1.jpg"]],
    ["Empty.Map.Gbx", new Uint8Array(0), false,
      [failure("InvalidFormat", "Invalid or unsupported file format.")], []],
    ["Empty records.Map.Gbx", mapOf(2, Buffer.alloc(0)), false,
      [failure("NoLightMaps", "No lightmaps found.")], []],
    // The version warning, and then the failure that ended the run: each its own kind.
    ["Warned.Map.Gbx", mapOf(9, ...Array(3).fill(Buffer.alloc(0))), false, [
      { id: "UnsupportedVersion", text: "Unsupported lightmap chunk version.", kind: "warning" },
      failure("NoLightMaps", "No lightmaps found.")], []],
  ];
  for (const [name, map, extracted, messages, images] of cases) {
    const result = quorvex.extract(name, map);
    assert.equal(result.extracted, extracted, name);
    assert.deepEqual(result.messages, messages, name);
    assert.deepEqual(result.images.map((image) => image.name), images, name);
  }
});

test("a body beyond the module's memory is out of memory, and the next map goes on", async () => {
  const quorvex = await createQuorvex(wasm);
  const sound = mapOf(2, jpeg);
  for (const size of [0x80000000, 0xf0000000, 0xffffffff]) {
    const result = quorvex.extract("Huge.Map.Gbx", declaring(sound, size));
    assert.deepEqual(result,
      { extracted: false, images: [], messages: [failure("OutOfMemory", "Out of memory.")], missing: null }, `${size}`);
    assert.equal(quorvex.extract("Track.Map.Gbx", sound).extracted, true);
  }
});

test("a map handed in part: the run reads only what it needs and says what is missing", async () => {
  const quorvex = await createQuorvex(wasm);
  const map = mapOf(6, jpeg, bigWebp(5000), gbx);
  const whole = quorvex.extract("T.Map.Gbx", map);
  const bytesOf = (result) => result.images.map((image) => Buffer.from(image.bytes));
  const userData = map.readUInt32LE(13);
  const sectionAt = 17 + userData + 16;  // the data section, after its two sizes
  const padded = 5 * 2 ** 30;
  const cases = [  // (what, bytes handed in, the file's size, the range missing)
    // The fields up to the user data's length; the next read is the body's size.
    ["the header's start", map.subarray(0, 17), map.length, { start: sectionAt - 8, end: sectionAt - 4 }],
    ["a field cut in two", map.subarray(0, 11), map.length, { start: 11, end: 13 }],
    ["up to the data section", map.subarray(0, sectionAt), map.length, { start: sectionAt, end: map.length }],
    ["all but one byte", map.subarray(0, map.length - 1), map.length, { start: map.length - 1, end: map.length }],
    ["a map padded to 5 GB", map, padded, null],
  ];
  for (const [what, bytes, size, missing] of cases) {
    const result = quorvex.extract("T.Map.Gbx", bytes, size);
    assert.deepEqual(result.missing, missing, what);
    if (!missing) {
      assert.deepEqual(bytesOf(result), bytesOf(whole), what);
      continue;
    }
    // With the missing bytes as a piece of their own, as far as that gets.
    const pieces = [{ start: 0, bytes }, { start: missing.start, bytes: map.subarray(missing.start, missing.end) }];
    const again = quorvex.extract("T.Map.Gbx", pieces, size);
    if (!again.missing) assert.deepEqual(bytesOf(again), bytesOf(whole), what);
  }
  // 5 GB of zeros: the first bytes are enough to tell it is no map.
  const zeros = quorvex.extract("Huge.Map.Gbx", new Uint8Array(4096), padded);
  assert.deepEqual([zeros.missing, zeros.messages], [null, [failure("InvalidFormat", "Invalid or unsupported file format.")]]);
});

test("100 maps need the memory of the largest alone", async () => {
  const quorvex = await createQuorvex(wasm);
  const large = mapOf(2, bigWebp(6 << 20));
  const small = mapOf(2, jpeg);
  assert.equal(quorvex.extract("Large.Map.Gbx", large).extracted, true);
  const afterLargest = quorvex.memoryBytes();
  for (let i = 0; i < 100; i++) {
    const result = quorvex.extract(`Map ${i}.Map.Gbx`, i % 2 === 0 ? large : small);
    assert.equal(result.extracted, true);
  }
  assert.equal(quorvex.memoryBytes(), afterLargest);
  assert.ok(afterLargest < 64 << 20, `${afterLargest} bytes for a map of 6 MiB`);
});

test("the module compiled once: each instance made from it reads maps as one from the wasm's bytes", async () => {
  const compiled = await WebAssembly.compile(wasm);
  const [first, second, fromBytes] = await Promise.all([createQuorvex(compiled), createQuorvex(compiled),
    createQuorvex(wasm)]);
  const shown = (result) => ({ ...result, images: result.images.map((i) => ({ ...i, bytes: Buffer.from(i.bytes) })) });
  const map = mapOf(9, jpeg, bigWebp(300), gbx);
  const expected = shown(fromBytes.extract("Track.Map.Gbx", map));
  assert.equal(expected.images.length, 3);
  // Each instance has a memory of its own: one's map does not reach the other.
  const large = mapOf(2, bigWebp(8 << 20));
  assert.equal(first.extract("Large.Map.Gbx", large).extracted, true);
  assert.deepEqual(shown(second.extract("Track.Map.Gbx", map)), expected);
  assert.deepEqual(shown(first.extract("Track.Map.Gbx", map)), expected);
  assert.ok(second.memoryBytes() < first.memoryBytes());
  assert.deepEqual(first.messageTexts, fromBytes.messageTexts);
  await assert.rejects(createQuorvex(await WebAssembly.compile(new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0]))));
});

test("the worker: maps handed before its module wait for it, and each result says how long its pass took", async () => {
  const scope = new EventTarget();
  const posted = [];
  let arrived;
  const both = new Promise((resolve) => (arrived = resolve));
  scope.postMessage = (message) => {
    posted.push(message);
    if (resultsOf(posted).length === 2) arrived();
  };
  const module = handedModule(scope);
  serveMaps(scope, () => module.then(createQuorvex));
  const bytes = mapOf(2, jpeg);
  // A map's File, and a small map's bytes as the page hands them over.
  scope.onmessage({ data: { type: "extract", id: 0, name: "A.Map.Gbx", file: new Blob([bytes]) } });
  const copy = new Uint8Array(bytes).buffer;
  scope.onmessage({ data: { type: "extract", id: 1, name: "B.Map.Gbx", size: copy.byteLength, bytes: copy } });
  await new Promise((resolve) => setTimeout(resolve, 50));
  assert.deepEqual(posted, []);
  scope.dispatchEvent(new MessageEvent("message", { data: { type: "wasm", module: await WebAssembly.compile(wasm) } }));
  await both;
  assert.equal(posted[0].type, "ready");
  const results = resultsOf(posted);
  assert.deepEqual(results.map((m) => m.images.map((image) => image.name)), [["A.LightMap1.jpg"], ["B.LightMap1.jpg"]]);
  assert.ok(results.every((m) => m.milliseconds >= 0 && m.memory > 0));
});

// The results in the worker's messages, in order, each image with its Blob:
// its range of the Blob its batch came in.
function resultsOf(posted) {
  return posted.filter((m) => m.type === "results").flatMap(({ blob, results }) => results.map((result) => ({
    ...result,
    images: result.images?.map((image) => ({
      ...image, blob: blob.slice(image.start, image.start + image.size, image.type),
    })),
  })));
}

// A map's file as a worker gets it: its reads give the bytes, or fail as
// when the browser refuses the worker the file (`refused`: the page can
// still read it), the file is gone, or no buffer of its size can be had
// (`tooLarge`).
function fileOf(bytes, { refused = false, gone = false, tooLarge = false } = {}) {
  const read = (part) => (tooLarge ? Promise.reject(new RangeError("Array buffer allocation failed"))
    : refused || gone ? Promise.reject(new DOMException("refused", "NotReadableError"))
      : Promise.resolve(new Uint8Array(part).buffer));
  return { size: bytes.length, arrayBuffer: () => read(bytes),
    slice: (start, end) => ({ arrayBuffer: () => read(bytes.subarray(start, end)) }) };
}

// A map's handle as a worker gets it: its File, or none where the file is
// `gone`.
function handleOf(bytes, how) {
  return { getFile: () => (how.gone ? Promise.reject(new DOMException("gone", "NotFoundError"))
    : Promise.resolve(fileOf(bytes, how))) };
}

// The worker over a scope of its own, answering its reads as the page does
// (from the bytes, or with the page's error where the file is `gone`): what
// it posts, in order, once every result is in.
async function serve(start, maps) {
  const posted = [];
  let finished;
  const allIn = new Promise((resolve) => (finished = resolve));
  const scope = {
    postMessage(message) {
      posted.push(message);
      if (message.type === "read") {
        const { bytes, gone } = maps[message.id];
        const answer = gone ? { error: "CannotOpenSource" }
          : { start: message.start, bytes: new Uint8Array(bytes.subarray(message.start, message.end)).buffer,
            size: bytes.length };
        setTimeout(() => scope.onmessage({ data: { type: "bytes", id: message.id, ...answer } }));
      }
      if (resultsOf(posted).length === maps.length) finished();
    },
  };
  serveMaps(scope, start);
  maps.forEach(({ name, bytes, byHandle, ...how }, id) => {
    const given = byHandle ? { handle: handleOf(bytes, how) } : { file: fileOf(bytes, how) };
    scope.onmessage({ data: { type: "extract", id, name, ...given } });
  });
  await allIn;
  return posted;
}

test("the worker: a map the module throws on, or a file that cannot be read, fails alone; what the worker is refused the page reads", async () => {
  let started = 0;
  const start = async () => {
    started++;
    const quorvex = await createQuorvex(wasm);
    const extract = quorvex.extract;
    quorvex.extract = (name, ...rest) => {
      if (name.startsWith("Throws")) throw new RangeError("Maximum call stack size exceeded");
      return extract(name, ...rest);
    };
    return quorvex;
  };
  const map = mapOf(6, jpeg, bigWebp(50), gbx);
  const large = mapOf(2, bigWebp(12 << 20));
  assert.ok(large.length > 4 << 20);
  const posted = await serve(start, [
    { name: "A.Map.Gbx", bytes: map },
    { name: "Throws.Map.Gbx", bytes: map },
    // Larger than a first read: the rest is read as the run asks for it.
    { name: "Large.Map.Gbx", bytes: large },
    // Neither the worker nor the page can read it.
    { name: "Gone.Map.Gbx", bytes: map, gone: true },
    // Out of memory, not a file to drop again.
    { name: "Too large.Map.Gbx", bytes: map, tooLarge: true },
    // By its handle: the worker gets its File; where it cannot, the page
    // reads the first read's length, whatever the file's.
    { name: "Handle.Map.Gbx", bytes: map, byHandle: true },
    { name: "Handle gone.Map.Gbx", bytes: map, byHandle: true, gone: true },
    // The worker is refused the file, the page reads it (and from then on
    // every map of this worker).
    { name: "B.Map.Gbx", bytes: map, refused: true },
    { name: "Large too.Map.Gbx", bytes: large, refused: true },
  ]);
  assert.equal(posted[0].type, "ready");
  assert.equal(posted[0].messageTexts.CannotOpenSource, "Could not open source file.");
  const first = 4 << 20;
  assert.deepEqual(posted.filter((m) => m.type === "read").map(({ id, start, end }) => [id, start, end]),
    [[3, 0, map.length], [6, 0, first], [7, 0, map.length], [8, 0, first], [8, first, large.length]]);
  const results = resultsOf(posted);
  for (const result of [results[2], results[8]]) {
    assert.equal(result.extracted, true, result.id);
    assert.deepEqual(Buffer.from(await result.images[0].blob.arrayBuffer()), bigWebp(12 << 20));
  }
  assert.deepEqual(results.map((r) => r.id), [0, 1, 2, 3, 4, 5, 6, 7, 8]);
  // The results come a few maps at a time; a map over 512 KiB on its own,
  // after those before it.
  assert.deepEqual(posted.filter((m) => m.type === "results").map((m) => m.results.map((r) => r.id)),
    [[0, 1], [2], [3, 4, 5, 6, 7], [8]]);
  assert.deepEqual(results[1].error, { id: null, text: "Maximum call stack size exceeded" });
  for (const gone of [results[3], results[6]]) {
    assert.deepEqual(gone.error, { id: "CannotOpenSource", text: "Could not open source file." });
  }
  assert.deepEqual(results[4].error, { id: "OutOfMemory", text: "Out of memory." });
  for (const [result, stem] of [[results[0], "A"], [results[5], "Handle"], [results[7], "B"]]) {
    assert.equal(result.extracted, true);
    assert.deepEqual(result.images.map(({ name, number, extension, type, size }) =>
      [name, number, extension, type, size]), [
      [`${stem}.LightMap1.jpg`, 1, "jpg", "image/jpeg", jpeg.length],
      [`${stem}.LightMap2.webp`, 2, "webp", "image/webp", 50],
      [`${stem}.LightMap3.Gbx`, 3, "Gbx", "application/octet-stream", gbx.length],
    ]);
    assert.deepEqual(Buffer.from(await result.images[1].blob.arrayBuffer()), bigWebp(50));
    assert.equal(result.images[1].blob.type, "image/webp");
  }
  // The module that threw is not used again.
  assert.equal(started, 2);
});

test("the page's names: a second map of a name in any letter case, and a zip path that is a folder too", () => {
  const image = (name, number, extension) => ({ name, number, extension });
  const names = uniqueNames();
  const cases = [  // (folder, the images' names, zip paths, download names, stem)
    ["", ["Track.LightMap1.webp"], ["Track.LightMap1.webp"], ["Track.LightMap1.webp"], "Track"],
    ["", ["TRACK.LightMap1.webp"], ["TRACK (2)/TRACK.LightMap1.webp"], ["TRACK (2).LightMap1.webp"], "TRACK (2)"],
    ["b/", ["track.LightMap1.webp"], ["b/track.LightMap1.webp"], ["track (3).LightMap1.webp"], "track (3)"],
    // A folder named like an image before it: its maps' images go beside.
    ["Track.LightMap1.webp/", ["In.LightMap1.jpg"], ["Track.LightMap1.webp (2)/In.LightMap1.jpg"],
      ["In.LightMap1.jpg"], "In"],
    ["Track.LightMap1.webp/deep/", ["Deep.LightMap1.jpg"], ["Track.LightMap1.webp (2)/deep/Deep.LightMap1.jpg"],
      ["Deep.LightMap1.jpg"], "Deep"],
    // An image named like a folder that holds images already.
    ["", ["b.LightMap1.jpg"], ["b.LightMap1.jpg"], ["b.LightMap1.jpg"], "b"],
    ["", ["B.LightMap1.jpg"], ["B (2)/B.LightMap1.jpg"], ["B (2).LightMap1.jpg"], "B (2)"],
  ];
  for (const [folder, images, paths, downloads, stem] of cases) {
    const got = names.forMap(folder, images.map((name) => image(name, 1, name.split(".").pop())));
    assert.deepEqual(got, { paths, downloads, stem }, `${folder}${images[0]}`);
  }
  // Cleared, the same names are free again.
  names.reset();
  assert.deepEqual(names.forMap("", [image("TRACK.LightMap1.webp", 1, "webp")]).downloads, ["TRACK.LightMap1.webp"]);
});

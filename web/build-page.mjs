// Puts the page together: one HTML file that holds everything it runs (the
// module's glue, its wasm, the interface, the worker, the zip library and the
// page's own script and style), with a Content-Security-Policy that lets
// exactly those inline parts run and allows no connection at all.
//
//   node web/build-page.mjs WASM_BUILD VERSION OUTPUT
//
// WASM_BUILD holds quorvex-core.mjs and quorvex-core.wasm (build-wasm). The
// same inputs give the same bytes: nothing of the time or the place of the
// build goes in.
import { createHash } from "node:crypto";
import { readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const [build, version, output] = process.argv.slice(2);
if (!output) {
  console.error("usage: node web/build-page.mjs WASM_BUILD VERSION OUTPUT");
  process.exit(2);
}
const here = dirname(fileURLToPath(import.meta.url));
const read = (path) => readFileSync(path, "utf8");

function fail(text) {
  console.error(`build-page: ${text}`);
  process.exit(1);
}

// `text` with `part` taken out; it must be there exactly once.
function without(text, part, what) {
  const at = text.indexOf(part);
  if (at < 0 || text.indexOf(part, at + 1) >= 0) fail(`${what}: expected "${part}" exactly once`);
  return text.slice(0, at) + text.slice(at + part.length);
}

// The worker: the glue, the interface over it and the worker's own code, as
// one classic script (a page opened from disk has no origin, and Chromium
// starts no module worker for it). So the two ES modules lose their import
// and exports, and the glue's own address is the worker's: the module is
// handed its wasm, so that address is never used to find it.
let glue = without(read(join(build, "quorvex-core.mjs")), "export default createQuorvexCore;",
  "quorvex-core.mjs");
if ((glue.match(/import\.meta\.url/g) ?? []).length !== 2) fail("quorvex-core.mjs: expected import.meta.url twice");
glue = glue.replaceAll("import.meta.url", "self.location.href");
let api = without(read(join(here, "quorvex.mjs")),
  'import createQuorvexCore from "./quorvex-core.mjs";', "quorvex.mjs");
api = api.replace(/^export (async function|function|const) /gm, "$1 ");
for (const [name, text] of [["quorvex-core.mjs", glue], ["quorvex.mjs", api]]) {
  if (/^\s*(import|export)\b|import\.meta/m.test(text)) fail(`${name}: an import or export is left`);
}
let worker = read(join(here, "page/worker.js")).replace(/^export function /gm, "function ");
if (/^\s*(import|export)\b|import\.meta/m.test(worker)) fail("worker.js: an import or export is left");
const wasm = readFileSync(join(build, "quorvex-core.wasm")).toString("base64");
const workerSource = [glue, api, worker,
  `const QUORVEX_WASM = Uint8Array.from(atob("${wasm}"), (c) => c.charCodeAt(0));`,
  "serveMaps(self, () => createQuorvex(QUORVEX_WASM));"].join("\n");

// The zip library: its module's exports become plain declarations inside a
// function, which hands out what the page uses.
const fflateFolder = join(here, "node_modules/fflate");
const fflateVersion = JSON.parse(read(join(fflateFolder, "package.json"))).version;
const fflateLicense = read(join(fflateFolder, "LICENSE")).trim();
let fflate = read(join(fflateFolder, "esm/browser.js"))
  .replace(/^export \{ [A-Za-z0-9_, ]+ \};$/gm, "")
  .replace(/^export (var|function|const|let|class) /gm, "$1 ");
if (/^\s*export\b/m.test(fflate) || /^\s*import\b/m.test(fflate)) fail("fflate: an export or import is left");
fflate = `const fflate = (() => {\n${fflate}\nreturn { zipSync };\n})();`;

const script = [
  `/*! fflate ${fflateVersion}\n${fflateLicense.replaceAll("*/", "* /")}\n*/`,
  fflate,
  `const QUORVEX_WORKER_SOURCE = ${JSON.stringify(workerSource).replaceAll("</", "<\\/")};`,
  read(join(here, "page/page.js")),
].join("\n");
const style = read(join(here, "page/page.css"));
if (/<\/script/i.test(script) || /<\/style/i.test(style)) fail("a closing tag inside the inline code");

const hash = (text) => `'sha256-${createHash("sha256").update(text, "utf8").digest("base64")}'`;
// Nothing may be fetched or sent: no connect-src, so the default of 'none'
// holds for fetch, XHR, WebSocket and beacons alike. The worker comes from a
// blob: of the page's own making; the images are shown from blob: URLs.
const csp = [
  "default-src 'none'",
  `script-src ${hash(script)} 'wasm-unsafe-eval'`,
  "worker-src blob:",
  `style-src ${hash(style)}`,
  "img-src blob:",
  "base-uri 'none'",
  "form-action 'none'",
].join("; ");

const escapeHtml = (text) =>
  text.replaceAll("&", "&amp;").replaceAll("<", "&lt;").replaceAll(">", "&gt;");
const fields = {
  "@CSP@": csp,
  "@VERSION@": escapeHtml(version),
  "@FFLATE_VERSION@": escapeHtml(fflateVersion),
  "@FFLATE_LICENSE@": escapeHtml(fflateLicense),
  "@STYLE@": style,
  "@SCRIPT@": script,
};
// One pass over the template, so that nothing put in is read again.
const page = read(join(here, "page/page.html")).replace(/@[A-Z_]+@/g, (field) => {
  if (!(field in fields)) fail(`page.html: unknown field ${field}`);
  return fields[field];
});
writeFileSync(output, page);

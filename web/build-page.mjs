// Puts the page together: one HTML file that holds everything it runs (the
// module's glue, its wasm, the interface, the workers, as much of the zip
// library as they use and the page's own script and style), each script an
// esbuild bundle, with a Content-Security-Policy that lets
// exactly those inline parts run and allows no connection at all.
//
//   node web/build-page.mjs WASM_BUILD VERSION OUTPUT
//
// WASM_BUILD holds quorvex-core.mjs and quorvex-core.wasm (build-wasm). The
// same inputs give the same bytes: nothing of the time or the place of the
// build goes in.
import { createHash } from "node:crypto";
import { spawnSync } from "node:child_process";
import { readFileSync, readdirSync, writeFileSync } from "node:fs";
import { basename, dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { deflateRawSync } from "node:zlib";

const [build, version, output] = process.argv.slice(2);
if (!output) {
  console.error("usage: node web/build-page.mjs WASM_BUILD VERSION OUTPUT");
  process.exit(2);
}
const here = dirname(fileURLToPath(import.meta.url));
const read = (path) => readFileSync(path, "utf8");
const esbuild = process.env.ESBUILD || "esbuild";

function fail(text) {
  console.error(`build-page: ${text}`);
  process.exit(1);
}

// One esbuild bundle: `entry` with what it imports, tree-shaken and minified,
// as one classic script (a page opened from disk has no origin, and Chromium
// starts no module worker for it). The output depends on the inputs alone:
// no paths, no comments, no time.
function bundle(entry, defines = {}) {
  const args = ["--bundle", "--format=iife", "--minify", "--charset=utf8", "--legal-comments=none",
    "--target=es2020", "--log-level=warning"];
  for (const [name, value] of Object.entries(defines)) args.push(`--define:${name}=${value}`);
  args.push(entry);
  const run = spawnSync(esbuild, args, { encoding: "utf8", maxBuffer: 64 << 20 });
  if (run.error) fail(`${esbuild}: ${run.error.message}`);
  if (run.status !== 0) fail(`esbuild failed on ${basename(entry)}:\n${run.stderr}`);
  if (run.stderr.trim()) process.stderr.write(run.stderr);
  return run.stdout.trim();
}

// The extraction worker: the module's glue, the interface over it and the
// worker's own code. The page compiles the wasm once and hands the compiled
// module to each worker, which only instantiates it. The glue's own address
// is the worker's: that address is never used to find the wasm.
const glue = join(build, "quorvex-core.mjs");
if ((read(glue).match(/import\.meta\.url/g) ?? []).length !== 2) {
  fail("quorvex-core.mjs: expected import.meta.url twice");
}
// The wasm goes in deflated (a third of its size), as QUORVEX_WASM (base64),
// and the page inflates it with the browser's own DecompressionStream.
const wasm = deflateRawSync(readFileSync(join(build, "quorvex-core.wasm")), { level: 9 }).toString("base64");
// The worker's entry is written into the build folder, beside the module.
const workerEntry = join(build, "page-worker-entry.mjs");
writeFileSync(workerEntry, [
  'import { createQuorvex } from "./quorvex.mjs";',
  `import { handedModule, serveMaps } from ${JSON.stringify(join(here, "page/worker.js"))};`,
  "const module = handedModule(self);",
  "serveMaps(self, () => module.then(createQuorvex));",
].join("\n"));
const workers = { WORKER: bundle(workerEntry, { "import.meta.url": "self.location.href" }) };
// Every other worker in the page's folder, each started by the page from the
// source it is handed as QUORVEX_NAME_WORKER_SOURCE (zip-worker.js gives
// QUORVEX_ZIP_WORKER_SOURCE).
for (const file of readdirSync(join(here, "page")).sort()) {
  const match = file.match(/^([a-z0-9-]+)-worker\.js$/);
  if (!match) continue;
  workers[`${match[1].toUpperCase().replaceAll("-", "_")}_WORKER`] = bundle(join(here, "page", file));
}

// The zip library goes in only as far as the page and its workers use it.
const fflateFolder = join(here, "node_modules/fflate");
const fflateVersion = JSON.parse(read(join(fflateFolder, "package.json"))).version;
const fflateLicense = read(join(fflateFolder, "LICENSE")).trim();

const script = [
  `/*! fflate ${fflateVersion}\n${fflateLicense.replaceAll("*/", "* /")}\n*/`,
  ...Object.entries(workers).map(([name, source]) =>
    `const QUORVEX_${name}_SOURCE=${JSON.stringify(source).replaceAll("</", "<\\/")};`),
  `const QUORVEX_WASM="${wasm}";`,
  bundle(join(here, "page/page.js")),
].join("\n");
const style = read(join(here, "page/page.css"));
if (/<\/script/i.test(script) || /<\/style/i.test(style)) fail("a closing tag inside the inline code");

const hash = (text) => `'sha256-${createHash("sha256").update(text, "utf8").digest("base64")}'`;
// Nothing may be fetched or sent: no connect-src, so the default of 'none'
// holds for fetch, XHR, WebSocket and beacons alike. The worker comes from a
// blob: of the page's own making; the images are shown from blob: URLs, the icon from data:.
const csp = [
  "default-src 'none'",
  `script-src ${hash(script)} 'wasm-unsafe-eval'`,
  "worker-src blob:",
  `style-src ${hash(style)}`,
  "img-src blob: data:",
  "base-uri 'none'",
  "form-action 'none'",
].join("; ");

const escapeHtml = (text) =>
  text.replaceAll("&", "&amp;").replaceAll("<", "&lt;").replaceAll(">", "&gt;");
// The project's icon, as the favicon: a data: URL of the SVG, without its
// comments.
const icon = read(join(here, "../packaging/icon/quorvex.svg")).replace(/<\?xml[^>]*\?>|<!--[^]*?-->/g, "")
  .replace(/\s+/g, " ").trim();
const fields = {
  "@CSP@": csp,
  "@ICON_URL@": `data:image/svg+xml,${encodeURIComponent(icon)}`,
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

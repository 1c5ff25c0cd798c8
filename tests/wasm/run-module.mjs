// The WebAssembly module in node, in the Linux tool's place for the
// end-to-end tests: each argument is a map, done as the page does it (its
// bytes handed to the module, its images handed back), and then what the
// Linux tool would leave behind: the images written at their names, each
// message a line "quorvex: MAP: TEXT" on standard error, exit status 0 when
// every map was extracted and 1 otherwise.
//
//   node run-module.mjs BUILD MAP...
//
// BUILD is the folder with quorvex.mjs and quorvex-core.wasm (build-wasm).
// A page is only ever handed files: an argument that names anything else is
// said in a line of its own and ends the run with status 3; the tests skip
// what a page cannot be given.
import { readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

const [build, ...maps] = process.argv.slice(2);
const { createQuorvex } = await import(pathToFileURL(join(build, "quorvex.mjs")).href);
const quorvex = await createQuorvex(readFileSync(join(build, "quorvex-core.wasm")));

let status = 0;
for (const map of maps) {
  let info = null;
  try {
    info = statSync(map);
  } catch {}
  if (info === null || !info.isFile()) {
    process.stderr.write(`run-module: ${map}: not a file, which is all a page is handed\n`);
    process.exit(3);
  }
  const { extracted, images, messages } = quorvex.extract(map, readFileSync(map));
  for (const image of images) writeFileSync(image.name, image.bytes);
  for (const { text } of messages) process.stderr.write(`quorvex: ${map}: ${text}\n`);
  if (!extracted) status = 1;
}
process.exit(status);

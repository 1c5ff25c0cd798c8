// What the page's tests share: the settings they need, maps built from the
// format by the map builder, and what the Linux tool writes and says for the
// same maps, to hold the page against.
import { execFileSync, spawnSync } from "node:child_process";
import {
  chmodSync, copyFileSync, linkSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync,
} from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { basename, dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";

// The sample images the maps are built from.
const sampleImages = join(dirname(fileURLToPath(import.meta.url)), "../../examples/images");
export const webp = join(sampleImages, "LightMap-b.webp");
export const jpeg = join(sampleImages, "LightMap-a.jpg");

export function need(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set`);
  return value;
}

// A folder of the test's own under TMPDIR, named from `prefix`, open to all
// (a browser run as another user reads what it is given there), with the
// page (QUORVEX_PAGE) copied into it.
export function workFolder(prefix) {
  const work = mkdtempSync(join(tmpdir(), prefix));
  chmodSync(work, 0o755);
  const pagePath = join(work, basename(need("QUORVEX_PAGE")));
  copyFileSync(need("QUORVEX_PAGE"), pagePath);
  return { work, pagePath };
}

// `buildMap(PATH, VERSION, RECORD...)` writes a map with those records (image
// files, or records made by `record(NAME, BYTES)`), under `work`.
export function mapBuilder(work, makeMap) {
  return {
    buildMap(path, version, ...records) {
      mkdirSync(dirname(path), { recursive: true });
      execFileSync(makeMap, [path, String(version), ...records]);
    },
    record(name, bytes) {
      const path = join(work, "records", name);
      mkdirSync(dirname(path), { recursive: true });
      writeFileSync(path, bytes);
      return path;
    },
  };
}

// What the Linux tool writes and says for `maps`: per map (by its path from
// `base`), its images (name -> bytes) and its messages as [kind, text], from
// links to the maps in a folder of their own (a link, not a copy: a sparse
// file of 5 GB stays one).
export function nativeRun(tool, work, maps, base) {
  const copy = mkdtempSync(join(work, "native-"));
  const links = maps.map((map) => {
    const target = join(copy, relative(base, map));
    mkdirSync(dirname(target), { recursive: true });
    linkSync(map, target);
    return target;
  });
  const run = spawnSync(tool, ["--", ...links], { encoding: "utf8", maxBuffer: 1 << 26, timeout: 60000 });
  const said = new Map();
  for (const line of run.stderr.split("\n")) {
    const match = /^quorvex: (.*?): (warning: )?([A-Z][^(]*\.)( \(.*\))?$/.exec(line);
    if (!match) continue;
    if (!said.has(match[1])) said.set(match[1], []);
    said.get(match[1]).push([match[2] ? "warning" : "failure", match[3]]);
  }
  const result = new Map();
  for (const [i, target] of links.entries()) {
    const written = {};
    const stem = basename(target).replace(/\.map\.gbx$/i, "");
    for (const entry of readdirSync(dirname(target))) {
      if (entry.startsWith(`${stem}.LightMap`)) written[entry] = readFileSync(join(dirname(target), entry));
    }
    result.set(relative(base, maps[i]), { messages: said.get(target) ?? [], written });
  }
  rmSync(copy, { recursive: true, force: true });
  return result;
}

// The page from a web server on 127.0.0.1, at a port of its own: its URL,
// and the server (to close). Every request is noted in `log`, and anything
// but the page is not found.
export async function servePage(pagePath, log) {
  const page = readFileSync(pagePath);
  const server = createServer((request, response) => {
    log.push(`${request.method} ${request.url}`);
    if (request.url === `/${basename(pagePath)}`) {
      response.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
      response.end(page);
    } else {
      response.writeHead(404);
      response.end();
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { server, url: `http://127.0.0.1:${server.address().port}/${basename(pagePath)}` };
}

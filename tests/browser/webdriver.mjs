// WebKitGTK for the page's tests: an X server of its own (Xvfb), WebKit's
// WebDriver (WebKitWebDriver, which starts MiniBrowser in automation mode on
// that display), and a client for the few W3C WebDriver commands the tests
// use, over node's fetch. Every wait is bounded and says what it waited for;
// stop() ends what start made and waits until it has gone.
import { spawn } from "node:child_process";
import { existsSync, readdirSync, rmdirSync } from "node:fs";
import { createServer } from "node:net";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

// MiniBrowser as Debian's libwebkit2gtk-4.1-0 installs it, under the
// machine's multiarch folder; MINIBROWSER names another.
export function miniBrowserPath() {
  if (process.env.MINIBROWSER) return process.env.MINIBROWSER;
  for (const entry of readdirSync("/usr/lib")) {
    const path = join("/usr/lib", entry, "webkit2gtk-4.1/MiniBrowser");
    if (existsSync(path)) return path;
  }
  throw new Error("no MiniBrowser in /usr/lib/*/webkit2gtk-4.1 (Debian's libwebkit2gtk-4.1-0; or set MINIBROWSER)");
}

// Resolves when `child` has exited; SIGTERM first, SIGKILL after `ms`.
async function end(child, ms = 5000) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const gone = new Promise((resolve) => child.once("exit", resolve));
  child.kill("SIGTERM");
  const timer = setTimeout(() => child.kill("SIGKILL"), ms);
  await gone;
  clearTimeout(timer);
}

// A child that fails to start (no such program) or exits before it is
// ready rejects `waiting` with what it was started for.
function watch(child, what) {
  let stderr = "";
  child.stderr?.on("data", (chunk) => { stderr = (stderr + chunk).slice(-4000); });
  const failed = new Promise((resolve, reject) => {
    child.once("error", (error) => reject(new Error(`${what}: ${error.message}`)));
    child.once("exit", (code, signal) => reject(new Error(`${what} exited (${signal ?? code}) before it was ready: ${stderr}`)));
  });
  failed.catch(() => {});
  return failed;
}

// An X server with one screen, on a display it picks itself (-displayfd).
// Its socket folder, /tmp/.X11-unix, goes again on stop() if it made it
// (and nothing else is in it by then).
export async function startXvfb({ screen = "1280x900x24", timeoutMs = 10000 } = {}) {
  const madeSocketFolder = !existsSync("/tmp/.X11-unix");
  const child = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp"],
    { stdio: ["ignore", "ignore", "pipe", "pipe"] });
  const failed = watch(child, "Xvfb");
  let text = "";
  const named = new Promise((resolve) => {
    child.stdio[3].on("data", (chunk) => {
      text += chunk;
      if (text.includes("\n")) resolve(text.trim());
    });
  });
  const stop = async () => {
    await end(child);
    if (madeSocketFolder) {
      try { rmdirSync("/tmp/.X11-unix"); } catch { /* another X server's socket is in it */ }
    }
  };
  let timer;
  const late = new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error(`Xvfb named no display within ${timeoutMs / 1000} s`)), timeoutMs);
  });
  try {
    const number = await Promise.race([named, failed, late]);
    return { display: `:${number}`, stop };
  } catch (error) {
    await stop();
    throw error;
  } finally {
    clearTimeout(timer);
  }
}

// A port free on 127.0.0.1 just now, for a server that takes no port 0.
async function freePort() {
  const server = createServer();
  await new Promise((resolve, reject) => server.once("error", reject).listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// One WebDriver request; the driver's error as an Error that names the
// command. Each has its own bound, so a driver that hangs fails the command.
async function request(base, method, path, body, timeoutMs) {
  let response;
  try {
    response = await fetch(base + path, {
      method,
      headers: body === undefined ? {} : { "Content-Type": "application/json; charset=utf-8" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(timeoutMs),
    });
  } catch (error) {
    throw new Error(`WebDriver ${method} ${path}: ${error.name === "TimeoutError" ? `no answer within ${timeoutMs / 1000} s` : error.message}`);
  }
  const answer = await response.json().catch(() => ({}));
  if (!response.ok) {
    const { error, message } = answer.value ?? {};
    throw new Error(`WebDriver ${method} ${path}: ${error ?? response.status}: ${message ?? ""}`);
  }
  return answer.value;
}

// Whether any process is left in the process group `group`.
function groupAlive(group) {
  try {
    process.kill(-group, 0);
    return true;
  } catch {
    return false;
  }
}

// WebKitWebDriver on a port of its own, with `env` (DISPLAY and the homes
// of the browser it starts). It leads a process group of its own, which the
// browser it starts and that browser's own processes join, so stop() ends
// them all even when the session could not be ended.
export async function startWebKitDriver({ env, timeoutMs = 10000 }) {
  const port = await freePort();
  const child = spawn("WebKitWebDriver", [`--port=${port}`, "--host=local"],
    { env, detached: true, stdio: ["ignore", "ignore", "pipe"] });
  const failed = watch(child, "WebKitWebDriver");
  const base = `http://127.0.0.1:${port}`;
  const stop = async () => {
    if (child.pid === undefined) return;
    await end(child);
    for (let i = 0; i < 50 && groupAlive(child.pid); i++) await sleep(100);
    if (groupAlive(child.pid)) process.kill(-child.pid, "SIGKILL");
  };
  try {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const ready = await Promise.race([failed,
        request(base, "GET", "/status", undefined, 1000).then((status) => status.ready, () => false)]);
      if (ready) break;
      if (Date.now() > deadline) throw new Error(`WebKitWebDriver was not ready within ${timeoutMs / 1000} s`);
      await sleep(100);
    }
    return { url: base, stop };
  } catch (error) {
    await stop();
    throw error;
  }
}

const kElement = "element-6066-11e4-a52e-4f735466cecf";

// A WebDriver session: one browser window, driven command by command.
export class Session {
  static async create(driver, capabilities, timeoutMs = 30000) {
    const { sessionId } = await request(driver.url, "POST", "/session",
      { capabilities: { alwaysMatch: capabilities } }, timeoutMs);
    return new Session(driver.url, sessionId);
  }

  constructor(base, id) {
    this.base = `${base}/session/${id}`;
  }

  command(method, path, body, timeoutMs = 30000) {
    return request(this.base, method, path, body, timeoutMs);
  }

  // The page at `url`, once loaded.
  navigate(url, timeoutMs = 20000) {
    return this.command("POST", "/url", { url }, timeoutMs + 1000);
  }

  async find(selector) {
    const found = await this.command("POST", "/element", { using: "css selector", value: selector });
    return found[kElement];
  }

  // Keys typed into an element; for a file input, the files at the paths
  // given, one a line.
  sendKeys(element, text) {
    return this.command("POST", `/element/${element}/value`, { text });
  }

  // `source`, an async function's text, called in the page with `args`; what
  // it resolves to. The script bound is `timeoutMs`, and the request's a
  // second longer.
  async run(source, args, timeoutMs) {
    await this.command("POST", "/timeouts", { script: timeoutMs });
    const script = `const done = arguments[arguments.length - 1];
      (${source})(...Array.prototype.slice.call(arguments, 0, -1)).then(
        (value) => done({ value }), (error) => done({ error: String(error && error.message || error) }));`;
    const { value, error } = await this.command("POST", "/execute/async", { script, args }, timeoutMs + 1000);
    if (error !== undefined) throw new Error(error);
    return value;
  }

  delete(timeoutMs = 10000) {
    return this.command("DELETE", "", undefined, timeoutMs);
  }
}

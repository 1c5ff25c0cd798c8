// The page's small helpers over the document: elements, names that break
// where a reader expects, numbers and sizes as the page writes them, and a
// task of its own for work that can wait.

export const $ = (id) => document.getElementById(id);

// The longest the page works in one go on what can wait (rows come due at
// once, their images' URLs), in milliseconds, before it lets the browser in.
export const kSliceMs = 12;

export function element(tag, properties = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(properties)) {
    if (key === "class") node.className = value;
    else if (key.startsWith("data-") || key.startsWith("aria-") || key === "role") node.setAttribute(key, value);
    else node[key] = value;
  }
  node.append(...children);
  return node;
}

// A name that the browser breaks only after its dots, underscores and dashes
// (or, when a part is wider than the line, wherever it must).
export function dotted(text) {
  const nodes = [];
  for (const part of text.split(/(?<=[._-])/)) {
    if (nodes.length > 0) nodes.push(document.createElement("wbr"));
    nodes.push(part);
  }
  return nodes;
}

// Numbers as "2,000": one format, made once (a call of toLocaleString makes
// a formatter each time).
const numberFormat = new Intl.NumberFormat("en");
export const number = (n) => numberFormat.format(n);
export const plural = (n, one, many = `${one}s`) => `${number(n)} ${n === 1 ? one : many}`;

// Sizes as a file manager gives them (decimal units), the exact count aside.
export function humanSize(bytes) {
  if (bytes < 1000) return `${bytes} B`;
  const units = ["KB", "MB", "GB"];
  let value = bytes;
  let unit = -1;
  do { value /= 1000; unit++; } while (value >= 999.5 && unit < units.length - 1);
  return `${value < 9.95 ? value.toFixed(1) : Math.round(value)} ${units[unit]}`;
}
export const exactSize = (bytes) => `${number(bytes)} bytes`;


// Runs `then` in a task of its own, as soon as the page has nothing else to
// do first (a message to itself: no timer's clamping).
const selfChannel = new MessageChannel();
const nextTasks = [];
selfChannel.port1.onmessage = () => nextTasks.shift()();
export function nextTask(then) {
  nextTasks.push(then);
  selfChannel.port2.postMessage(null);
}

// Zips: one of the images of some maps, made in a worker of its own, then
// downloaded.
import { element } from "./dom.js";
import { showSummary } from "./summary.js";

const zipWorkerUrl = URL.createObjectURL(new Blob([QUORVEX_ZIP_WORKER_SOURCE], { type: "text/javascript" }));

// One zip of the images of `chosen`, built in a worker of its own (which is
// let go when it is done), then downloaded; its URL is given back once the
// download has started.
export function zipMaps(chosen, fileName, button) {
  const entries = [];
  for (const map of chosen) {
    for (const image of map.images) {
      // The worker cuts each image from its batch's Blob: a slice made here
      // would be a call from this thread for each image.
      entries.push({ path: chosen.length === 1 ? image.download : image.path, blob: image.whole, start: image.start,
        size: image.size });
    }
  }
  if (entries.length === 0) return;
  button.disabled = true;
  const was = button.textContent;
  button.textContent = "Making the zip…";
  const worker = new Worker(zipWorkerUrl);
  const end = (text) => {
    worker.terminate();
    button.textContent = was;
    button.disabled = false;
    showSummary();
    if (text) document.getElementById("status").textContent = text;
  };
  worker.onmessage = (event) => {
    const data = event.data;
    if (data.type === "zip-done") {
      const url = URL.createObjectURL(data.blob);
      const link = element("a", { href: url, download: fileName });
      document.body.append(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(url), 1000);
      end();
    } else if (data.type === "zip-failed") {
      end(`The zip could not be made: ${data.text}`);
    }
  };
  worker.onerror = (event) => {
    event.preventDefault();
    end(`The zip could not be made: ${event.message || "the browser ran out of memory"}.`);
  };
  worker.postMessage({ type: "zip", entries });
}

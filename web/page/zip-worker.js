// The zip worker: one zip of the images it is handed, streamed: each image's
// bytes are read from its range of a Blob ({ path, blob, start, size }),
// passed through as they are (JPEG and WebP are compressed already) and let
// go, and the zip's chunks are gathered into one Blob. So neither the page nor this worker holds more than one image
// at a time beside the zip's own chunks.
import { Zip, ZipPassThrough } from "fflate";

async function zip(entries) {
  const chunks = [];
  let failure = null;
  const done = new Promise((resolve) => {
    const archive = new Zip((error, chunk, last) => {
      if (error) {
        failure = error;
        resolve();
        return;
      }
      chunks.push(chunk);
      if (last) resolve();
    });
    (async () => {
      try {
        for (const { path, blob, start, size } of entries) {
          const file = new ZipPassThrough(path);
          archive.add(file);
          file.push(new Uint8Array(await blob.slice(start, start + size).arrayBuffer()), true);
          if (failure) return;
        }
        archive.end();
      } catch (error) {
        failure = error;
        resolve();
      }
    })();
  });
  await done;
  if (failure) throw failure;
  return new Blob(chunks, { type: "application/zip" });
}

onmessage = (event) => {
  if (event.data.type !== "zip") return;
  zip(event.data.entries).then(
    (blob) => postMessage({ type: "zip-done", blob }),
    (error) => postMessage({ type: "zip-failed", text: String(error?.message ?? error) }),
  );
};

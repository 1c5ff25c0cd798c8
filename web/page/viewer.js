// The larger view: one image fitted to the window or at its real pixels,
// the map's previous and next with the arrow keys, its download.
import { $, dotted, exactSize, humanSize } from "./dom.js";
import { ensureUrl, releaseUrl, viewable, viewed } from "./urls.js";

const viewer = { dialog: $("viewer"), picture: $("viewer-picture"), img: $("viewer-image") };

export function openViewer(image) {
  showInViewer(image);
  if (!viewer.dialog.open) viewer.dialog.showModal();
  $("viewer-close").focus();
}

function showInViewer(image) {
  const previous = viewed.image;
  viewed.image = image;
  const url = ensureUrl(image);
  viewer.img.src = url;
  viewer.img.alt = image.download;
  $("viewer-name").replaceChildren(...dotted(image.download));
  $("viewer-facts").textContent = `${image.number} · ${image.extension.toUpperCase()} · ` +
    `${humanSize(image.size)} (${exactSize(image.size)})${image.dimensions ? ` · ${image.dimensions}` : ""}`;
  const download = $("viewer-download");
  download.href = url;
  download.download = image.download;
  const shownImages = image.map.images.filter(viewable);
  const at = shownImages.indexOf(image);
  $("viewer-previous").disabled = at <= 0;
  $("viewer-next").disabled = at >= shownImages.length - 1;
  if (previous && previous !== image && !previous.map.near) releaseUrl(previous);
}

function step(by) {
  const shownImages = viewed.image.map.images.filter(viewable);
  const next = shownImages[shownImages.indexOf(viewed.image) + by];
  if (next) showInViewer(next);
}

export function initViewer() {
  $("viewer-previous").addEventListener("click", () => step(-1));
  $("viewer-next").addEventListener("click", () => step(1));
  $("viewer-close").addEventListener("click", () => viewer.dialog.close());
  $("viewer-size").addEventListener("click", (event) => {
    const real = viewer.picture.classList.toggle("real");
    event.currentTarget.setAttribute("aria-pressed", String(real));
    event.currentTarget.textContent = real ? "Fit to the window" : "Real pixels";
  });
  viewer.img.addEventListener("load", () => {
    if (viewed.image && !viewed.image.dimensions) {
      viewed.image.dimensions = `${viewer.img.naturalWidth}\u00a0×\u00a0${viewer.img.naturalHeight}`;
    }
  });
  viewer.dialog.addEventListener("keydown", (event) => {
    if (event.key === "ArrowLeft") step(-1);
    else if (event.key === "ArrowRight") step(1);
    else return;
    event.preventDefault();
  });
  viewer.dialog.addEventListener("close", () => {
    const image = viewed.image;
    viewed.image = null;
    viewer.img.removeAttribute("src");
    $("viewer-download").removeAttribute("href");
    if (!image) return;
    image.thumb.focus();
    if (!image.map.near) releaseUrl(image);
  });
}

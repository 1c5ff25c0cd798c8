// Each image's object URL, made while someone may use it: its row is near
// the view, its link has the focus or the pointer, or the larger view shows
// it; given back otherwise, so that a folder of thousands of maps holds few.

// The image the larger view shows, whose URL stays while it does.
export const viewed = { image: null };

// The images the browser can show: JPEG and WebP by their type, unless
// their bytes would not decode.
export const viewable = (image) => image.type.startsWith("image/") && !image.undecodable;

// An image's bytes: its range of the Blob they came in with the others of
// its worker's batch, as a Blob of its own once one is asked for.
export function blobOf(image) {
  image.blob ??= image.whole.slice(image.start, image.start + image.size, image.type);
  return image.blob;
}

export function ensureUrl(image) {
  if (!image.url) {
    image.url = URL.createObjectURL(blobOf(image));
    if (image.link) image.link.href = image.url;
  }
  return image.url;
}

export function releaseUrl(image) {
  if (!image.url || document.activeElement === image.link || viewed.image === image) return;
  URL.revokeObjectURL(image.url);
  image.url = null;
  image.link?.removeAttribute("href");
}

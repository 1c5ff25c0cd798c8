// What each of the tool's messages means to someone with a map in hand, in
// plain words, shown under the message's own text. Keyed by the message's id
// (its name in the core); the version message has one sentence as the
// warning after which the images still come and one as the failure. The same
// sentences are in the README, under "In a browser".

const kPlain = {
  SourceNotFound: "The file is no longer there: drop it again.",
  CannotOpenSource: "The browser could not read this file: it was moved, deleted or locked since it was " +
    "dropped, or it is no file at all. Drop it again.",
  InvalidFormat: "This file is not a map: it is no Gbx file, or a Gbx file of another kind. Drop the map " +
    "itself.",
  UncompressedMap: "This map is stored uncompressed, a form the tool does not read: nothing can be saved " +
    "from it.",
  ReadError: "The map is damaged or cut short, often by a download or copy that did not finish. Get the " +
    "map again.",
  OutOfMemory: "The map is damaged (it declares a size of 0 or more than fits in memory), or too large for " +
    "this browser. Get the map again, or use the Windows or Linux tool.",
  CannotDecompress: "The map's packed data is damaged. Get the map again.",
  ChunkNotFound: "This map holds no lightmaps, so there is nothing to save: it was read, but no lighting " +
    "was stored in it.",
  "UnsupportedVersion/warning": "The map's lightmaps are of a newer kind than the tool knows; they were " +
    "read as the newest known kind. Check that the images look right.",
  "UnsupportedVersion/failure": "The map's lightmaps are of a kind the tool cannot read.",
  NoLightMaps: "The map's lightmap part is there but holds no image: there is nothing to save.",
  CannotCreateDestination: "The browser had no memory left for this map's images. Close other tabs, or " +
    "Clear this page, and drop the map again.",
  WriteError: "The browser had no memory left for this map's images. Close other tabs, or Clear this page, " +
    "and drop the map again.",
  // The page's own outcomes, where the map never got through the tool.
  PageStopped: "The page could not finish this map; the other maps are not affected. Try it with the " +
    "Windows or Linux tool.",
  WorkerStopped: "The page could not finish this map; the other maps are not affected. Clear the page and " +
    "drop the map again, or try it with the Windows or Linux tool.",
};

export function explanation(id, kind) {
  return kPlain[`${id}/${kind}`] ?? kPlain[id] ?? "";
}

export const explanations = kPlain;

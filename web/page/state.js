// What the page's parts share of the run: the maps in the order of their
// rows, the counters, the files a folder held besides maps, and the names
// the maps' images have taken.
import { uniqueNames } from "./names.js";

export const maps = [];  // in the order of their rows
export const skippedNames = [];  // the other files in dropped or chosen folders, by path
export const refusedFolders = [];  // folders the browser may not have listed in full, by path
export const names = uniqueNames();
export const state = {
  messageTexts: null,  // the tool's texts by id, once a worker is ready
  done: 0,  // maps read (a stopped run's others are not)
  shown: 0,  // rows shown, in order: a row waits for those above it
  stopped: false,  // the last run was stopped before its end
  notice: "",  // what the last drop or choice came to, when it gave no map
};

// Until every map's row is shown (a row can follow its map's end by a task).
export function running() {
  return state.shown < maps.length;
}

// Files given one by one are maps whatever their names; in a folder, the
// files whose names end in ".Map.Gbx" are, and ".Challenge.Gbx", the older
// maps' name (in any letter case).
export const isMapName = (name) => /\.(map|challenge)\.gbx$/i.test(name);
export const kOnlyMaps = "only *.Map.Gbx and *.Challenge.Gbx files are read";

// A found map's name: its File's, its handle's, or (a map that could not be
// read) the one it was found under.
export const nameOf = (item) => item.file?.name ?? item.handle?.name ?? item.name;

// Names that never collide once the files are on a disk that ignores letter
// case: each map's images keep the tool's names unless a map before it took
// one of them (in any letter case). Then, in the zip, the map's images go in
// a folder of their own beside the others, "Track (2)/", and their download
// names carry the same suffix, "Track (2).LightMap1.webp". Zip paths and
// download names are counted apart: two maps of one name in two folders
// need no folder in the zip, but their downloads land in one place.

// What the tool put before an image's number: the map's name as cut.
function stemOf(image) {
  const tail = `.LightMap${image.number}.${image.extension}`;
  return image.name.endsWith(tail) ? image.name.slice(0, -tail.length) : image.name;
}

export function uniqueNames() {
  let files = new Set();  // zip paths taken, lowercased
  let folders = new Set();  // the folders they are in, lowercased
  let downloads = new Set();

  const has = (set, name) => set.has(name.toLowerCase());
  const add = (set, name) => set.add(name.toLowerCase());
  // The folders of `path`: "a/b/c" is in "a" and in "a/b".
  const foldersOf = (path) => path.split("/").slice(1).map((_, i, rest) =>
    path.split("/").slice(0, i + 1).join("/"));

  const zipFree = (paths) => paths.every((path) => !has(files, path) && !has(folders, path) &&
    foldersOf(path).every((folder) => !has(files, folder)));

  return {
    // The zip paths and download names of one map's images; the map is in
    // `folder` ("" or ending in "/"). `stem` is what its download names
    // begin with.
    forMap(mapFolder, images) {
      const stem = stemOf(images[0]);
      // A folder on the map's path that is an image's path in the zip
      // already (a dropped folder named like an image beside it) becomes
      // "NAME (2)" there, for every map below it alike.
      const parts = mapFolder.split("/").slice(0, -1);
      for (let i = 0; i < parts.length; i++) {
        const at = (name) => [...parts.slice(0, i), name].join("/");
        if (!has(files, at(parts[i]))) continue;
        let n = 2;
        while (has(files, at(`${parts[i]} (${n})`))) n++;
        parts[i] = `${parts[i]} (${n})`;
      }
      const folder = parts.length > 0 ? `${parts.join("/")}/` : "";
      let paths = images.map((image) => folder + image.name);
      for (let n = 2; !zipFree(paths); n++) {
        paths = images.map((image) => `${folder}${stem} (${n})/${image.name}`);
      }
      for (const path of paths) {
        add(files, path);
        for (const inside of foldersOf(path)) add(folders, inside);
      }
      let named = images.map((image) => image.name);
      let suffixed = stem;
      for (let n = 2; named.some((name) => has(downloads, name)); n++) {
        suffixed = `${stem} (${n})`;
        named = images.map((image) => suffixed + image.name.slice(stem.length));
      }
      for (const name of named) add(downloads, name);
      return { paths, downloads: named, stem: suffixed };
    },
    reset() {
      files = new Set();
      folders = new Set();
      downloads = new Set();
    },
  };
}

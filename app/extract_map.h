// One map's complete run, the pass that every entry makes: the Windows entry
// for its one map, the Linux command line for each map it is given.
#pragma once

#include "lightmap/lightmap_image.h"
#include "platform/platform.h"

// How a map's run names its images and what becomes of them. The Windows run
// takes the defaults.
struct MapOptions {
  // The cut is looked for in the map's own file name only (after its last
  // '/'), not in the folders on the way to it: Old.Map.Gbx.d/Track.Map.Gbx
  // gives Old.Map.Gbx.d/Track.
  bool cut_in_file_name = false;
  // The images go into this folder instead of the map's, named from the
  // map's own file name: Maps/Track.Map.Gbx gives FOLDER/Track. Null: beside
  // the map.
  const platform::PathChar* output_folder = nullptr;
  ImageOptions images;
};

// The map must exist, its BaseName is derived, its body read and its
// lightmaps extracted, and what the run holds is given back before it
// returns. Every message of the run has been shown by then. True when the map
// was extracted: at least one image written and nothing failed (the warning
// about a newer chunk version is no failure). A path of more than
// kMaxPathUnits units is one the system cannot find.
bool ExtractMap(const platform::PathChar* map_path, const MapOptions& options = {});

// The run's BaseName for `map_path`: cut at the first ".Map.Gbx" or, failing
// that, at the first ".Gbx", letter case ignored, folder names included
// unless `options` says otherwise, and moved into its output folder if it
// has one; `base_name` must hold platform::kPathBufferUnits units. A name
// that does not fit is cut at kMaxPathUnits units, so that no image name
// made from it fits either.
void DeriveBaseName(const platform::PathChar* map_path, platform::PathChar* base_name,
                    const MapOptions& options = {});

// Copies at most platform::kMaxPathUnits units of `source` into
// `destination` (which holds platform::kPathBufferUnits) and terminates it.
void CopyPath(const platform::PathChar* source, platform::PathChar* destination);

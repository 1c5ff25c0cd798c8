// Finding the lightmap chunk in the body and handing each of its image
// records to WriteLightMapImage.
//
// The chunk, at the body position P of its id:
//   P+0   chunk id 0x0304303D    P+4  marker "PIKS"    P+8  chunk size
//   P+12  flag                   P+16 version
//   P+20  entry count (version 5 and above), then the entries back to back.
// An entry is 1 (version 2), 2 (versions 3 to 5) or 3 (version 6 and above)
// image records.
//
// The chunk size is only checked (at least 1, at most the body's length): the
// records are read by their own length fields. A flag of 0 is refused like a
// version the tool cannot read; any other value is accepted and not used. A
// map holds a handful of entries: an entry count above kMaxEntryCount is
// taken as damage and refused before any image is written, which also keeps
// one run to at most 300 image files.
#pragma once

#include <cstdint>

#include "lightmap/lightmap_image.h"
#include "map/map_body.h"
#include "platform/platform.h"

inline constexpr std::uint32_t kLightMapChunkId = 0x0304303Du;
inline constexpr std::uint32_t kLightMapMarker = 0x534B4950u;  // "PIKS"
inline constexpr std::uint32_t kHighestKnownVersion = 8;
inline constexpr std::uint32_t kMaxEntryCount = 100;

// The first body position holding the chunk id, or false if there is none.
bool FindLightMapChunkId(MapBody body, std::uint32_t* position);

// Writes every non-empty image of the lightmap chunk beside the map (or does
// with it what `options` say). True when at least one image was written
// (kept or listed) and nothing failed; false after the message of the first
// failure has been shown.
bool ExtractLightMaps(MapBody body, const platform::PathChar* base_name,
                      const ImageOptions& options = {});

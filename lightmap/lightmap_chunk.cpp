#include "lightmap/lightmap_chunk.h"

#include <cstring>

#include "app/messages.h"
#include "app/report.h"
#include "lightmap/body_reader.h"
#include "lightmap/lightmap_image.h"

namespace {

// The id as the body stores it, least significant byte first.
constexpr std::uint8_t kChunkIdBytes[4] = {static_cast<std::uint8_t>(kLightMapChunkId),
                                           static_cast<std::uint8_t>(kLightMapChunkId >> 8),
                                           static_cast<std::uint8_t>(kLightMapChunkId >> 16),
                                           static_cast<std::uint8_t>(kLightMapChunkId >> 24)};

// The end of a map that has no lightmaps to give: marked for whoever asked,
// and told unless they asked for quiet.
bool NoLightMaps(const char16_t* text, const ImageOptions& options) {
  if (options.without_lightmaps != nullptr) *options.without_lightmaps = true;
  if (options.quiet_without_lightmaps) return false;
  return ReportFailure(text);
}

// Expects a version of at least 2: ExtractLightMaps refuses 0 and 1 first, which would otherwise
// get 2 records here.
std::uint32_t RecordsPerEntry(std::uint32_t version) {
  if (version == 2) return 1;
  if (version <= 5) return 2;
  return 3;
}

}  // namespace

bool FindLightMapChunkId(MapBody body, std::uint32_t* position) {
  if (body.length < 4) return false;
  // Every occurrence starts with the id's first byte, so memchr may skip to
  // the next candidate without passing over an earlier match.
  const std::uint8_t* const begin = body.bytes;
  // The length check above keeps this subtraction from wrapping. In a body of 10 bytes the last
  // start is offset 6.
  const std::uint8_t* const last = body.bytes + (body.length - 4);  // last start that fits
  const std::uint8_t* candidate = begin;
  while (candidate <= last) {
    // The + 1 includes `last` itself. A hit is never beyond `last`, so the three bytes compared
    // after it are inside the body.
    const void* hit =
        std::memchr(candidate, kChunkIdBytes[0], static_cast<std::size_t>(last - candidate) + 1);
    if (hit == nullptr) return false;
    candidate = static_cast<const std::uint8_t*>(hit);
    if (std::memcmp(candidate + 1, kChunkIdBytes + 1, 3) == 0) {
      *position = static_cast<std::uint32_t>(candidate - begin);
      return true;
    }
    // Moves on by one byte only, since a match may begin right behind a failed one: in 3D 3D 30 04
    // 03 it is at offset 1.
    ++candidate;
  }
  return false;
}

bool ExtractLightMaps(MapBody body, const platform::PathChar* base_name,
                      const ImageOptions& options) {
  std::uint32_t chunk_position = 0;
  if (!FindLightMapChunkId(body, &chunk_position)) {
    return NoLightMaps(messages::kChunkNotFound, options);
  }
  BodyReader cursor{body, chunk_position + 4};
  std::uint32_t marker = 0;
  if (!cursor.ReadU32LittleEndian(&marker) || marker != kLightMapMarker) {
    return NoLightMaps(messages::kChunkNotFound, options);
  }

  std::uint32_t chunk_size = 0;
  if (!cursor.ReadU32LittleEndian(&chunk_size) || chunk_size == 0 || chunk_size > body.length) {
    return ReportFailure(messages::kReadError);
  }
  std::uint32_t flag = 0;
  if (!cursor.ReadU32LittleEndian(&flag)) return ReportFailure(messages::kReadError);
  if (flag == 0) return ReportFailure(messages::kUnsupportedVersion);
  std::uint32_t version = 0;
  if (!cursor.ReadU32LittleEndian(&version)) return ReportFailure(messages::kReadError);
  if (version < 2) return ReportFailure(messages::kUnsupportedVersion);
  if (version > kHighestKnownVersion) ReportMessage(messages::kUnsupportedVersion);  // then go on

  std::uint32_t entry_count = 1;
  if (version >= 5) {
    if (!cursor.ReadU32LittleEndian(&entry_count)) return ReportFailure(messages::kReadError);
    if (entry_count == 0) return NoLightMaps(messages::kNoLightMaps, options);
    if (entry_count > kMaxEntryCount) return ReportFailure(messages::kReadError);
  }

  const std::uint32_t records_per_entry = RecordsPerEntry(version);
  std::uint32_t image_number = 0;
  for (std::uint32_t entry = 0; entry < entry_count; ++entry) {
    for (std::uint32_t record = 0; record < records_per_entry; ++record) {
      if (!WriteLightMapImage(base_name, &cursor, &image_number, options)) return false;
    }
  }
  if (image_number == 0) return NoLightMaps(messages::kNoLightMaps, options);
  return true;
}

// Reading a map file: the header fields the tool needs and the decompressed
// data section.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// The header fields as read, in file order.
struct MapHeader {
  std::uint8_t magic[3];
  std::uint8_t format[4];  // format[2] == 'U' marks an uncompressed data section
  std::uint32_t class_id;
  std::uint32_t user_data_length;
  std::uint32_t uncompressed_size;
  std::uint32_t compressed_size;
};

// What one run holds and gives back at its end. Filled by ReadMapBody in
// member order; each member stays held until ReleaseRunResources.
struct RunResources {
  platform::FileHandle map_file = platform::kNoFile;
  void* compressed = nullptr;     // the data section as stored, compressed_size bytes
  void* body = nullptr;           // the decompressed data section
  std::uint32_t body_length = 0;  // valid once ReadMapBody has succeeded
};

// The decompressed data section: read, never changed.
struct MapBody {
  const std::uint8_t* bytes;
  std::uint32_t length;
};

// Opens the map at `map_path`, checks its header and decompresses its data
// section into resources->body. False after the one message has been shown;
// whatever was acquired stays in `resources` either way, for the caller to
// give back.
bool ReadMapBody(const platform::PathChar* map_path, RunResources* resources);

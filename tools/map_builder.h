// Builds map files from their parts, for the tests and the bundled sample.
//
// Every field of the header can be forced, so a test states exactly the bytes
// that matter and leaves the rest to a valid default.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace map_builder {

using Bytes = std::vector<std::uint8_t>;

void AppendU32LittleEndian(Bytes* out, std::uint32_t value);
void AppendBytes(Bytes* out, const Bytes& bytes);
Bytes BytesOf(const std::string& text);

// The data section as the format stores it: one LZO1X-1 stream.
Bytes CompressLzo1x(const Bytes& body);

struct HeaderFields {
  Bytes magic = BytesOf("GBX");
  std::uint8_t version[2] = {6, 0};               // offsets 3 and 4
  std::uint8_t format[4] = {'B', 'U', 'C', 'R'};  // offsets 5 to 8; offset 7 'U' = uncompressed
  std::uint32_t class_id = 0x03043000u;
  Bytes user_data;
  std::optional<std::uint32_t> user_data_length;  // default: user_data.size()
  std::uint8_t after_user_data[8] = {};
  std::optional<std::uint32_t> uncompressed_size;  // default: the body's size
  std::optional<std::uint32_t> compressed_size;    // default: the data section's size
};

// Header, then `data_section` exactly as given, then `trailer`.
// `uncompressed_size` fills the header's size field unless forced.
Bytes BuildMapFromDataSection(const Bytes& data_section, std::uint32_t uncompressed_size,
                              const HeaderFields& fields = {}, const Bytes& trailer = {});

// A whole map: header and `body` compressed with LZO1X.
Bytes BuildMap(const Bytes& body, const HeaderFields& fields = {});

// Image records per entry for a lightmap chunk version.
std::uint32_t RecordsPerEntry(std::uint32_t version);

struct ChunkFields {
  std::uint32_t id = 0x0304303Du;
  std::uint32_t marker = 0x534B4950u;  // "PIKS"
  std::optional<std::uint32_t> size;   // default: the chunk's bytes from the flag on
  std::uint32_t flag = 1;
  std::uint32_t version = 8;
  std::optional<std::uint32_t> entry_count;  // default: records / records per entry
};

// A lightmap chunk whose records (each a length and its bytes) follow in the
// order given. Versions below 5 carry no entry count.
Bytes BuildLightMapChunk(const std::vector<Bytes>& records, const ChunkFields& fields = {});

// The first body position of the lightmap chunk id, found as the format
// describes the search: one byte step at a time from the start. The tool
// searches faster; this is the model it is checked against.
std::optional<std::uint32_t> FirstChunkIdBytewise(const Bytes& body);

// `count` bytes of filler that never contain the lightmap chunk id.
Bytes Filler(std::size_t count, std::uint32_t seed = 1);

// Writes `bytes` (or the `size` bytes at `data`) to `path`, made or emptied
// for them; false if that fails.
bool WriteFile(const std::string& path, const Bytes& bytes);
bool WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size);

// Reads the whole file at `path` into `bytes`; false if it cannot be opened.
bool ReadFile(const std::string& path, Bytes* bytes);

// The whole file at `path` as text; empty if it cannot be read.
std::string ReadText(const std::string& path);

}  // namespace map_builder

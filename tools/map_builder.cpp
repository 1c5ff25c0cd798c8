/*
 * Assembles map files in memory from the inside out. BuildLightMapChunk yields bytes to append to
 * a body, BuildMap compresses that body, and BuildMapFromDataSection puts the header in front. A
 * forced size or count replaces just the number written, not the bytes it describes, so a file can
 * contradict itself.
 */
#include "tools/map_builder.h"

#include <lzo1x.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace map_builder {

void AppendU32LittleEndian(Bytes* out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    out->push_back(static_cast<std::uint8_t>(value >> shift));
}

void AppendBytes(Bytes* out, const Bytes& bytes) {
  out->insert(out->end(), bytes.begin(), bytes.end());
}

Bytes BytesOf(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

Bytes CompressLzo1x(const Bytes& body) {
  if (lzo_init() != LZO_E_OK) return {};
  // Room for LZO1X's worst case, where incompressible input grows: 1600 bytes get 1600 + 100 + 64
  // + 3 = 1767. The resize below cuts off what the stream did not use.
  Bytes out(body.size() + body.size() / 16 + 64 + 3);
  std::vector<std::uint8_t> work(LZO1X_1_MEM_COMPRESS);
  lzo_uint out_length = out.size();
  if (lzo1x_1_compress(body.data(), body.size(), out.data(), &out_length, work.data()) !=
      LZO_E_OK) {
    return {};
  }
  out.resize(out_length);
  return out;
}

// With the default three-byte magic and no user data, the class id lands at offset 9, the user
// data length at 13, the uncompressed size at 25, the compressed size at 29 and the data section
// at 33. Each byte of user data moves the last three one further.
Bytes BuildMapFromDataSection(const Bytes& data_section, std::uint32_t uncompressed_size,
                              const HeaderFields& fields, const Bytes& trailer) {
  Bytes out = fields.magic;
  out.insert(out.end(), fields.version, fields.version + 2);
  out.insert(out.end(), fields.format, fields.format + 4);
  AppendU32LittleEndian(&out, fields.class_id);
  AppendU32LittleEndian(
      &out, fields.user_data_length.value_or(static_cast<std::uint32_t>(fields.user_data.size())));
  AppendBytes(&out, fields.user_data);
  out.insert(out.end(), fields.after_user_data, fields.after_user_data + 8);
  AppendU32LittleEndian(&out, fields.uncompressed_size.value_or(uncompressed_size));
  AppendU32LittleEndian(
      &out, fields.compressed_size.value_or(static_cast<std::uint32_t>(data_section.size())));
  AppendBytes(&out, data_section);
  AppendBytes(&out, trailer);
  return out;
}

Bytes BuildMap(const Bytes& body, const HeaderFields& fields) {
  return BuildMapFromDataSection(CompressLzo1x(body), static_cast<std::uint32_t>(body.size()),
                                 fields);
}

std::uint32_t RecordsPerEntry(std::uint32_t version) {
  if (version <= 2) return 1;
  if (version <= 5) return 2;
  return 3;
}

Bytes BuildLightMapChunk(const std::vector<Bytes>& records, const ChunkFields& fields) {
  // Built before the chunk's head, because the size field there counts these bytes. Three 10-byte
  // records at version 8 give 4 + 4 + 4 + 3 * 14 = 54 and an entry count of 1.
  Bytes tail;  // from the flag on
  AppendU32LittleEndian(&tail, fields.flag);
  AppendU32LittleEndian(&tail, fields.version);
  if (fields.version >= 5) {
    const auto per_entry = RecordsPerEntry(fields.version);
    AppendU32LittleEndian(
        &tail, fields.entry_count.value_or(static_cast<std::uint32_t>(records.size() / per_entry)));
  }
  for (const Bytes& record : records) {
    AppendU32LittleEndian(&tail, static_cast<std::uint32_t>(record.size()));
    AppendBytes(&tail, record);
  }
  Bytes out;
  AppendU32LittleEndian(&out, fields.id);
  AppendU32LittleEndian(&out, fields.marker);
  AppendU32LittleEndian(&out, fields.size.value_or(static_cast<std::uint32_t>(tail.size())));
  AppendBytes(&out, tail);
  return out;
}

std::optional<std::uint32_t> FirstChunkIdBytewise(const Bytes& body) {
  const std::uint32_t id = ChunkFields{}.id;
  for (std::size_t i = 0; i + 4 <= body.size(); ++i) {
    // The bytes 3D 30 04 03 read as 0x0304303D. The last byte is cast first because a promoted int
    // shifted left by 24 could reach the sign bit.
    const std::uint32_t value = body[i] | body[i + 1] << 8 | body[i + 2] << 16 |
                                static_cast<std::uint32_t>(body[i + 3]) << 24;
    if (value == id) return static_cast<std::uint32_t>(i);
  }
  return std::nullopt;
}

Bytes Filler(std::size_t count, std::uint32_t seed) {
  Bytes out(count);
  std::uint32_t state = seed * 2654435761u + 1;
  for (auto& byte : out) {
    state = state * 1103515245u + 12345u;
    // Takes bits 16 to 22, since the lowest bits of such a generator repeat after few steps; the
    // result stays below 0x80.
    byte = static_cast<std::uint8_t>((state >> 16) & 0x7F);
    if (byte == 0x3D) byte = 0x3C;  // the id's first byte never occurs
  }
  return out;
}

bool WriteFile(const std::string& path, const Bytes& bytes) {
  return WriteFile(path, bytes.data(), bytes.size());
}

bool WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool ok = size == 0 || std::fwrite(data, 1, size, file) == size;
  // Closing comes first so that the file is closed even after a short write. Buffered bytes may
  // fail to reach the disk only here, so its result counts too.
  return std::fclose(file) == 0 && ok;
}

bool ReadFile(const std::string& path, Bytes* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

std::string ReadText(const std::string& path) {
  Bytes bytes;
  if (!ReadFile(path, &bytes)) return {};
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace map_builder

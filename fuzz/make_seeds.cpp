// quorvex-make-seeds: writes the fuzzers' seed corpus, made with the map
// builder: OUTDIR/run/ holds whole maps, OUTDIR/chunk/ bare bodies. Between
// them they reach every chunk version and every message.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/map_builder.h"

namespace {

using map_builder::AppendBytes;
using map_builder::AppendU32LittleEndian;
using map_builder::Bytes;
using map_builder::BytesOf;
using map_builder::ChunkFields;

// Between them these three images reach each extension ImageExtension can return: FF D8 gives
// ".jpg", "RIFF" gives ".webp" and anything else ".Gbx".
const Bytes kJpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0xFF, 0xD9};
const Bytes kWebp = BytesOf("RIFF\x0c\0\0\0WEBPVP8 ");
const Bytes kOther = BytesOf("GBX\x06\0");

// Filler on both sides makes the reader search for the chunk. With the default of 37 the chunk
// starts at an odd position, so its numbers are read unaligned.
Bytes Body(const Bytes& chunk, std::size_t before = 37) {
  Bytes body = map_builder::Filler(before);
  AppendBytes(&body, chunk);
  AppendBytes(&body, map_builder::Filler(9, 3));
  return body;
}

// `change` runs after the version is set and before the chunk is built, so it can overwrite any
// field with a faulty value.
Bytes Chunk(std::uint32_t version, std::vector<Bytes> records,
            void (*change)(ChunkFields*) = nullptr) {
  ChunkFields fields;
  fields.version = version;
  if (change != nullptr) change(&fields);
  return map_builder::BuildLightMapChunk(records, fields);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
    return 2;
  }
  const std::string out = argv[1];
  // The results of mkdir are not looked at, so a second run into the same folder works.
  mkdir(out.c_str(), 0755);
  mkdir((out + "/run").c_str(), 0755);
  mkdir((out + "/chunk").c_str(), 0755);

  std::vector<std::pair<std::string, Bytes>> bodies;
  // Versions 0 and 1 are refused, 2 to 8 are read, and the last two get the version message and
  // are read anyway. Six records divide evenly into entries of 1, 2 or 3; version 2 reads just the
  // first of them.
  for (std::uint32_t version : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 0x80000000u}) {
    bodies.emplace_back("version-" + std::to_string(version),
                        Body(Chunk(version, {kJpeg, kWebp, kOther, {}, kJpeg, {}})));
  }
  bodies.emplace_back("no-chunk", map_builder::Filler(300));
  // The first three bytes of the stored id: a body under four bytes must be turned away before its
  // length minus 4 is computed.
  bodies.emplace_back("tiny", Bytes{0x3D, 0x30, 0x04});
  bodies.emplace_back("no-marker",
                      Body(Chunk(8, {kJpeg, {}, {}}, [](ChunkFields* f) { f->marker = 0; })));
  bodies.emplace_back("size-zero",
                      Body(Chunk(8, {kJpeg, {}, {}}, [](ChunkFields* f) { f->size = 0; })));
  bodies.emplace_back("size-over",
                      Body(Chunk(8, {kJpeg, {}, {}}, [](ChunkFields* f) { f->size = 0xFFFFFF; })));
  bodies.emplace_back("flag-zero",
                      Body(Chunk(8, {kJpeg, {}, {}}, [](ChunkFields* f) { f->flag = 0; })));
  bodies.emplace_back("count-zero",
                      Body(Chunk(8, {kJpeg, {}, {}}, [](ChunkFields* f) { f->entry_count = 0; })));
  // One more than kMaxEntryCount, so the smallest count that is refused as damage.
  bodies.emplace_back(
      "count-101", Body(Chunk(8, {kJpeg, {}, {}}, [](ChunkFields* f) { f->entry_count = 101; })));
  bodies.emplace_back("all-empty", Body(Chunk(8, {{}, {}, {}, {}, {}, {}})));
  // One byte of the JPEG signature and three of "RIFF": both are too short to match and get
  // ".Gbx".
  bodies.emplace_back("short-images", Body(Chunk(3, {{0xFF}, BytesOf("RIF")})));
  Bytes cut = Chunk(5, {kWebp, kJpeg});
  // The last image keeps its length of 8 but only 5 of its bytes. It is not wrapped in Body, whose
  // trailing filler would supply the missing three.
  cut.resize(cut.size() - 3);
  bodies.emplace_back("image-past-end", cut);
  Bytes huge_length = Chunk(2, {kJpeg});
  // Keeps id, marker, size, flag and version, 4 bytes each; in version 2 the first record's length
  // comes next. Added to position 24 in 32 bits, 0xFFFFFFF0 would wrap to 8, which is why ReadSpan
  // compares with what remains.
  huge_length.resize(20);
  AppendU32LittleEndian(&huge_length, 0xFFFFFFF0u);
  bodies.emplace_back("length-past-end", huge_length);

  bool ok = true;
  for (const auto& [name, body] : bodies) {
    // With &= a failed write is remembered while the remaining seeds are still written.
    ok &= map_builder::WriteFile(out + "/chunk/" + name, body);
    ok &= map_builder::WriteFile(out + "/run/" + name + ".Map.Gbx", map_builder::BuildMap(body));
  }

  // Header faults.
  const Bytes body = bodies[8].second;  // version 8
  const Bytes section = map_builder::CompressLzo1x(body);
  const auto size = static_cast<std::uint32_t>(body.size());
  // Each call changes one header field around the same valid section, unless `data` replaces it.
  // Empty `data` means the valid section, so an empty one cannot be asked for here.
  auto header = [&](const std::string& name, void (*change)(map_builder::HeaderFields*),
                    Bytes data = {}) {
    map_builder::HeaderFields fields;
    change(&fields);
    ok &= map_builder::WriteFile(
        out + "/run/" + name,
        map_builder::BuildMapFromDataSection(data.empty() ? section : data, size, fields));
  };
  header("magic", [](map_builder::HeaderFields* f) { f->magic = BytesOf("GBx"); });
  header("uncompressed", [](map_builder::HeaderFields* f) { f->format[2] = 'U'; });
  header("class-24003000", [](map_builder::HeaderFields* f) { f->class_id = 0x24003000; });
  header("class-21080000", [](map_builder::HeaderFields* f) { f->class_id = 0x21080000; });
  header("class-wrong", [](map_builder::HeaderFields* f) { f->class_id = 0x03043001; });
  header("user-data", [](map_builder::HeaderFields* f) { f->user_data = BytesOf("user data"); });
  // Adding the 8 bytes behind the user data gives 0x100000007, which would be 7 in 32 bits.
  header("user-data-huge", [](map_builder::HeaderFields* f) { f->user_data_length = 0xFFFFFFFF; });
  header("compressed-over", [](map_builder::HeaderFields* f) { f->compressed_size = 0x7FFFFFFF; });
  header("compressed-zero", [](map_builder::HeaderFields* f) { f->compressed_size = 0; });
  header("uncompressed-zero", [](map_builder::HeaderFields* f) { f->uncompressed_size = 0; });
  // Less than the body's real size, so decompression runs out of room.
  header("uncompressed-less", [](map_builder::HeaderFields* f) { f->uncompressed_size = 100; });
  Bytes extra = section;
  extra.push_back(0);
  header(
      "extra-byte", [](map_builder::HeaderFields*) {}, extra);
  header(
      "not-lzo", [](map_builder::HeaderFields*) {}, BytesOf("\xFF\xFF\xFF\xFF\x01\x02"));
  // Passes the magic check and then has no header left to read.
  ok &= map_builder::WriteFile(out + "/run/only-magic", BytesOf("GBX"));
  return ok ? 0 : 1;
}

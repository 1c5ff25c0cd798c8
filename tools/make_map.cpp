// quorvex-make-map: writes a map file whose body holds some filler and then a
// lightmap chunk carrying the given files as its image records.
//
//   quorvex-make-map OUTPUT VERSION IMAGE...
//
// The images fill the entries in order; VERSION decides how many records an
// entry has (1 for 2, 2 for 3 to 5, 3 for 6 and above).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tools/map_builder.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s OUTPUT VERSION IMAGE...\n", argv[0]);
    return 2;
  }
  map_builder::ChunkFields fields;
  fields.version = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
  std::vector<map_builder::Bytes> records;
  for (int i = 3; i < argc; ++i) {
    map_builder::Bytes image;
    if (!map_builder::ReadFile(argv[i], &image)) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 1;
    }
    records.push_back(image);
  }
  if (records.size() % map_builder::RecordsPerEntry(fields.version) != 0) {
    std::fprintf(stderr, "the images do not fill whole entries of version %u\n", fields.version);
    return 2;
  }
  // An odd-sized filler puts the chunk at an odd position, as in real maps.
  map_builder::Bytes body = map_builder::Filler(4097);
  map_builder::AppendBytes(&body, map_builder::BuildLightMapChunk(records, fields));
  map_builder::AppendBytes(&body, map_builder::Filler(64, 2));
  if (!map_builder::WriteFile(argv[1], map_builder::BuildMap(body))) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}

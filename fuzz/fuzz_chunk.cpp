// Fuzz target: the lightmap chunk reader on a body given directly, writing
// its images into a private folder.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "lightmap/lightmap_chunk.h"
#include "map/map_body.h"
#include "platform/posix/text.h"

namespace {
std::u16string g_base_name;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string base = FuzzFolder() + "/Track";
  g_base_name = platform::DecodeNativeText(base.data(), base.size());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 0xFFFFFFFFu) return -1;
  // libFuzzer hands over a heap block of exactly `size` bytes, so a read past
  // the body's end is caught.
  ExtractLightMaps(MapBody{data, static_cast<std::uint32_t>(size)}, g_base_name.c_str());
  EmptyFuzzFolder();
  return 0;
}

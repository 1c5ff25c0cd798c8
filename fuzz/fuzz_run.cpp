// Fuzz target: the whole run, from a map file's bytes to the image files.
//
// Each input is written as a map into a private folder, one map's run is made
// on it with the real platform layer, and the images it wrote are removed again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/extract_map.h"
#include "fuzz/fuzz_support.h"
#include "platform/posix/text.h"
#include "tools/map_builder.h"

namespace {
std::string g_map_path;
std::u16string g_argument;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_map_path = FuzzFolder() + "/Track.Map.Gbx";
  g_argument = platform::DecodeNativeText(g_map_path.data(), g_map_path.size());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!map_builder::WriteFile(g_map_path, data, size)) std::abort();
  ExtractMap(g_argument.c_str());
  EmptyFuzzFolder();
  return 0;
}

#include "app/extract_map.h"

#include <cstdint>

#include "app/messages.h"
#include "app/report.h"
#include "lightmap/lightmap_chunk.h"
#include "map/map_body.h"

namespace {

// Gives back what the run holds, in the reverse of the order it was acquired.
void ReleaseRunResources(RunResources* resources) {
  if (resources->body != nullptr) platform::FreeBlock(resources->body);
  if (resources->compressed != nullptr) platform::FreeBlock(resources->compressed);
  if (resources->map_file != platform::kNoFile) platform::CloseFile(resources->map_file);
  *resources = RunResources{};
}

}  // namespace

void CopyPath(const platform::PathChar* source, platform::PathChar* destination) {
  std::uint32_t i = 0;
  // The bound is tested first, so source[kMaxPathUnits] is never read and the terminator still
  // fits.
  for (; i < platform::kMaxPathUnits && source[i] != 0; ++i) destination[i] = source[i];
  destination[i] = 0;
}

void DeriveBaseName(const platform::PathChar* map_path, platform::PathChar* base_name,
                    const MapOptions& options) {
  CopyPath(map_path, base_name);
  platform::PathChar* file_name = base_name;
  // With neither option the search covers the whole path: Old.Map.Gbx.d/Track.Map.Gbx is cut to
  // Old.
  if (options.cut_in_file_name || options.output_folder != nullptr) {
    for (platform::PathChar* at = base_name; *at != 0; ++at) {
      if (*at == u'/') file_name = at + 1;
    }
  }
  const platform::PathChar* cut = platform::FindIgnoringCase(file_name, u".Map.Gbx");
  if (cut == nullptr) cut = platform::FindIgnoringCase(file_name, u".Gbx");
  // file_name points into base_name, so this shortens the part appended below too.
  if (cut != nullptr) base_name[cut - base_name] = 0;
  if (options.output_folder == nullptr) return;

  // FOLDER + '/' + the file name's part, as much as fits.
  platform::PathChar moved[platform::kPathBufferUnits];
  // Built in a separate buffer because file_name still lies inside base_name, which would be
  // overwritten while being read.
  std::uint32_t length = 0;
  const auto append = [&](const platform::PathChar* text) {
    for (; *text != 0 && length < platform::kMaxPathUnits; ++text) moved[length++] = *text;
  };
  append(options.output_folder);
  append(u"/");
  append(file_name);
  moved[length] = 0;
  CopyPath(moved, base_name);
}

bool ExtractMap(const platform::PathChar* map_path, const MapOptions& options) {
  std::uint32_t units = 0;
  while (units <= platform::kMaxPathUnits && map_path[units] != 0) ++units;
  // PathExists first, so that a backend can say why a path that is too long
  // is not found.
  if (!platform::PathExists(map_path) || units > platform::kMaxPathUnits) {
    return ReportFailure(messages::kSourceNotFound);
  }
  platform::PathChar base_name[platform::kPathBufferUnits];
  DeriveBaseName(map_path, base_name, options);

  RunResources resources;
  bool extracted = false;
  if (ReadMapBody(map_path, &resources)) {
    const MapBody body{static_cast<const std::uint8_t*>(resources.body), resources.body_length};
    extracted = ExtractLightMaps(body, base_name, options.images);
  }
  ReleaseRunResources(&resources);
  return extracted;
}

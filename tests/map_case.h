// Shared pieces of the end-to-end tests: a map in a fresh folder, run through
// the built tool, with the checks that hold for every run.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tool_runner.h"

// A tiny JPEG-like and WebP-like image: the tool only looks at the first bytes.
inline Bytes JpegImage(std::uint8_t tag = 1) {
  return {0xFF, 0xD8, 0xFF, 0xE0, tag, 0xFF, 0xD9};
}
inline Bytes WebpImage(std::uint8_t tag = 1) {
  Bytes image = map_builder::BytesOf("RIFF");
  map_builder::AppendU32LittleEndian(&image, 5);
  map_builder::AppendBytes(&image, map_builder::BytesOf("WEBP"));
  image.push_back(tag);
  return image;
}

// A body that decompresses cleanly and yields one image, Track.LightMap1.jpg.
inline Bytes OneImageBody() {
  Bytes body = map_builder::Filler(101);
  map_builder::AppendBytes(&body, map_builder::BuildLightMapChunk({JpegImage(), {}, {}}));
  return body;
}

// A body whose lightmap chunk is of version 9, above the highest known: one
// warning, then read as version 8, it yields Track.LightMap1.jpg.
inline Bytes Version9Body() {
  map_builder::ChunkFields newer;
  newer.version = 9;
  Bytes body = map_builder::Filler(40);
  map_builder::AppendBytes(&body, map_builder::BuildLightMapChunk({JpegImage(), {}, {}}, newer));
  return body;
}

struct Outcome {
  std::string map;                   // the argument the tool was given
  std::string err;                   // what the tool printed: its messages
  std::vector<std::string> written;  // the folder's entries besides the map
};

// Writes `map` to `dir`/`name`, runs the tool on that path and checks what
// every run must show: nothing on standard output, the map file unchanged,
// and the exit code that fits what the run did (on Linux 0 only when it
// wrote images and printed at most the version warning).
inline Outcome RunOnMap(const TempDir& dir, const Bytes& map,
                        const std::string& name = "Track.Map.Gbx", const RunOptions& options = {}) {
  const std::string path = dir / name;
  EXPECT_TRUE(map_builder::WriteFile(path, map));
  const RunResult result = RunTool({path}, options);
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.out, "");
  Bytes after;
  EXPECT_TRUE(ReadFile(path, &after));
  EXPECT_TRUE(after == map) << "the map file was changed";
  Outcome outcome{path, result.err, {}};
  for (const std::string& entry : ListFolder(dir.path())) {
    if (entry != name) outcome.written.push_back(entry);
  }
  const bool extracted =
      !outcome.written.empty() &&
      (result.err.empty() ||
       result.err == MessageLines(path, {"warning: Unsupported lightmap chunk version."}));
  // A map that holds no lightmaps ends with that message, and a status of
  // its own on Linux.
  const auto ends_with = [&](const std::string& text) {
    const std::string line = text + "\n";
    return result.err.size() >= line.size() &&
           result.err.compare(result.err.size() - line.size(), line.size(), line) == 0;
  };
  const bool without_lightmaps =
      !extracted && (ends_with("No lightmaps found.") || ends_with("Lightmap chunk not found."));
  EXPECT_EQ(result.exit_code,
            without_lightmaps ? ExitCodeWithoutLightMaps() : ExitCodeFor(extracted));
  return outcome;
}

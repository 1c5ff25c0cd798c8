// The bundled sample map: the builder makes it anew from the images beside
// it, and the tool gives those images back byte for byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/map_case.h"
#include "tests/tool_runner.h"
#include "tools/map_builder.h"

namespace {

// Both tests build their paths on this. The macro has to expand to a quoted literal, since it is
// joined to "/examples" by placing the two side by side.
const std::string kExamples = QUORVEX_SOURCE_DIR "/examples";

TEST(Sample, BuilderMakesTheBundledMap) {
  if (UnderWine()) GTEST_SKIP() << "the builder is not the tool";
  TempDir dir;
  // The WebP goes before the JPEG because the comparison below is byte for byte; the same order
  // shows in the extraction test, where image 1 is the WebP and image 2 the JPEG.
  const std::string command = std::string(QUORVEX_MAKE_MAP_PATH) + " " + (dir / "Sample.Map.Gbx") +
                              " 5 " + kExamples + "/images/LightMap-b.webp " + kExamples +
                              "/images/LightMap-a.jpg";
  ASSERT_EQ(std::system(command.c_str()), 0);
  Bytes made, bundled;
  ASSERT_TRUE(ReadFile(dir / "Sample.Map.Gbx", &made));
  ASSERT_TRUE(ReadFile(kExamples + "/Sample.Map.Gbx", &bundled));
  // Compared inside EXPECT_TRUE so that a mismatch does not print both files' bytes.
  EXPECT_TRUE(made == bundled);
}

TEST(Sample, ToolExtractsItsWebpAndJpeg) {
  TempDir dir;
  Bytes map, webp, jpeg, out1, out2;
  ASSERT_TRUE(ReadFile(kExamples + "/Sample.Map.Gbx", &map));
  ASSERT_TRUE(ReadFile(kExamples + "/images/LightMap-b.webp", &webp));
  ASSERT_TRUE(ReadFile(kExamples + "/images/LightMap-a.jpg", &jpeg));
  const Outcome outcome = RunOnMap(dir, map, "Sample.Map.Gbx");
  EXPECT_EQ(outcome.err, "");
  // The list is compared whole, so a missing, extra or differently numbered image fails here
  // before any content is read.
  EXPECT_EQ(outcome.written,
            (std::vector<std::string>{"Sample.LightMap1.webp", "Sample.LightMap2.jpg"}));
  ASSERT_TRUE(ReadFile(dir / "Sample.LightMap1.webp", &out1));
  ASSERT_TRUE(ReadFile(dir / "Sample.LightMap2.jpg", &out2));
  EXPECT_TRUE(out1 == webp);
  EXPECT_TRUE(out2 == jpeg);
}

}  // namespace

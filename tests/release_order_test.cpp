// What the run holds is given back in the reverse order of its acquisition,
// and only after the message has been shown. The platform's trace seam
// records the order of the calls.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/extract_map.h"
#include "platform/posix/message_line.h"
#include "platform/posix/text.h"
#include "platform/trace.h"
#include "tests/map_case.h"
#include "tests/tool_runner.h"
#include "tools/map_builder.h"

namespace {

std::vector<std::string> g_calls;
std::vector<std::uintptr_t> g_blocks;  // in the order they were had

// Records each call by name; a block operation names its block by the order
// in which the run had it: the compressed buffer comes first, then the body.
void Record(const char* operation, std::uintptr_t block) {
  std::string call = operation;
  if (call == "AllocateZeroed" && block != 0) g_blocks.push_back(block);
  if (call == "FreeBlock") {
    const char* names[] = {"compressed", "body"};
    std::string which = "unknown";
    for (std::size_t i = 0; i < g_blocks.size() && i < 2; ++i) {
      if (g_blocks[i] == block) which = names[i];
    }
    call += "(" + which + ")";
  }
  g_calls.push_back(call);
}

// Runs one map's run on `map`, its messages naming it "Track.Map.Gbx", and
// returns the calls from the last read or allocation on, with the messages
// printed and whether the map was extracted.
std::vector<std::string> CallsAtTheEnd(const Bytes& map, std::string* err,
                                       bool* extracted = nullptr) {
  TempDir dir;
  const std::string path = dir / "Track.Map.Gbx";
  EXPECT_TRUE(map_builder::WriteFile(path, map));
  const std::u16string argument = platform::DecodeNativeText(path.data(), path.size());
  g_calls.clear();
  g_blocks.clear();
  ::testing::internal::CaptureStderr();
  platform::SetMessageMap("Track.Map.Gbx");
  platform::SetTraceHook(Record);
  const bool done = ExtractMap(argument.c_str());
  platform::SetTraceHook(nullptr);
  platform::SetMessageMap(nullptr);
  if (extracted != nullptr) *extracted = done;
  *err = ::testing::internal::GetCapturedStderr();
  std::size_t from = 0;
  for (std::size_t i = 0; i < g_calls.size(); ++i) {
    if (g_calls[i] == "AllocateZeroed" || g_calls[i] == "ReadFromFile" ||
        g_calls[i] == "OpenFileForReading") {
      from = i;
    }
  }
  return {g_calls.begin() + static_cast<std::ptrdiff_t>(from), g_calls.end()};
}

using Calls = std::vector<std::string>;

TEST(ReleaseOrder, AfterALateFailureBodyThenCompressedThenFile) {
  Bytes map = map_builder::BuildMap(OneImageBody());
  map.pop_back();  // the data section comes up short
  std::string err;
  EXPECT_EQ(CallsAtTheEnd(map, &err), (Calls{"ReadFromFile", "ShowWarning", "FreeBlock(body)",
                                             "FreeBlock(compressed)", "CloseFile"}));
  EXPECT_EQ(err, MessageLines("Track.Map.Gbx", {"Error while reading source file."}));
}

TEST(ReleaseOrder, BodyThatCannotBeHadGivesBackCompressedThenFile) {
  map_builder::HeaderFields fields;
  fields.uncompressed_size = 0;
  std::string err;
  EXPECT_EQ(CallsAtTheEnd(map_builder::BuildMap(OneImageBody(), fields), &err),
            (Calls{"AllocateZeroed", "ShowWarning", "FreeBlock(compressed)", "CloseFile"}));
  EXPECT_EQ(err, MessageLines("Track.Map.Gbx", {"Out of memory."}));
}

TEST(ReleaseOrder, HeaderFailureGivesBackTheFile) {
  std::string err;
  EXPECT_EQ(CallsAtTheEnd(map_builder::BytesOf("GBx"), &err),
            (Calls{"ReadFromFile", "ShowWarning", "CloseFile"}));
  EXPECT_EQ(err, MessageLines("Track.Map.Gbx", {"Invalid or unsupported file format."}));
}

TEST(ReleaseOrder, SuccessGivesBackEverythingWithoutAMessage) {
  std::string err;
  bool extracted = false;
  const Calls calls = CallsAtTheEnd(map_builder::BuildMap(OneImageBody()), &err, &extracted);
  EXPECT_EQ(err, "");
  EXPECT_TRUE(extracted);
  EXPECT_EQ(calls,
            (Calls{"ReadFromFile", "CreateFileForWriting", "WriteToFile", "FinishWrittenFile",
                   "FreeBlock(body)", "FreeBlock(compressed)", "CloseFile"}));
}

}  // namespace

// The map file's header and data section, through the built tool: which
// message each damaged file gets, and that a sound file goes on to its images.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/case_name.h"
#include "tests/map_case.h"
#include "tests/tool_runner.h"
#include "tools/map_builder.h"

namespace {

using map_builder::AppendBytes;
using map_builder::AppendU32LittleEndian;
using map_builder::BuildMap;
using map_builder::BuildMapFromDataSection;
using map_builder::BytesOf;
using map_builder::CompressLzo1x;
using map_builder::HeaderFields;

constexpr const char* kSuccess = nullptr;  // no message, Track.LightMap1.jpg written

Bytes MapWith(void (*change)(HeaderFields*)) {
  HeaderFields fields;
  change(&fields);
  return BuildMap(OneImageBody(), fields);
}

Bytes Prefix(std::size_t length) {
  Bytes map = BuildMap(OneImageBody());
  map.resize(length);
  return map;
}

// A data section that is one complete stream of `size` zero-free bytes.
Bytes StreamOf(std::size_t size) {
  return CompressLzo1x(map_builder::Filler(size));
}

struct HeaderCase {
  const char* name;
  Bytes (*build)();
  const char* message;
  std::uint64_t needs_memory = 0;  // bytes the run must be able to have at once
};

const HeaderCase kHeaderCases[] = {
    // The magic: the one read whose failure is a format error.
    {"TwoBytes", [] { return BytesOf("GB"); }, "Invalid or unsupported file format."},
    {"LowerCaseX", [] { return MapWith([](HeaderFields* f) { f->magic = BytesOf("GBx"); }); },
     "Invalid or unsupported file format."},
    {"LettersSwapped", [] { return MapWith([](HeaderFields* f) { f->magic = BytesOf("BGX"); }); },
     "Invalid or unsupported file format."},
    // Exactly "GBX": the move over the next two bytes passes the end, the
    // format read comes up short.
    {"OnlyMagic", [] { return BytesOf("GBX"); }, "Error while reading source file."},
    // Cut inside each later field.
    {"CutInFormatBytes", [] { return Prefix(7); }, "Error while reading source file."},
    {"CutInClassId", [] { return Prefix(11); }, "Error while reading source file."},
    {"CutInUserDataLength", [] { return Prefix(16); }, "Error while reading source file."},
    {"CutInUncompressedSize", [] { return Prefix(27); }, "Error while reading source file."},
    {"CutInCompressedSize", [] { return Prefix(31); }, "Error while reading source file."},
    // Format byte 3 (offset 7) alone marks an uncompressed section.
    {"FormatBUCR", [] { return MapWith([](HeaderFields*) {}); }, kSuccess},
    {"FormatBUUR", [] { return MapWith([](HeaderFields* f) { f->format[2] = 'U'; }); },
     "Uncompressed maps not supported."},
    {"LowerCaseUAtOffset7", [] { return MapWith([](HeaderFields* f) { f->format[2] = 'u'; }); },
     kSuccess},
    {"UAtOffsets5And6And8",
     [] {
       return MapWith([](HeaderFields* f) {
         f->format[0] = 'U';
         f->format[1] = 'U';
         f->format[3] = 'U';
       });
     },
     kSuccess},
    // The compression mark is tested before the class id.
    {"UncompressedAndWrongClassId",
     [] {
       return MapWith([](HeaderFields* f) {
         f->format[2] = 'U';
         f->class_id = 0x12345678;
       });
     },
     "Uncompressed maps not supported."},
    {"ClassIdPlusOne", [] { return MapWith([](HeaderFields* f) { f->class_id = 0x03043001; }); },
     "Invalid or unsupported file format."},
    {"ClassId24003000", [] { return MapWith([](HeaderFields* f) { f->class_id = 0x24003000; }); },
     kSuccess},
    {"ClassId21080000", [] { return MapWith([](HeaderFields* f) { f->class_id = 0x21080000; }); },
     kSuccess},
    // What the tool moves over is never looked at.
    {"UntestedBytesAnything",
     [] {
       return MapWith([](HeaderFields* f) {
         f->version[0] = 0xFF;
         f->version[1] = 'U';
         f->user_data = BytesOf("GBX\x3D\x30\x04\x03PIKS");
         for (auto& byte : f->after_user_data) byte = 0xEE;
       });
     },
     kSuccess},
    {"UserDataPastTheEnd",
     [] { return MapWith([](HeaderFields* f) { f->user_data_length = 1000000; }); },
     "Error while reading source file."},
    // L = 0xFFFFFFFF: the move is 4,294,967,303 bytes. Wrapped to 32 bits it
    // would be 7, landing on a sound size pair and data section planted here.
    {"UserDataLengthDoesNotWrap",
     [] {
       const Bytes body = OneImageBody();
       const Bytes section = CompressLzo1x(body);
       HeaderFields fields;
       fields.user_data_length = 0xFFFFFFFFu;
       Bytes planted(7, 0);
       AppendU32LittleEndian(&planted, static_cast<std::uint32_t>(body.size()));
       AppendU32LittleEndian(&planted, static_cast<std::uint32_t>(section.size()));
       AppendBytes(&planted, section);
       fields.user_data = planted;
       return BuildMapFromDataSection({}, 0, fields);
     },
     "Error while reading source file."},
    // The compressed size against the whole file's size.
    {"CompressedSizeOneOverFileSize",
     [] {
       Bytes map = BuildMap(OneImageBody());
       HeaderFields fields;
       fields.compressed_size = static_cast<std::uint32_t>(map.size() + 1);
       return BuildMapFromDataSection(CompressLzo1x(OneImageBody()),
                                      static_cast<std::uint32_t>(OneImageBody().size()), fields);
     },
     "Error while reading source file."},
    {"CompressedSizeEqualToFileSize",
     [] {
       Bytes map = BuildMap(OneImageBody());
       HeaderFields fields;
       fields.compressed_size = static_cast<std::uint32_t>(map.size());
       return BuildMapFromDataSection(CompressLzo1x(OneImageBody()),
                                      static_cast<std::uint32_t>(OneImageBody().size()), fields);
     },
     "Error while reading source file."},
    {"DataAfterTheSectionIgnored",
     [] {
       return BuildMapFromDataSection(CompressLzo1x(OneImageBody()),
                                      static_cast<std::uint32_t>(OneImageBody().size()), {},
                                      BytesOf("trailing bytes never read"));
     },
     kSuccess},
    // A buffer of 0 bytes is never to be had.
    {"UncompressedSizeZero",
     [] { return MapWith([](HeaderFields* f) { f->uncompressed_size = 0; }); }, "Out of memory."},
    {"CompressedSizeZero", [] { return MapWith([](HeaderFields* f) { f->compressed_size = 0; }); },
     "Out of memory."},
    // Both buffers come before the read: a huge body and a short section
    // still get to the read (where the host lets a process have 4 GiB).
    {"HugeBodyShortSection",
     [] {
       Bytes map = BuildMapFromDataSection(StreamOf(500), 0xFFFFFFFFu);
       map.pop_back();
       return map;
     },
     "Error while reading source file.", std::uint64_t{0xFFFFFFFFu} + (64u << 20)},
    // The stream must end exactly at the section's end and fill the body.
    {"OneExtraByteInSection",
     [] {
       Bytes section = StreamOf(1000);
       section.push_back(0);
       return BuildMapFromDataSection(section, 1000);
     },
     "Could not decompress data section."},
    {"StreamShorterThanDeclared", [] { return BuildMapFromDataSection(StreamOf(1000), 1001); },
     "Could not decompress data section."},
    {"StreamLongerThanDeclared", [] { return BuildMapFromDataSection(StreamOf(1000), 999); },
     "Could not decompress data section."},
    {"SectionCutShortOfItsStream",
     [] {
       Bytes section = StreamOf(1000);
       section.pop_back();
       return BuildMapFromDataSection(section, 1000);
     },
     "Could not decompress data section."},
    {"SectionNotAStream",
     [] { return BuildMapFromDataSection(BytesOf("\xFF\xFF\xFF\xFF not lzo"), 1000); },
     "Could not decompress data section."},
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const HeaderCase& c, std::ostream* out) {
  *out << c.name;
}

class HeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderTest, GivesItsMessage) {
  const HeaderCase& c = GetParam();
  std::string why;
  if (c.needs_memory != 0 && !HostLetsAProcessHave(c.needs_memory, &why)) GTEST_SKIP() << why;
  TempDir dir;
  const Outcome outcome = RunOnMap(dir, c.build());
  if (c.message == kSuccess) {
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.written, std::vector<std::string>{"Track.LightMap1.jpg"});
  } else {
    EXPECT_EQ(outcome.err, MessageLines(outcome.map, {c.message}));
    EXPECT_TRUE(outcome.written.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Map, HeaderTest, ::testing::ValuesIn(kHeaderCases), CaseName());

// An address-space limit makes allocation fail for real. The sanitized build
// reserves far more address space than any limit allows, so these runs use
// the plain build.
RunOptions Limited(std::uint64_t bytes) {
  RunOptions options;
  options.tool = QUORVEX_PLAIN_TOOL_PATH;
  options.address_space_limit = bytes;
  return options;
}

TEST(MapMemory, BodyThatCannotBeHadIsOutOfMemoryBeforeTheShortRead) {
  if (UnderWine() || InBrowserModule()) GTEST_SKIP() << "an address-space limit is a Linux fault";
  TempDir dir;
  Bytes map = BuildMapFromDataSection(StreamOf(500), 0xF0000000u);
  map.resize(map.size() - 10);  // the section is cut short as well
  const Outcome outcome = RunOnMap(dir, map, "Track.Map.Gbx", Limited(512u << 20));
  EXPECT_EQ(outcome.err, MessageLines(outcome.map, {"Out of memory."}));
}

// The WebAssembly module's memory ends at 2 GiB: a body declared beyond
// what it can still have is a block that cannot be had, whatever the host
// has. The module goes on with the next map handed to it.
TEST(MapMemory, BodyBeyondTheModulesMemoryIsOutOfMemory) {
  if (!InBrowserModule()) GTEST_SKIP() << "the WebAssembly module's own limit";
  for (const std::uint32_t declared : {0x80000000u, 0xF0000000u, 0xFFFFFFFFu}) {
    TempDir dir;
    Bytes map = BuildMapFromDataSection(StreamOf(500), declared);
    map.pop_back();
    ASSERT_TRUE(map_builder::WriteFile(dir / "Huge.Map.Gbx", map));
    ASSERT_TRUE(map_builder::WriteFile(dir / "Track.Map.Gbx", BuildMap(OneImageBody())));
    const RunResult result = RunTool({dir / "Huge.Map.Gbx", dir / "Track.Map.Gbx"});
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, MessageLines(dir / "Huge.Map.Gbx", {"Out of memory."})) << declared;
    EXPECT_EQ(ListFolder(dir.path()),
              (std::vector<std::string>{"Huge.Map.Gbx", "Track.LightMap1.jpg", "Track.Map.Gbx"}));
  }
}

// A sparse file of 3 GiB whose data section claims about all of it, under a
// limit of 1 GiB: the compressed size is held against the file's size first,
// and only what passes that test goes on to the allocation.
struct SparseCase {
  const char* name;
  std::uint32_t compressed_size;
  const char* message;
};

const SparseCase kSparseCases[] = {
    {"NearlyAllOfTheFile", 0xBFFFFF00u, "Out of memory."},
    {"ExactlyTheFileSize", 0xC0000000u, "Out of memory."},
    {"OneByteMoreThanTheFile", 0xC0000001u, "Error while reading source file."},
};

void PrintTo(const SparseCase& c, std::ostream* out) {
  *out << c.name;
}

class CompressedBufferTest : public ::testing::TestWithParam<SparseCase> {};

TEST_P(CompressedBufferTest, SizeAgainstTheFileThenTheAllocation) {
  if (UnderWine() || InBrowserModule()) GTEST_SKIP() << "an address-space limit is a Linux fault";
  const SparseCase& c = GetParam();
  TempDir dir;
  const std::string path = dir / "Track.Map.Gbx";
  HeaderFields fields;
  fields.compressed_size = c.compressed_size;
  ASSERT_TRUE(map_builder::WriteFile(path, BuildMapFromDataSection({}, 1000, fields)));
  ASSERT_EQ(truncate(path.c_str(), 0xC0000000LL), 0);
  const RunResult result = RunTool({path}, Limited(1u << 30));
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.exit_code, ExitCodeFor(false));
  EXPECT_EQ(result.err, MessageLines(path, {c.message}));
}

INSTANTIATE_TEST_SUITE_P(MapMemory, CompressedBufferTest, ::testing::ValuesIn(kSparseCases),
                         CaseName());

TEST(MapMemory, SameMapRunsWithoutTheLimit) {
  // The plain build itself works: the limit, not the build, makes the
  // difference above.
  if (UnderWine() || InBrowserModule()) GTEST_SKIP() << "an address-space limit is a Linux fault";
  TempDir dir;
  const Outcome outcome = RunOnMap(dir, BuildMap(OneImageBody()), "Track.Map.Gbx", Limited(0));
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.written, std::vector<std::string>{"Track.LightMap1.jpg"});
}

TEST(MapSize, LargeBodyWithAndWithoutHugePages) {
  // A body of 6 MiB: both buffers are large enough to be advised for huge
  // pages. With the kernel's huge pages off for the process the advice is
  // refused or ignored, and the run is the same.
  Bytes body = map_builder::Filler(6u << 20);
  AppendBytes(&body, map_builder::BuildLightMapChunk({JpegImage(), {}, {}}));
  const Bytes map = BuildMap(body);
  for (const bool disabled : {false, true}) {
    if (disabled && UnderWine()) continue;
    TempDir dir;
    RunOptions options;
    options.huge_pages_disabled = disabled;
    const Outcome outcome = RunOnMap(dir, map, "Track.Map.Gbx", options);
    EXPECT_EQ(outcome.err, "") << (disabled ? "huge pages off" : "huge pages on");
    EXPECT_EQ(outcome.written, std::vector<std::string>{"Track.LightMap1.jpg"});
  }
}

TEST(MapSize, MapOfMoreThan4GiBIsReadLikeAnyOther) {
  if (InBrowserModule()) GTEST_SKIP() << "a page holds the map in memory: no file of 4 GiB fits";
  // User data of nearly 4 GiB puts the data section past the 4 GiB mark, so
  // the file is larger than 4 GiB: its size must be capped at 0xFFFFFFFF, not
  // cut to its low 32 bits (which would leave a few dozen bytes, less than the
  // data section). The file is sparse, so nothing of that size is written.
  TempDir dir;
  const std::string path = dir / "Track.Map.Gbx";
  const Bytes body = OneImageBody();
  const Bytes section = CompressLzo1x(body);
  const std::uint32_t user_data_length = 0xFFFFFF80u;
  HeaderFields fields;
  fields.user_data_length = user_data_length;
  const Bytes head = BuildMapFromDataSection({}, 0, fields);  // up to the user data
  Bytes tail(8, 0);                                           // the eight bytes behind it
  AppendU32LittleEndian(&tail, static_cast<std::uint32_t>(body.size()));
  AppendU32LittleEndian(&tail, static_cast<std::uint32_t>(section.size()));
  AppendBytes(&tail, section);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, head.data(), 17, 0), 17);
  ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), 17 + off_t{user_data_length}),
            static_cast<ssize_t>(tail.size()));
  close(fd);
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  ASSERT_GT(static_cast<std::uint64_t>(info.st_size), 0xFFFFFFFFull) << "not past 4 GiB";
  const RunResult result = RunTool({path});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(FileExists(dir / "Track.LightMap1.jpg"));
}

}  // namespace

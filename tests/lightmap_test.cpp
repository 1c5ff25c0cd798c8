// The lightmap chunk and its image files, through the built tool.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/case_name.h"
#include "tests/map_case.h"
#include "tests/tool_runner.h"
#include "tools/map_builder.h"

namespace {

using map_builder::AppendBytes;
using map_builder::AppendU32LittleEndian;
using map_builder::BuildLightMapChunk;
using map_builder::BuildMap;
using map_builder::BytesOf;
using map_builder::ChunkFields;
using map_builder::Filler;

using Files = std::vector<std::pair<std::string, Bytes>>;  // name in the folder, contents

// What a case's build function returns: the body to put into a map, and the outcome that body must
// lead to. ChunkTest compares the folder with `files` in both directions, so an empty `files`
// states that the run may write no image at all.
struct Built {
  Bytes body;
  Files files;  // exactly the files the run must leave beside the map
};

// One row of the table. `build` is a plain function pointer, so a row's lambda cannot capture
// anything; it uses the namespace constants below instead, and runs only when its test runs.
// `messages` are the expected lines in order; an empty list stands for a run without complaint.
struct ChunkCase {
  const char* name;
  Built (*build)();
  std::vector<std::string> messages;
};

// Sample images whose first bytes decide the extension expected of them: A, D and F must be stored
// as .jpg, B and E as .webp. C starts like neither of these and so takes the fallback .Gbx.
// Changing a first byte here changes the file names expected across the table.
const Bytes kA = JpegImage('A');
const Bytes kB = WebpImage('B');
const Bytes kC = BytesOf("GBX-C");
const Bytes kD = JpegImage('D');
const Bytes kE = WebpImage('E');
const Bytes kF = JpegImage('F');

// Puts a chunk in the middle of a body, with `before` bytes ahead of it and 16 behind. The default
// of 3 places the chunk id at an odd position. The bytes behind matter as well: a reader that ran
// past the last record would still find data there, not the end of the body.
Bytes Around(const Bytes& chunk, std::size_t before = 3) {
  Bytes body = Filler(before);
  AppendBytes(&body, chunk);
  AppendBytes(&body, Filler(16, 7));
  return body;
}

// `change` runs after the version is set and before the chunk is built, so it can make a header
// field disagree with the records, such as a size of 0 or an entry count of 0 above three real
// records. The default changes nothing.
Bytes Chunk(
    std::uint32_t version, const std::vector<Bytes>& records,
    void (*change)(ChunkFields*) = [](ChunkFields*) {}) {
  ChunkFields fields;
  fields.version = version;
  change(&fields);
  return BuildLightMapChunk(records, fields);
}

// The number is written without padding, so the tenth image is Track.LightMap10 and the first is
// Track.LightMap1.
std::string Name(int number, const char* extension) {
  return "Track.LightMap" + std::to_string(number) + extension;
}

// The images A to F of a version 8 chunk of two entries, numbered 1 to 6.
Files SixImages() {
  // A to C are the first entry and D to F the second; the numbers run on across entries and do not
  // start again at 1. Versions 6, 7 and 8 share this result, as do the versions above 8.
  return {{Name(1, ".jpg"), kA}, {Name(2, ".webp"), kB}, {Name(3, ".Gbx"), kC},
          {Name(4, ".jpg"), kD}, {Name(5, ".webp"), kE}, {Name(6, ".jpg"), kF}};
}

// Uses version 2 because it takes a single record: the one image is number 1, and only its
// extension is left to be tested.
Built Extension(const Bytes& image, const char* extension) {
  return {Around(Chunk(2, {image})), {{Name(1, extension), image}}};
}

// Each row changes one thing in an otherwise readable chunk, so that a failing row points at one
// rule of the reader. Limits come in pairs where possible, such as 100 and 101 entries, or a chunk
// size equal to the body and one above it.
const ChunkCase kChunkCases[] = {
    // Finding the chunk.
    {"BodyOfOneByte",
     [] {
       return Built{{0x3D}, {}};
     },
     {"Lightmap chunk not found."}},
    {"BodyOfThreeBytes",
     [] {
       // The first three bytes of the chunk id, which is 0x0304303D stored low byte first: 3D 30
       // 04 03. A search that compares four bytes at a time must not look past a body shorter than
       // that.
       return Built{{0x3D, 0x30, 0x04}, {}};
     },
     {"Lightmap chunk not found."}},
    {"NoChunkId",
     [] {
       return Built{Filler(5000), {}};
     },
     {"Lightmap chunk not found."}},
    {"IdAtPositionZero",
     [] {
       // With no filler the id is at the very start, so the search has to include position 0.
       return Built{Around(Chunk(2, {kA}), 0), {{Name(1, ".jpg"), kA}}};
     },
     {}},
    {"IdAtOddPosition",
     [] {
       return Built{Around(Chunk(2, {kA}), 3), {{Name(1, ".jpg"), kA}}};
     },
     {}},
    {"OnlyFirstIdCounts",
     [] {
       Bytes body = Filler(10);
       // The first chunk has the id but a different marker, and a readable chunk follows it. The
       // search must stop at the first id and report no chunk, not go on to the second.
       AppendBytes(&body, Chunk(8, {kA, kB, kC}, [](ChunkFields* f) { f->marker = 0x534B4951; }));
       AppendBytes(&body, Chunk(8, {kA, kB, kC}));
       return Built{body, {}};
     },
     {"Lightmap chunk not found."}},
    {"IdAsTheLastFourBytes",
     [] {
       Bytes body = Filler(20);
       AppendU32LittleEndian(&body, 0x0304303D);
       return Built{body, {}};
     },
     {"Lightmap chunk not found."}},
    {"IdWithoutRoomForItsMarker",
     [] {
       Bytes body = Filler(20);
       AppendU32LittleEndian(&body, 0x0304303D);
       // Three bytes follow the id where the marker takes four, so the marker cannot be compared
       // without leaving the body.
       AppendBytes(&body, BytesOf("PIK"));
       return Built{body, {}};
     },
     {"Lightmap chunk not found."}},
    // The chunk size is tested against the whole body.
    {"ChunkSizeEqualToBody",
     [] {
       Bytes chunk = Chunk(2, {kA});
       Bytes body = Around(chunk);
       // The body is built once only to learn its length. The size field has a fixed width, so
       // building the chunk again with another value in it gives a body of the same length, and
       // the field then equals that length exactly.
       const auto size = static_cast<std::uint32_t>(body.size());
       ChunkFields fields;
       fields.version = 2;
       fields.size = size;
       return Built{Around(BuildLightMapChunk({kA}, fields)), {{Name(1, ".jpg"), kA}}};
     },
     {}},
    {"ChunkSizeOneOverBody",
     [] {
       Bytes body = Around(Chunk(2, {kA}));
       ChunkFields fields;
       fields.version = 2;
       // One more than the whole body is the smallest size that must be refused; the images
       // themselves are intact, yet none may be written.
       fields.size = static_cast<std::uint32_t>(body.size() + 1);
       return Built{Around(BuildLightMapChunk({kA}, fields)), {}};
     },
     {"Error while reading source file."}},
    {"ChunkSizeZero",
     [] {
       return Built{Around(Chunk(2, {kA}, [](ChunkFields* f) { f->size = 0; })), {}};
     },
     {"Error while reading source file."}},
    // Flag and version.
    {"FlagZero",
     [] {
       // A flag of zero gets the same message as a bad version. The next two rows show that the
       // flag need not be 1: 2 and all ones are read as usual.
       return Built{Around(Chunk(2, {kA}, [](ChunkFields* f) { f->flag = 0; })), {}};
     },
     {"Unsupported lightmap chunk version."}},
    {"FlagTwo",
     [] {
       return Built{Around(Chunk(2, {kA}, [](ChunkFields* f) { f->flag = 2; })),
                    {{Name(1, ".jpg"), kA}}};
     },
     {}},
    {"FlagAllOnes",
     [] {
       return Built{Around(Chunk(2, {kA}, [](ChunkFields* f) { f->flag = 0xFFFFFFFF; })),
                    {{Name(1, ".jpg"), kA}}};
     },
     {}},
    {"VersionZero",
     [] {
       return Built{Around(Chunk(0, {kA})), {}};
     },
     {"Unsupported lightmap chunk version."}},
    {"VersionOne",
     [] {
       // The highest version that is refused outright; 2 is the lowest one that is read.
       return Built{Around(Chunk(1, {kA})), {}};
     },
     {"Unsupported lightmap chunk version."}},
    // Records per entry by version; versions below 5 have no entry count.
    {"Version2OneRecord",
     [] {
       // Three records are stored, but version 2 takes only one, so B and C must be left unread
       // without a message. The rows for versions 3 and 4 leave just C unread in the same way.
       return Built{Around(Chunk(2, {kA, kB, kC})), {{Name(1, ".jpg"), kA}}};
     },
     {}},
    {"Version3TwoRecords",
     [] {
       return Built{Around(Chunk(3, {kA, kB, kC})),
                    {{Name(1, ".jpg"), kA}, {Name(2, ".webp"), kB}}};
     },
     {}},
    {"Version4TwoRecords",
     [] {
       return Built{Around(Chunk(4, {kA, kB, kC})),
                    {{Name(1, ".jpg"), kA}, {Name(2, ".webp"), kB}}};
     },
     {}},
    {"Version5TwoEntriesOfTwo",
     [] {
       // Four records at two per entry make two entries, so the loop over entries has to run twice
       // for C and D to appear.
       return Built{Around(Chunk(5, {kA, kB, kC, kD})),
                    {{Name(1, ".jpg"), kA},
                     {Name(2, ".webp"), kB},
                     {Name(3, ".Gbx"), kC},
                     {Name(4, ".jpg"), kD}}};
     },
     {}},
    {"Version6TwoEntriesOfThree",
     [] {
       return Built{Around(Chunk(6, {kA, kB, kC, kD, kE, kF})), SixImages()};
     },
     {}},
    {"Version7TwoEntriesOfThree",
     [] {
       return Built{Around(Chunk(7, {kA, kB, kC, kD, kE, kF})), SixImages()};
     },
     {}},
    {"Version8TwoEntriesOfThree",
     [] {
       return Built{Around(Chunk(8, {kA, kB, kC, kD, kE, kF})), SixImages()};
     },
     {}},
    // Above 8: one warning, then read as version 8.
    {"Version9WarnsThenReadsAs8",
     [] {
       return Built{Around(Chunk(9, {kA, kB, kC, kD, kE, kF})), SixImages()};
     },
     {"warning: Unsupported lightmap chunk version."}},
    {"VersionHighBitWarnsThenReadsAs8",
     [] {
       // As a signed 32-bit number this version would be negative and fall among those below 2.
       // Reading it as 8 with a warning requires an unsigned comparison.
       return Built{Around(Chunk(0x80000000u, {kA, kB, kC, kD, kE, kF})), SixImages()};
     },
     {"warning: Unsupported lightmap chunk version."}},
    {"Version9ThenAnotherFailure",
     [] {
       // The warning does not end the run, so the later failure is reported after it, as a second
       // line.
       return Built{Around(Chunk(9, {kA, kB, kC}, [](ChunkFields* f) { f->entry_count = 0; })), {}};
     },
     {"warning: Unsupported lightmap chunk version.", "No lightmaps found."}},
    // The entry count.
    {"EntryCountZero",
     [] {
       return Built{Around(Chunk(8, {kA, kB, kC}, [](ChunkFields* f) { f->entry_count = 0; })), {}};
     },
     {"No lightmaps found."}},
    {"EntryCount100",
     [] {
       // At three records per entry, 300 records are 100 entries, the highest count accepted. Only
       // the first and the last hold an image: finding B shows that the reader got to the end, and
       // its number 2 shows that the 298 empty records between them took none.
       std::vector<Bytes> records(300);
       records[0] = kA;
       records[299] = kB;
       return Built{Around(Chunk(8, records)), {{Name(1, ".jpg"), kA}, {Name(2, ".webp"), kB}}};
     },
     {}},
    {"EntryCount101",
     [] {
       // 303 records are 101 entries. The count is refused before any record is read, so even the
       // image in the first record is not written.
       std::vector<Bytes> records(303);
       records[0] = kA;
       return Built{Around(Chunk(8, records)), {}};
     },
     {"Error while reading source file."}},
    {"EntryCountAllOnes",
     [] {
       return Built{
           Around(Chunk(8, {kA, kB, kC}, [](ChunkFields* f) { f->entry_count = 0xFFFFFFFF; })), {}};
     },
     {"Error while reading source file."}},
    // Empty records use no number.
    {"AllRecordsEmpty",
     [] {
       return Built{Around(Chunk(8, {{}, {}, {}, {}, {}, {}})), {}};
     },
     {"No lightmaps found."}},
    {"OneImageAmongEmpties",
     [] {
       return Built{Around(Chunk(8, {{}, {}, {}, {}, kB, {}})), {{Name(1, ".webp"), kB}}};
     },
     {}},
    {"NumbersWithoutLeadingZeros",
     [] {
       std::vector<Bytes> records;
       Files files;
       for (int i = 1; i <= 10; ++i) {
         // The empty record must not shift the numbering: the image after it is still number 4.
         if (i == 4) records.emplace_back();  // an empty record between images 3 and 4
         records.push_back(JpegImage(static_cast<std::uint8_t>(i)));
         files.emplace_back(Name(i, ".jpg"), records.back());
       }
       // Ten images and one empty record make 11; this one fills the fourth entry, since version 8
       // needs a multiple of three.
       records.emplace_back();
       return Built{Around(Chunk(8, records)), files};
     },
     {}},
    // The extension comes from the image's own first bytes.
    {"RiffIsWebp", [] { return Extension(BytesOf("RIFFanything"), ".webp"); }, {}},
    {"LowerCaseRiffIsGbx", [] { return Extension(BytesOf("riffanything"), ".Gbx"); }, {}},
    {"FFD8AloneIsJpg",
     [] {
       // Two bytes are enough to be recognised as a JPEG; nothing may require a longer image.
       return Extension({0xFF, 0xD8}, ".jpg");
     },
     {}},
    {"FFD9IsGbx",
     [] {
       return Extension({0xFF, 0xD9, 0x00}, ".Gbx");
     },
     {}},
    {"D8FFIsGbx",
     [] {
       return Extension({0xD8, 0xFF, 0x00}, ".Gbx");
     },
     {}},
    {"GbxIsGbx", [] { return Extension(BytesOf("GBX\x06"), ".Gbx"); }, {}},
    {"ThreeBytesOfRiffIsGbx", [] { return Extension(BytesOf("RIF"), ".Gbx"); }, {}},
    // A one-byte image FF followed in the body by D8: only its own byte counts.
    {"ShortImageLooksAtItsOwnBytesOnly",
     [] {
       Bytes chunk = Chunk(3, {{0xFF}, {0xD8, 0x01}});
       return Built{Around(chunk), {{Name(1, ".Gbx"), {0xFF}}, {Name(2, ".Gbx"), {0xD8, 0x01}}}};
     },
     {}},
    // Shapes real maps have.
    {"Version5WebpThenJpeg",
     [] {
       return Built{Around(Chunk(5, {kB, kA}), 4097),
                    {{Name(1, ".webp"), kB}, {Name(2, ".jpg"), kA}}};
     },
     {}},
    {"Version8SecondEntryEndsInEmpties",
     [] {
       return Built{Around(Chunk(8, {kB, kA, kE, kF, {}, {}}), 1001),
                    {{Name(1, ".webp"), kB},
                     {Name(2, ".jpg"), kA},
                     {Name(3, ".webp"), kE},
                     {Name(4, ".jpg"), kF}}};
     },
     {}},
    {"SeveralWebpInOneRecordStayOneFile",
     [] {
       // Files are made per record. Further images inside a record are neither split off nor
       // counted, so the JPEG after it is number 2.
       Bytes record = kB;
       AppendBytes(&record, kE);
       AppendBytes(&record, WebpImage('Z'));
       return Built{Around(Chunk(5, {record, kA})),
                    {{Name(1, ".webp"), record}, {Name(2, ".jpg"), kA}}};
     },
     {}},
    {"DataAfterTheLastRecordIsNotRead",
     [] {
       Bytes chunk = Chunk(2, {kA});
       AppendU32LittleEndian(&chunk, 0xFFFFFFF0);  // would be a record length running far out
       return Built{Around(chunk), {{Name(1, ".jpg"), kA}}};
     },
     {}},
    // Nothing outside the body is read. A chunk cut short is reported after
    // the files of the records that were whole.
    {"CutInChunkSize",
     [] {
       // Without filler the chunk starts at position 0, which fixes the offsets used by the cuts
       // below: id at 0, marker at 4, size at 8, flag at 12, version at 16, and from version 5 on
       // the entry count at 20. Ten bytes therefore end halfway through the size.
       Bytes body = Chunk(2, {kA});
       body.resize(10);
       return Built{body, {}};
     },
     {"Error while reading source file."}},
    {"CutInFlag",
     [] {
       // The true size would exceed the shortened body and fail the size test, with the same
       // message. A size of 1 passes that test, so the error really comes from the cut in the
       // flag. The rows below set it for the same reason.
       Bytes body = Chunk(2, {kA}, [](ChunkFields* f) { f->size = 1; });
       body.resize(14);
       return Built{body, {}};
     },
     {"Error while reading source file."}},
    {"CutInVersion",
     [] {
       Bytes body = Chunk(2, {kA}, [](ChunkFields* f) { f->size = 1; });
       body.resize(18);
       return Built{body, {}};
     },
     {"Error while reading source file."}},
    {"CutInEntryCountAfterWarning",
     [] {
       Bytes body = Chunk(9, {kA, kB, kC}, [](ChunkFields* f) { f->size = 1; });
       body.resize(22);
       return Built{body, {}};
     },
     {"warning: Unsupported lightmap chunk version.", "Error while reading source file."}},
    {"CutInRecordLength",
     [] {
       Bytes body = Chunk(3, {kA, kB}, [](ChunkFields* f) { f->size = 1; });
       // The 20 header bytes, the first record's length of four bytes and its image are whole; two
       // bytes of the second length remain. Version 3 has no entry count, so the records start at
       // 20.
       body.resize(20 + 4 + kA.size() + 2);
       return Built{body, {{Name(1, ".jpg"), kA}}};
     },
     {"Error while reading source file."}},
    {"ImageRunsPastTheEnd",
     [] {
       Bytes body = Chunk(3, {kA, kB}, [](ChunkFields* f) { f->size = 1; });
       // Only the last byte of B is gone, and B must then not be written even in part.
       body.pop_back();
       return Built{body, {{Name(1, ".jpg"), kA}}};
     },
     {"Error while reading source file."}},
    {"ImageLengthAllOnes",
     [] {
       Bytes body = Chunk(2, {kA}, [](ChunkFields* f) { f->size = 1; });
       // Keeps the header up to the version and replaces the record's length. The image would
       // start at 24, and 24 + 0xFFFFFFFF wraps to 23 in 32 bits, so an end computed that way
       // would seem to lie inside the body.
       body.resize(20);
       AppendU32LittleEndian(&body, 0xFFFFFFFF);
       AppendBytes(&body, kA);
       return Built{body, {}};
     },
     {"Error while reading source file."}},
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const ChunkCase& c, std::ostream* out) {
  *out << c.name;
}

class ChunkTest : public ::testing::TestWithParam<ChunkCase> {};

// Builds the row's body, runs the tool on it in a fresh folder, then checks messages, file names
// and contents. These are EXPECT checks, so one wrong file does not hide the state of the others.
TEST_P(ChunkTest, WritesItsImagesAndMessages) {
  const ChunkCase& c = GetParam();
  const Built built = c.build();
  TempDir dir;
  const Outcome outcome = RunOnMap(dir, BuildMap(built.body));
  EXPECT_EQ(outcome.err, MessageLines(outcome.map, c.messages));
  std::vector<std::string> expected_names;
  for (const auto& [name, bytes] : built.files) expected_names.push_back(name);
  // The rows list files by number, but the comparison is by name order, which differs from ten
  // images on: Track.LightMap10.jpg comes before Track.LightMap2.jpg.
  std::sort(expected_names.begin(), expected_names.end());
  EXPECT_EQ(outcome.written, expected_names);
  for (const auto& [name, bytes] : built.files) {
    Bytes stored;
    EXPECT_TRUE(ReadFile(dir / name, &stored));
    // Compared inside EXPECT_TRUE so that a failure prints the file's name and not two whole
    // images.
    EXPECT_TRUE(stored == bytes) << name << " does not hold the image's bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(LightMap, ChunkTest, ::testing::ValuesIn(kChunkCases), CaseName());

// Faults of the file system, made for real in the map's folder.
class ImageFileTest : public ::testing::Test {
 protected:
  // The three images are A as .jpg, B as .webp and C as .Gbx, which is why the tests below put
  // their obstacle at Track.LightMap2.webp. It returns void because ASSERT_TRUE can only be used
  // in such a function.
  void WriteMap() {
    ASSERT_TRUE(map_builder::WriteFile(map_, BuildMap(Around(Chunk(8, {kA, kB, kC})))));
  }
  // Runs the tool on the map; every run ends normally, with the exit code
  // of a run that extracted the map, or not.
  RunResult Run(bool extracted) {
    // EXPECT and not ASSERT below, since this function returns a value; the caller still gets the
    // result to check its messages.
    const RunResult result = RunTool({map_});
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, ExitCodeFor(extracted));
    return result;
  }

  TempDir dir_;
  // Initialised from dir_, so it must stay declared after it: members are initialised in order of
  // declaration.
  std::string map_ = dir_ / "Track.Map.Gbx";
};

// The second image meets a folder at its name. The first image stays, the folder is not removed,
// and the run stops there.
TEST_F(ImageFileTest, FolderAtAnImageNameStopsTheRun) {
  if (InBrowserModule()) GTEST_SKIP() << "a page keeps its images in memory, not on a disk";
  WriteMap();
  ASSERT_EQ(mkdir((dir_ / "Track.LightMap2.webp").c_str(), 0755), 0);
  EXPECT_EQ(Run(false).err,
            MessageLines(map_, {WithReason("Could not create destination file.",
                                           dir_ / "Track.LightMap2.webp", "Is a directory")}));
  // The exact list also shows that the third image was never written and that no temporary file
  // was left.
  EXPECT_EQ(
      ListFolder(dir_.path()),
      (std::vector<std::string>{"Track.LightMap1.jpg", "Track.LightMap2.webp", "Track.Map.Gbx"}));
}

TEST_F(ImageFileTest, FullDiskLeavesNothingOfThatName) {
  // A file system of 16 KiB, mounted for the one run in a mount namespace of
  // its own: the map and the first image fit, the second image (64 KiB of
  // one byte, so the map stays small) does not. Its write stops short, and
  // the partial file is deleted; the third image is never tried.
  if (UnderWine()) GTEST_SKIP() << "the small file system is mounted around a Linux process";
  if (InBrowserModule()) GTEST_SKIP() << "a page keeps its images in memory, not on a disk";
  Bytes big = WebpImage('B');
  // resize keeps the WebP start and adds only filler behind it, so the image is still stored as
  // .webp.
  big.resize(64 << 10, 0x5A);
  // Kept outside `disk`, because mounting over that folder hides whatever was in it. The script
  // copies the map in after the mount.
  const std::string source = dir_ / "Source.Map.Gbx";
  ASSERT_TRUE(map_builder::WriteFile(source, BuildMap(Around(Chunk(8, {kA, big, kC})))));
  const std::string disk = dir_ / "disk";
  ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
  // The script lists the folder itself, since the mount is gone once its namespace ends. The
  // tool's exit status is saved first because ls would overwrite it, and -A makes a leftover
  // temporary file with a leading dot visible. 77 and 78 tell a failed mount and a failed copy
  // apart from the tool's own codes.
  const char* script = R"(mount -t tmpfs -o size=16k,mode=0755 quorvex-full "$1" || exit 77
cp "$2" "$1/Track.Map.Gbx" || exit 78
"$3" "$1/Track.Map.Gbx"
status=$?
ls -A "$1"
exit $status)";
  // Outside the root user, a user namespace of its own gives the right to
  // mount.
  std::vector<std::string> command = {"--mount", "--propagation", "private"};
  // Goes to the front so that it is read as an option of unshare, before the command that unshare
  // is to run.
  if (geteuid() != 0) command.insert(command.begin(), "--map-root-user");
  // The second "sh" becomes $0 of the script, so the three paths added next are $1, $2 and $3.
  for (const char* part : {"sh", "-c", script, "sh"}) command.push_back(part);
  for (const std::string& part : {disk, source, std::string(QUORVEX_TOOL_PATH)})
    command.push_back(part);
  RunOptions options;
  options.tool = "unshare";
  const RunResult result = RunTool(command, options);
  // Exit code 1 is ambiguous: unshare may have been refused, or the tool may have failed as this
  // test expects. The output decides, since ls prints at least the map's name once the tool has
  // run. A failed copy, 78, is not skipped and fails the test.
  if (result.exited &&
      (result.exit_code == 77 || result.exit_code == 127 || result.exit_code == 1) &&
      result.out.empty()) {
    GTEST_SKIP() << "no small file system can be mounted here: " << result.err;
  }
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.exit_code, ExitCodeFor(false));
  EXPECT_EQ(result.err,
            MessageLines(disk + "/Track.Map.Gbx",
                         {WithReason("Error while writing destination file.",
                                     disk + "/Track.LightMap2.webp", "No space left on device")}));
  // Neither the partial second image nor a temporary file is left, and there is no third image.
  EXPECT_EQ(result.out, "Track.LightMap1.jpg\nTrack.Map.Gbx\n");
}

TEST_F(ImageFileTest, FileSizeLimitLeavesNothingOfThatName) {
  if (InBrowserModule()) GTEST_SKIP() << "a page keeps its images in memory, not on a disk";
  // A limit of 1 MiB and a second image of 2 MiB: its write stops short at
  // the limit, and the partial file is deleted. (Under Wine the limit holds
  // for Wine's own trace too, which stays well below it.)
  Bytes big = WebpImage('B');
  big.resize(2 << 20, 0x5A);
  ASSERT_TRUE(map_builder::WriteFile(map_, BuildMap(Around(Chunk(8, {kA, big, kC})))));
  RunOptions options;
  // Half the size of the second image, while A and the map stay far below it.
  options.file_size_limit = 1 << 20;
  const RunResult result = RunTool({map_}, options);
  // On Linux a write past the file size limit also raises SIGXFSZ, which ends a process by
  // default. The tool has to survive it to delete the partial file and report the error.
  EXPECT_TRUE(result.exited) << "ended by a signal";
  EXPECT_EQ(result.exit_code, ExitCodeFor(false));
  EXPECT_EQ(result.err,
            MessageLines(map_, {WithReason("Error while writing destination file.",
                                           dir_ / "Track.LightMap2.webp", "File too large")}));
  EXPECT_EQ(ListFolder(dir_.path()),
            (std::vector<std::string>{"Track.LightMap1.jpg", "Track.Map.Gbx"}));
}

TEST_F(ImageFileTest, ExistingImageIsReplaced) {
  WriteMap();
  // The old file is filled with a different byte, and the whole contents are compared below, so
  // both an untouched file and old bytes left behind the new image would be noticed.
  ASSERT_TRUE(map_builder::WriteFile(dir_ / "Track.LightMap1.jpg", Bytes(5000, 0x55)));
  EXPECT_EQ(Run(true).err, "");
  Bytes stored;
  ASSERT_TRUE(ReadFile(dir_ / "Track.LightMap1.jpg", &stored));
  EXPECT_TRUE(stored == kA);
}

// On Windows an image name of exactly 259 units is written and one unit more
// is refused before anything is created; on Linux both are written.
TEST(ImageName, LongestNameFitsOneMoreDoesNot) {
  for (const std::size_t extra : {0, 1}) {
    TempDir dir;
    // The first image's name: base + ".LightMap1.jpg" (14 units).
    const std::size_t base_units = 259 - 14 + extra;
    // The folder, one slash and the run of m must add up to base_units. For a folder of 20 units
    // that is 245 - 20 - 1 = 224 letters in the first round.
    const std::string base =
        dir.path() + "/" + std::string(base_units - ToolPathUnits(dir.path()) - 1, 'm');
    ASSERT_TRUE(map_builder::WriteFile(base + ".Gbx", BuildMap(Around(Chunk(2, {kA})))));
    const RunResult result = RunTool({base + ".Gbx"});
    // Only the longer name under Wine is expected to be refused.
    const bool written = extra == 0 || !UnderWine();
    EXPECT_EQ(result.exit_code, ExitCodeFor(written));
    if (written) {
      EXPECT_EQ(result.err, "");
      EXPECT_TRUE(FileExists(base + ".LightMap1.jpg"));
    } else {
      EXPECT_EQ(result.err, MessageLines(base + ".Gbx", {"Could not create destination file."}));
      // Just the map is left: a refused name leaves no image and no temporary file.
      EXPECT_EQ(ListFolder(dir.path()).size(), 1u);
    }
  }
}

}  // namespace

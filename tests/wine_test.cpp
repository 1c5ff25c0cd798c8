// What only the Windows build has: the executable's own make-up, and the
// argument text as the C runtime cuts it from the raw command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/case_name.h"
#include "tests/map_case.h"
#include "tests/tool_runner.h"
#include "tools/map_builder.h"
#include "tools/run_process.h"

namespace {

std::uint32_t U16(const Bytes& b, std::size_t at) {
  return at + 2 <= b.size() ? b[at] | b[at + 1] << 8 : 0;
}
std::uint32_t U32(const Bytes& b, std::size_t at) {
  return at + 4 <= b.size() ? U16(b, at) | U16(b, at + 2) << 16 : 0;
}

// Just enough of the PE format to read the import table and the resources.
struct PeImage {
  Bytes bytes;
  std::size_t header = 0;    // "PE\0\0"
  std::size_t optional = 0;  // the optional header
  struct Section {
    std::uint32_t address, size, file_offset;
  };
  std::vector<Section> sections;

  bool Load(const std::string& path) {
    if (!ReadFile(path, &bytes) || bytes.size() < 0x40) return false;
    header = U32(bytes, 0x3C);
    if (U32(bytes, header) != 0x00004550) return false;
    optional = header + 24;
    const std::size_t table = optional + U16(bytes, header + 20);
    for (std::uint32_t i = 0; i < U16(bytes, header + 6); ++i) {
      const std::size_t s = table + 40 * i;
      sections.push_back({U32(bytes, s + 12), std::max(U32(bytes, s + 8), U32(bytes, s + 16)),
                          U32(bytes, s + 20)});
    }
    return true;
  }
  std::uint32_t Machine() const { return U16(bytes, header + 4); }
  std::uint32_t Magic() const { return U16(bytes, optional); }
  std::uint32_t Subsystem() const { return U16(bytes, optional + 68); }
  std::uint32_t Directory(int index) const { return U32(bytes, optional + 112 + 8 * index); }
  std::size_t Offset(std::uint32_t rva) const {
    for (const Section& s : sections) {
      if (rva >= s.address && rva < s.address + s.size) return rva - s.address + s.file_offset;
    }
    return bytes.size();
  }
  std::string StringAt(std::uint32_t rva) const {
    std::string text;
    for (std::size_t at = Offset(rva); at < bytes.size() && bytes[at] != 0; ++at)
      text += static_cast<char>(bytes[at]);
    return text;
  }
  std::uint32_t DllCharacteristics() const { return U16(bytes, optional + 70); }
  // Each imported DLL, in capitals, with the names of the functions taken
  // from it (an import by ordinal as "#N").
  std::map<std::string, std::set<std::string>> Imports() const {
    std::map<std::string, std::set<std::string>> imports;
    for (std::uint32_t d = Directory(1);; d += 20) {
      const std::size_t at = Offset(d);
      if (at >= bytes.size() || U32(bytes, at + 12) == 0) break;
      std::string name = StringAt(U32(bytes, at + 12));
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
      std::set<std::string>& functions = imports[name];
      // The lookup table (or, without one, the address table): 64-bit
      // entries, up to a zero one.
      const std::uint32_t table = U32(bytes, at) != 0 ? U32(bytes, at) : U32(bytes, at + 16);
      for (std::size_t entry = Offset(table); entry + 8 <= bytes.size(); entry += 8) {
        const std::uint32_t low = U32(bytes, entry), high = U32(bytes, entry + 4);
        if (low == 0 && high == 0) break;
        functions.insert(high & 0x80000000u ? "#" + std::to_string(low & 0xFFFF)
                                            : StringAt(low + 2));  // past the hint
      }
    }
    return imports;
  }
  bool Contains(const std::string& text) const {
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
  }
  // The ids (or, for named entries, 0x80000000 | offset) of a resource directory.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ResourceEntries(
      std::uint32_t directory) const {
    const std::size_t at = Offset(Directory(2)) + directory;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;
    const std::uint32_t count = U16(bytes, at + 12) + U16(bytes, at + 14);
    for (std::uint32_t i = 0; i < count; ++i) {
      entries.emplace_back(U32(bytes, at + 16 + 8 * i), U32(bytes, at + 20 + 8 * i));
    }
    return entries;
  }
};

class WindowsExecutable : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!UnderWine()) GTEST_SKIP() << "needs the Windows build";
    ASSERT_TRUE(image_.Load(std::string(std::getenv("QUORVEX_WINE_BUILD")) + "/Quorvex.exe"));
  }
  PeImage image_;
};

TEST_F(WindowsExecutable, IsA64BitGuiProgram) {
  EXPECT_EQ(image_.Machine(), 0x8664u);
  EXPECT_EQ(image_.Magic(), 0x20Bu);
  EXPECT_EQ(image_.Subsystem(), 2u);  // IMAGE_SUBSYSTEM_WINDOWS_GUI
}

TEST_F(WindowsExecutable, CarriesNoBuildTime) {
  // The COFF header's TimeDateStamp: 0, so that two builds are the same file.
  EXPECT_EQ(U32(image_.bytes, image_.header + 8), 0u);
}

TEST_F(WindowsExecutable, ImportsOnlyTheSystemAndTheCRuntime) {
  // Every DLL it needs ships with Windows: the system's own and a C runtime
  // (the old MSVCRT or the Universal CRT), nothing to be installed with it.
  // ADVAPI32 only for the stack protector's guard, which takes its random
  // seed from there.
  const std::set<std::string> system = {"KERNEL32.DLL", "USER32.DLL", "SHLWAPI.DLL",
                                        "ADVAPI32.DLL"};
  const auto imports = image_.Imports();
  EXPECT_TRUE(imports.count("KERNEL32.DLL") && imports.count("USER32.DLL"));
  for (const auto& [module, functions] : imports) {
    const bool c_runtime = module == "MSVCRT.DLL" || module == "UCRTBASE.DLL" ||
                           module.rfind("API-MS-WIN-CRT-", 0) == 0;
    EXPECT_TRUE(system.count(module) || c_runtime) << module << " is neither";
  }
  if (imports.count("ADVAPI32.DLL")) {
    const std::set<std::string> seed = {"CryptAcquireContextA", "CryptGenRandom",
                                        "CryptReleaseContext"};
    for (const std::string& function : imports.at("ADVAPI32.DLL")) {
      EXPECT_TRUE(seed.count(function)) << "ADVAPI32 " << function << " is not the guard's seed";
    }
  }
}

TEST_F(WindowsExecutable, LoadsAtARandomAddressWithNoExecutableData) {
  const std::uint32_t characteristics = image_.DllCharacteristics();
  EXPECT_TRUE(characteristics & 0x0040u) << "DYNAMIC_BASE";
  EXPECT_TRUE(characteristics & 0x0020u) << "HIGH_ENTROPY_VA";
  EXPECT_TRUE(characteristics & 0x0100u) << "NX_COMPAT";
  // Without its relocations the image could not be moved after all.
  EXPECT_NE(image_.Directory(5), 0u) << "no base relocation table";
}

TEST_F(WindowsExecutable, CarriesTheStackProtector) {
  // The stripped image names no symbol; what shows the protector is the
  // handler that a smashed stack ends in, linked in only when a function
  // checks its guard, and the guard's seed from the system's random source.
  EXPECT_TRUE(image_.Contains("*** stack smashing detected ***"));
  const auto imports = image_.Imports();
  ASSERT_TRUE(imports.count("ADVAPI32.DLL"));
  EXPECT_TRUE(imports.at("ADVAPI32.DLL").count("CryptGenRandom"));
}

TEST_F(WindowsExecutable, CarriesTheManifestAsItsOnlyResource) {
  const auto types = image_.ResourceEntries(0);
  ASSERT_EQ(types.size(), 1u);
  EXPECT_EQ(types[0].first, 24u);  // RT_MANIFEST
  ASSERT_TRUE(types[0].second & 0x80000000u);
  const auto names = image_.ResourceEntries(types[0].second & 0x7FFFFFFFu);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].first, 1u);  // the process's manifest
  const auto languages = image_.ResourceEntries(names[0].second & 0x7FFFFFFFu);
  ASSERT_EQ(languages.size(), 1u);
  const std::size_t entry = image_.Offset(image_.Directory(2)) + languages[0].second;
  const std::size_t data = image_.Offset(U32(image_.bytes, entry));
  const std::string manifest(
      image_.bytes.begin() + static_cast<std::ptrdiff_t>(data),
      image_.bytes.begin() + static_cast<std::ptrdiff_t>(data + U32(image_.bytes, entry + 4)));
  // Its caller's rights; sharp at 125% and 150%; the current buttons; Windows
  // 10 and 11.
  const char* const entries[] = {
      R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)",
      R"(<dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true</dpiAware>)",
      R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")",
      R"(publicKeyToken="6595b64144ccf1df")",
      R"(<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>)"};
  for (const char* entry : entries) {
    EXPECT_NE(manifest.find(entry), std::string::npos) << entry << "\n" << manifest;
  }
}

// The tool's own block and handle calls, from Wine's relay trace: those of
// the thread that asks for the first moveable, zero-filled block. A block is
// named by the order in which the run had it: the compressed buffer, then
// the body.
std::vector<std::string> BlockAndHandleCalls(const std::string& trace) {
  static const std::regex call(R"(^([0-9a-f]{4}):Call KERNEL32\.(\w+)\(([0-9a-f]+))");
  static const std::regex allocated(
      R"(^([0-9a-f]{4}):Ret  KERNEL32\.GlobalAlloc\(\) retval=([0-9a-f]+))");
  std::string thread;
  std::vector<std::string> blocks;
  std::vector<std::string> calls;
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);) {
    std::smatch match;
    if (thread.empty() && line.find(":Call KERNEL32.GlobalAlloc(00000042,") == 4) {
      thread = line.substr(0, 4);
    }
    if (thread.empty() || line.compare(0, 4, thread) != 0) continue;
    if (std::regex_search(line, match, allocated)) {
      blocks.push_back(match[2]);
    } else if (std::regex_search(line, match, call)) {
      const std::string name = match[2];
      if (name == "GlobalUnlock" || name == "GlobalFree") {
        const char* which = "unknown";
        if (!blocks.empty() && match[3] == blocks[0]) which = "compressed";
        if (blocks.size() > 1 && match[3] == blocks[1]) which = "body";
        calls.push_back(name + "(" + which + ")");
      } else if (name == "CloseHandle") {
        calls.push_back(name);
      }
    }
  }
  return calls;
}

struct ReleaseCase {
  const char* name;
  Bytes (*map)();
  std::vector<std::string> messages;
};

const ReleaseCase kReleaseCases[] = {
    {"Success", [] { return map_builder::BuildMap(OneImageBody()); }, {}},
    {"LateFailure",
     [] {
       Bytes map = map_builder::BuildMap(OneImageBody());
       map.pop_back();  // the data section comes up short
       return map;
     },
     {"Error while reading source file."}},
};

void PrintTo(const ReleaseCase& c, std::ostream* out) {
  *out << c.name;
}

class ReleaseOrderTest : public ::testing::TestWithParam<ReleaseCase> {};

// Each buffer is unlocked before it is freed, the body before the compressed
// buffer, and the map file is closed last.
TEST_P(ReleaseOrderTest, BodyThenCompressedThenTheFile) {
  if (!UnderWine()) GTEST_SKIP() << "needs the Windows build";
  const ReleaseCase& c = GetParam();
  TempDir dir;
  ASSERT_TRUE(map_builder::WriteFile(dir / "Track.Map.Gbx", c.map()));
  const RunResult result = RunTool({dir / "Track.Map.Gbx"});
  EXPECT_EQ(result.err, MessageLines(dir / "Track.Map.Gbx", c.messages));
  std::vector<std::string> calls = BlockAndHandleCalls(result.trace);
  const std::vector<std::string> release = {"GlobalUnlock(body)", "GlobalFree(body)",
                                            "GlobalUnlock(compressed)", "GlobalFree(compressed)",
                                            "CloseHandle"};
  ASSERT_GE(calls.size(), release.size()) << result.trace.size() << " bytes of trace";
  calls.erase(calls.begin(), calls.end() - static_cast<std::ptrdiff_t>(release.size()));
  EXPECT_EQ(calls, release);
}

INSTANTIATE_TEST_SUITE_P(Wine, ReleaseOrderTest, ::testing::ValuesIn(kReleaseCases), CaseName());

struct CommandLineCase {
  const char* name;
  // <exe>: Quorvex.exe's path; <dir>: the map's folder; <pipe>: a name for a
  // named pipe, the folder's own
  const char* command_line;
  const char* message;  // nullptr: `image` is written
  const char* image = nullptr;
  // During the run a server holds the named pipe \\.\pipe\<pipe>.LightMap1.jpg,
  // and nothing may come through it.
  bool pipe_server = false;
};

void PrintTo(const CommandLineCase& c, std::ostream* out) {
  *out << c.name;
}

// The program's name runs to the first character at or below U+0020 outside
// double quotes; the characters U+0001 to U+0020 after it are skipped; the
// rest is the argument text, exactly as it stands.
const CommandLineCase kCommandLineCases[] = {
    {"NameOnly", "\"<exe>\"", "Usage: Quorvex.exe <Map.Gbx>"},
    {"NameAndBlanks", "\"<exe>\"   \t ", "Usage: Quorvex.exe <Map.Gbx>"},
    {"UnquotedName", "Quorvex.exe <dir>\\Track.Map.Gbx", nullptr, "Track.LightMap1.jpg"},
    {"TabsAndControlCharactersSkipped", "\"<exe>\"\t\x01\x1f <dir>\\Track.Map.Gbx", nullptr,
     "Track.LightMap1.jpg"},
    {"QuotedPathWithBlank", "\"<exe>\" \"<dir>\\My Track.Map.Gbx\"", nullptr,
     "My Track.LightMap1.jpg"},
    {"UnquotedPathWithBlank", "\"<exe>\" <dir>\\My Track.Map.Gbx", nullptr,
     "My Track.LightMap1.jpg"},
    {"FurtherArgumentStays", "\"<exe>\" \"<dir>\\Track.Map.Gbx\" -x", "Source file not found."},
    // Without a blank the quoted name runs on into the path: no argument.
    {"NameRunsIntoPath", "\"<exe>\"<dir>\\Track.Map.Gbx", "Usage: Quorvex.exe <Map.Gbx>"},
    // A quote inside the name switches to inside: the blank belongs to it.
    {"QuoteInsideName", "Quor\"vex \"x <dir>\\Track.Map.Gbx", nullptr, "Track.LightMap1.jpg"},
    // A device exists but is no disk file.
    {"DeviceIsNotAMap", "\"<exe>\" NUL", "Could not open source file."},
    // The map is reached through a folder name that is never looked at, so
    // BaseName is <dir>\NUL and every image name is the null device.
    {"ImageNameIsADevice", "\"<exe>\" <dir>\\NUL.Map.Gbx\\..\\Track.Map.Gbx",
     "Could not create destination file."},
    // COM1.LightMap1.jpg is the first serial port (the test prefix's is
    // /dev/null), refused as the null device is.
    {"ImageNameIsASerialPort", "\"<exe>\" <dir>\\COM1.Map.Gbx\\..\\Track.Map.Gbx",
     "Could not create destination file."},
    // BaseName <dir>\Track:s: on NTFS the images would be streams of a new,
    // empty file Track, hidden from Explorer.
    {"ImageNameIsAStream", "\"<exe>\" <dir>\\Track:s.Map.Gbx\\..\\Track.Map.Gbx",
     "Could not create destination file."},
    // Only the image's own name is looked at: a colon in a folder name that
    // ".." takes back is never opened, and the image goes beside the map.
    {"ColonInTheMapsFolder", "\"<exe>\" <dir>\\a:b\\..\\Track.Map.Gbx", nullptr,
     "Track.LightMap1.jpg"},
    // BaseName \\.\pipe\<pipe>: image 1 is a named pipe. From the pipe's
    // name ".." leads up to \\.\ and on to the map on Z:.
    {"ImageNameIsANamedPipe", "\"<exe>\" \\\\.\\pipe\\<pipe>.Map.Gbx\\..\\..\\<dir>\\Track.Map.Gbx",
     "Could not create destination file.", nullptr, true},
};

// pipe-server.exe (tests/wine/pipe_server.cpp) under Wine, beside a run of
// Quorvex.exe: it holds \\.\pipe\NAME and counts the clients and the bytes
// that come through.
class PipeServer {
 public:
  explicit PipeServer(const std::string& name) {
    ProcessSetup setup;
    setup.argv = {QUORVEX_RUN_WINE,
                  std::string(std::getenv("QUORVEX_WINE_BUILD")) + "/pipe-server.exe",
                  name,
                  WindowsPath(files_ / "ready"),
                  WindowsPath(files_ / "stop"),
                  WindowsPath(files_ / "report")};
    setup.environment = {{"WINEPREFIX", QUORVEX_WINE_PREFIX}, {"WINEDEBUG", "-all"}};
    setup.input_path = "/dev/null";
    setup.output_path = files_ / "output";
    setup.error_path = files_ / "output";
    setup.timeout_seconds = 150;  // the server itself stops after 100 s
    thread_ = std::thread([this, setup] {
      run_ = RunProcess(setup);
      ended_ = true;
    });
  }
  ~PipeServer() { Stop(); }
  PipeServer(const PipeServer&) = delete;
  PipeServer& operator=(const PipeServer&) = delete;

  // True once the pipe is there; false if the server ended before or took
  // more than a minute.
  bool WaitUntilListening() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!FileExists(files_ / "ready")) {
      if (ended_ || std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // Stops the server and returns its report, "connections N bytes N" (empty
  // if it wrote none), or what it printed.
  std::string Stop() {
    if (!thread_.joinable()) return report_;
    EXPECT_TRUE(map_builder::WriteFile(files_ / "stop", Bytes{}));
    thread_.join();
    report_ = ReadText(files_ / "report");
    if (!run_.exited || run_.status != 0) report_ += ReadText(files_ / "output");
    return report_;
  }

 private:
  TempDir files_;
  std::thread thread_;
  std::atomic<bool> ended_ = false;
  ProcessRun run_;
  std::string report_;
};

class CommandLineTest : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTest, GivesItsMessage) {
  if (!UnderWine()) GTEST_SKIP() << "needs the Windows build";
  const CommandLineCase& c = GetParam();
  TempDir dir;
  const std::vector<std::string> maps = {"My Track.Map.Gbx", "Track.Map.Gbx"};
  for (const std::string& map : maps) {
    ASSERT_TRUE(map_builder::WriteFile(dir / map, map_builder::BuildMap(OneImageBody())));
  }
  const std::string pipe = dir.path().substr(dir.path().rfind('/') + 1);
  std::string command_line = c.command_line;
  for (const auto& [from, to] :
       {std::pair<std::string, std::string>{"<exe>", WineToolPath()},
        std::pair<std::string, std::string>{"<dir>", WindowsPath(dir.path())},
        std::pair<std::string, std::string>{"<pipe>", pipe}}) {
    for (std::size_t at; (at = command_line.find(from)) != std::string::npos;)
      command_line.replace(at, from.size(), to);
  }
  std::optional<PipeServer> server;
  if (c.pipe_server) {
    server.emplace(pipe + ".LightMap1.jpg");
    ASSERT_TRUE(server->WaitUntilListening()) << server->Stop();
  }
  const RunResult result = RunWindowsCommandLine(command_line);
  if (server) {
    // Opened and closed at once, or never opened at all.
    const std::string report = server->Stop();
    EXPECT_TRUE(report == "connections 0 bytes 0\n" || report == "connections 1 bytes 0\n")
        << report;
  }
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.exit_code, 0);
  std::vector<std::string> expected = maps;
  if (c.message == nullptr) {
    EXPECT_EQ(result.err, "");
    expected.push_back(c.image);
    std::sort(expected.begin(), expected.end());
  } else {
    EXPECT_EQ(result.err, MessageLines("", {c.message}));
  }
  EXPECT_EQ(ListFolder(dir.path()), expected);
}

INSTANTIATE_TEST_SUITE_P(Wine, CommandLineTest, ::testing::ValuesIn(kCommandLineCases), CaseName());

}  // namespace

// The Linux command line's image side under faults made for real: a signal
// in the middle of a large image, links at an image's name, a folder the user
// may not write to, and a device at an image's name.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/case_name.h"
#include "tests/map_case.h"
#include "tests/tool_runner.h"
#include "tools/map_builder.h"

namespace {

using map_builder::BuildLightMapChunk;
using map_builder::BuildMap;
using map_builder::ChunkFields;

// Track.LightMap1.jpg, small, then Track.LightMap2.webp of 128 MiB: long
// enough to write that a signal reliably comes in the middle of it. One byte
// repeated, so the map itself is small. Built once for all cases.
const Bytes& BigImageMap() {
  static const Bytes map = [] {
    Bytes big = WebpImage('B');
    big.resize(std::size_t{128} << 20, 0x5A);
    ChunkFields fields;
    fields.version = 3;
    Bytes body = map_builder::Filler(40);
    map_builder::AppendBytes(&body, BuildLightMapChunk({JpegImage(), big}, fields));
    return BuildMap(body);
  }();
  return map;
}

// The temporary file the tool writes to in `folder`, or "".
std::string TemporaryIn(const std::string& folder) {
  for (const std::string& name : ListFolder(folder)) {
    if (name.rfind(".quorvex-", 0) == 0) return folder + "/" + name;
  }
  return "";
}

pid_t StartTool(const std::vector<std::string>& arguments) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, STDIN_FILENO);
    dup2(null_fd, STDOUT_FILENO);
    dup2(null_fd, STDERR_FILENO);
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
    std::vector<char*> argv{const_cast<char*>(QUORVEX_TOOL_PATH)};
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

struct SignalCase {
  const char* name;
  int signal_number;
  bool earlier_image;  // a complete Track.LightMap2.webp from an earlier run is there
};

const SignalCase kSignalCases[] = {
    {"Interrupt", SIGINT, false},
    {"Terminate", SIGTERM, false},
    {"HangUp", SIGHUP, false},
    {"InterruptOverEarlier", SIGINT, true},
    {"TerminateOverEarlier", SIGTERM, true},
    {"HangUpOverEarlier", SIGHUP, true},
};

void PrintTo(const SignalCase& c, std::ostream* out) {
  *out << c.name;
}

class SignalTest : public ::testing::TestWithParam<SignalCase> {};

// One run of the tool on `dir`'s map with `signal_number` sent once the big
// image's temporary file has bytes. False when the signal did not come while the big
// image was being written: the run ended first, or no temporary file with
// bytes was seen in time (a loaded machine can write the whole image between
// two looks).
bool InterruptMidWrite(const TempDir& dir, int signal_number, int* status) {
  const pid_t pid = StartTool({dir / "Track.Map.Gbx"});
  if (pid <= 0) return false;
  bool sent = false;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!sent && std::chrono::steady_clock::now() < give_up) {
    const std::string temporary = TemporaryIn(dir.path());
    struct stat info {};
    // More bytes than the small first image has: the big one's temporary
    // file, not the first image's, which a look can also catch.
    if (!temporary.empty() && stat(temporary.c_str(), &info) == 0 && info.st_size > (1 << 20)) {
      sent = kill(pid, signal_number) == 0;
    } else if (waitpid(pid, status, WNOHANG) == pid) {
      return false;  // done before any look saw its temporary file
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  if (!sent) kill(pid, SIGKILL);
  // A signalled run ends at once: it only removes its temporary file.
  if (!WaitForChild(pid, status, 30) || !sent) return false;
  return WIFSIGNALED(*status);
}

TEST_P(SignalTest, LeavesNoPartOfTheImage) {
  if (!LinuxCommandLine()) GTEST_SKIP() << "the Linux command line";
  const SignalCase& c = GetParam();
  const Bytes earlier = WebpImage('E');
  // A signal that comes just after the last byte finds the image complete
  // and renamed, which is right too but not this case: such a run is checked
  // to have left the whole image, and made again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    TempDir dir;
    ASSERT_TRUE(map_builder::WriteFile(dir / "Track.Map.Gbx", BigImageMap()));
    if (c.earlier_image) {
      ASSERT_TRUE(map_builder::WriteFile(dir / "Track.LightMap2.webp", earlier));
    }
    int status = 0;
    const bool interrupted = InterruptMidWrite(dir, c.signal_number, &status);
    if (HasFailure()) return;  // the run did not end
    Bytes second;
    const bool has_second = ReadFile(dir / "Track.LightMap2.webp", &second);
    if (has_second && !(c.earlier_image && second == earlier)) {
      EXPECT_EQ(second.size(), std::size_t{128} << 20) << "part of an image under its name";
      EXPECT_EQ(TemporaryIn(dir.path()), "");
      continue;
    }
    if (!interrupted) continue;

    // Ended by the signal itself, so a shell sees 128 + its number.
    EXPECT_EQ(WTERMSIG(status), c.signal_number);
    std::vector<std::string> expected = {"Track.LightMap1.jpg", "Track.Map.Gbx"};
    if (c.earlier_image) expected.insert(expected.begin() + 1, "Track.LightMap2.webp");
    EXPECT_EQ(ListFolder(dir.path()), expected);
    if (c.earlier_image) {
      EXPECT_TRUE(second == earlier) << "the earlier image was changed";
    }
    return;
  }
  FAIL() << "in five runs the signal never came in the middle of the image";
}

INSTANTIATE_TEST_SUITE_P(Linux, SignalTest, ::testing::ValuesIn(kSignalCases), CaseName());

// A link at an image's name to a file outside the map's folder: the link is
// replaced by the image, the file it led to keeps its bytes.
struct LinkCase {
  const char* name;
  int (*make)(const char* outside, const char* image_name);
};

const LinkCase kLinkCases[] = {
    {"Symlink", [](const char* outside, const char* at) { return symlink(outside, at); }},
    {"HardLink", [](const char* outside, const char* at) { return link(outside, at); }},
};

void PrintTo(const LinkCase& c, std::ostream* out) {
  *out << c.name;
}

class LinkTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkTest, IsReplacedNotWrittenThrough) {
  if (!LinuxCommandLine()) GTEST_SKIP() << "the Linux command line";
  TempDir outside_dir;
  TempDir dir;
  const std::string outside = outside_dir / "precious.txt";
  const Bytes precious = map_builder::BytesOf("precious, not an image\n");
  ASSERT_TRUE(map_builder::WriteFile(outside, precious));
  ASSERT_EQ(GetParam().make(outside.c_str(), (dir / "Track.LightMap1.jpg").c_str()), 0);

  const Outcome outcome = RunOnMap(dir, BuildMap(OneImageBody()));
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.written, std::vector<std::string>{"Track.LightMap1.jpg"});
  Bytes after;
  ASSERT_TRUE(ReadFile(outside, &after));
  EXPECT_TRUE(after == precious) << "written through the link";
  struct stat image {};
  ASSERT_EQ(lstat((dir / "Track.LightMap1.jpg").c_str(), &image), 0);
  EXPECT_TRUE(S_ISREG(image.st_mode));
  EXPECT_EQ(image.st_nlink, 1u) << "the image shares its inode";
  Bytes stored;
  ASSERT_TRUE(ReadFile(dir / "Track.LightMap1.jpg", &stored));
  EXPECT_TRUE(stored == JpegImage());
}

INSTANTIATE_TEST_SUITE_P(Linux, LinkTest, ::testing::ValuesIn(kLinkCases), CaseName());

TEST(LinuxImage, ReadOnlyFolderSaysWhy) {
  // A folder the user may read but not write to; as root the tool runs as
  // nobody, since root may write anywhere.
  if (!LinuxCommandLine()) GTEST_SKIP() << "the Linux command line";
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string folder = dir / "ro";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  ASSERT_TRUE(map_builder::WriteFile(folder + "/T1.Map.Gbx", BuildMap(OneImageBody())));
  ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
  RunOptions options;
  options.working_directory = dir.path();
  std::vector<std::string> arguments = {"ro/T1.Map.Gbx"};
  if (geteuid() == 0) {
    options.tool = "setpriv";
    const std::vector<std::string> as_nobody = {"--reuid=65534", "--regid=65534", "--clear-groups",
                                                QUORVEX_TOOL_PATH};
    std::vector<std::string> version = as_nobody;
    version.push_back("--version");
    if (RunTool(version, options).exit_code != 0) {
      chmod(folder.c_str(), 0755);
      GTEST_SKIP() << "the user nobody cannot run the tool where it was built";
    }
    arguments = as_nobody;
    arguments.push_back("ro/T1.Map.Gbx");
  }
  const RunResult result = RunTool(arguments, options);
  chmod(folder.c_str(), 0755);
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err,
            "quorvex: ro/T1.Map.Gbx: Could not create destination file. "
            "(ro/T1.LightMap1.jpg: Permission denied)\n");
  EXPECT_EQ(ListFolder(folder), std::vector<std::string>{"T1.Map.Gbx"});
}

TEST(LinuxImage, DeviceAtAnImageNameIsNeverOpened) {
  if (!LinuxCommandLine()) GTEST_SKIP() << "the Linux command line";
  TempDir dir;
  const std::string device = dir / "Track.LightMap1.jpg";
  // The same device as /dev/null.
  if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
    GTEST_SKIP() << "no device can be made here: " << std::strerror(errno);
  }
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, device.c_str(), IN_OPEN | IN_MODIFY), 0);
  const Outcome outcome = RunOnMap(dir, BuildMap(OneImageBody()));
  alignas(inotify_event) char buffer[4096];
  const ssize_t events = read(watch, buffer, sizeof buffer);
  close(watch);
  EXPECT_LE(events, 0) << "the device was opened";
  EXPECT_EQ(outcome.err, MessageLines(outcome.map, {"Could not create destination file."}));
  EXPECT_EQ(outcome.written, std::vector<std::string>{"Track.LightMap1.jpg"});
  struct stat after {};
  ASSERT_EQ(lstat(device.c_str(), &after), 0);
  EXPECT_TRUE(S_ISCHR(after.st_mode)) << "the device was replaced";
}

}  // namespace

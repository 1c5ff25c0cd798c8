// The Linux command line's image side under faults made for real: a signal
// in the middle of a large image, links at an image's name, a folder the user
// may not write to, a device or a named pipe at an image's name, two runs
// racing for the same names; and, through a shim put in with LD_PRELOAD, a
// file system without unnamed files, a close that fails and a temporary name
// that is taken.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <regex>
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

// The shim's faults, as its variables: "QUORVEX_SHIM_NO_TMPFILE" and so on.
// A run with any of them is a run of the tool built without sanitizers.
using Faults = std::vector<const char*>;

// The arguments and options that run the tool with `faults` through env.
std::vector<std::string> WithFaults(const Faults& faults, std::vector<std::string> arguments,
                                    RunOptions* options) {
  if (faults.empty()) return arguments;
  options->tool = "env";
  std::vector<std::string> line = {std::string("LD_PRELOAD=") + QUORVEX_FAULT_SHIM_PATH};
  for (const char* fault : faults) line.push_back(std::string(fault) + "=1");
  line.push_back(QUORVEX_PLAIN_TOOL_PATH);
  line.insert(line.end(), arguments.begin(), arguments.end());
  return line;
}

struct Start {
  Faults faults;
  bool hang_up_ignored = false;  // as under nohup
  bool standard_closed = false;  // no standard input, output or error at all
  std::string out = "/dev/null";
  std::string err = "/dev/null";
};

pid_t StartTool(const std::vector<std::string>& arguments, const Start& start = {}) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, STDIN_FILENO);
    dup2(open(start.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDOUT_FILENO);
    dup2(open(start.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU, SIGALRM, SIGUSR1, SIGUSR2}) {
      signal(s, SIG_DFL);
    }
    if (start.hang_up_ignored) signal(SIGHUP, SIG_IGN);
    if (start.standard_closed) {
      for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) close(fd);
    }
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);  // SIGQUIT and SIGXCPU dump none
    std::string preload = std::string("LD_PRELOAD=") + QUORVEX_FAULT_SHIM_PATH;
    if (!start.faults.empty()) putenv(preload.data());
    for (const char* fault : start.faults) setenv(fault, "1", 1);
    const char* tool = start.faults.empty() ? QUORVEX_TOOL_PATH : QUORVEX_PLAIN_TOOL_PATH;
    std::vector<char*> argv{const_cast<char*>(tool)};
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
  bool named = false;  // the file system makes no unnamed file: a temporary name is used
};

// SIGKILL leaves nothing only where the image is written into a file
// without a name; the handled signals leave nothing either way.
const SignalCase kSignalCases[] = {
    {"Interrupt", SIGINT, false},
    {"Terminate", SIGTERM, false},
    {"HangUp", SIGHUP, false},
    {"Quit", SIGQUIT, false},
    {"CpuTimeLimit", SIGXCPU, false},
    {"Alarm", SIGALRM, false},
    {"User1", SIGUSR1, false},
    {"User2", SIGUSR2, false},
    {"Kill", SIGKILL, false},
    {"InterruptOverEarlier", SIGINT, true},
    {"TerminateOverEarlier", SIGTERM, true},
    {"HangUpOverEarlier", SIGHUP, true},
    {"KillOverEarlier", SIGKILL, true},
    {"InterruptNamed", SIGINT, false, true},
    {"HangUpNamed", SIGHUP, false, true},
    {"QuitNamed", SIGQUIT, false, true},
    {"CpuTimeLimitNamed", SIGXCPU, false, true},
    {"AlarmNamed", SIGALRM, false, true},
    {"User1Named", SIGUSR1, false, true},
    {"User2OverEarlierNamed", SIGUSR2, true, true},
    // SIGKILL cannot be handled: the temporary file stays, under a name of
    // the alphabet the tool draws its names from.
    {"KillNamed", SIGKILL, false, true},
};

void PrintTo(const SignalCase& c, std::ostream* out) {
  *out << c.name;
}

class SignalTest : public ::testing::TestWithParam<SignalCase> {};

// Whether the process `pid` holds a regular file of more than 1 MiB open in
// `folder` besides the map `map`, as its descriptors in /proc show: the big
// image being written, named or not, and not the small first image, which a
// look can also catch, nor a library being loaded.
bool WritesTheBigImage(pid_t pid, const std::string& folder, const struct stat& map) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* listing = opendir(fds.c_str());
  if (listing == nullptr) return false;
  bool found = false;
  while (const dirent* entry = readdir(listing)) {
    const std::string fd = fds + "/" + entry->d_name;
    char target[4096] = {};
    struct stat info {};
    if (entry->d_name[0] != '.' && readlink(fd.c_str(), target, sizeof target - 1) > 0 &&
        std::string(target).rfind(folder + "/", 0) == 0 && stat(fd.c_str(), &info) == 0 &&
        S_ISREG(info.st_mode) && info.st_size > (1 << 20) &&
        !(info.st_dev == map.st_dev && info.st_ino == map.st_ino)) {
      found = true;
    }
  }
  closedir(listing);
  return found;
}

// Starts the tool on `dir`'s map and calls `act` once the big image has
// bytes. False when `act` did not come while the big image was being
// written: the run ended first, or no such file was seen in time (a loaded
// machine can write the whole image between two looks). `*status` is the
// run's end.
template <typename Act>
bool ActMidWrite(const TempDir& dir, const Start& start, Act act, int* status) {
  struct stat map {};
  if (stat((dir / "Track.Map.Gbx").c_str(), &map) != 0) return false;
  const pid_t pid = StartTool({dir / "Track.Map.Gbx"}, start);
  if (pid <= 0) return false;
  bool acted = false;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!acted && std::chrono::steady_clock::now() < give_up) {
    if (WritesTheBigImage(pid, dir.path(), map)) {
      acted = act(pid);
    } else if (waitpid(pid, status, WNOHANG) == pid) {
      return false;  // done before any look saw the big image
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  if (!acted) kill(pid, SIGKILL);
  // A signalled run ends at once: it only removes its temporary file.
  return WaitForChild(pid, status, 30) && acted;
}

// One run of the tool on `dir`'s map with `signal_number` sent once the big
// image has bytes. False unless the signal came then and ended the run.
bool InterruptMidWrite(const TempDir& dir, int signal_number, const Faults& faults, int* status) {
  Start start;
  start.faults = faults;
  const auto send = [signal_number](pid_t pid) { return kill(pid, signal_number) == 0; };
  return ActMidWrite(dir, start, send, status) && WIFSIGNALED(*status);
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
    const Faults faults = c.named ? Faults{"QUORVEX_SHIM_NO_TMPFILE"} : Faults{};
    const bool interrupted = InterruptMidWrite(dir, c.signal_number, faults, &status);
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
    std::vector<std::string> left = ListFolder(dir.path());
    if (c.named && c.signal_number == SIGKILL) {
      ASSERT_FALSE(left.empty());
      EXPECT_TRUE(std::regex_match(left.front(), std::regex(R"(\.quorvex-[A-Za-z0-9]{6})")))
          << left.front();
      left.erase(left.begin());
    }
    EXPECT_EQ(left, expected);
    if (c.earlier_image) {
      EXPECT_TRUE(second == earlier) << "the earlier image was changed";
    }
    return;
  }
  FAIL() << "in five runs the signal never came in the middle of the image";
}

INSTANTIATE_TEST_SUITE_P(Linux, SignalTest, ::testing::ValuesIn(kSignalCases), CaseName());

// Started without standard input, output and error, the tool holds them on
// /dev/null: none of its own files (the map, the image's folder, the image
// being written) becomes descriptor 0, 1 or 2, where a message or a line of
// -v would go into it.
TEST(LinuxImage, ClosedStandardDescriptorsAreHeldByDevNull) {
  if (!LinuxCommandLine()) GTEST_SKIP() << "the Linux command line";
  TempDir dir;
  ASSERT_TRUE(map_builder::WriteFile(dir / "Track.Map.Gbx", BigImageMap()));
  Start start;
  start.standard_closed = true;
  std::string seen[3];
  const auto look = [&seen](pid_t pid) {
    for (int fd = 0; fd < 3; ++fd) {
      const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
      char target[4096] = {};
      if (readlink(link.c_str(), target, sizeof target - 1) < 0) return false;
      seen[fd] = target;
    }
    return true;
  };
  int status = 0;
  ASSERT_TRUE(ActMidWrite(dir, start, look, &status)) << "no look came while the image was written";
  for (const std::string& target : seen) EXPECT_EQ(target, "/dev/null");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  Bytes image;
  ASSERT_TRUE(ReadFile(dir / "Track.LightMap1.jpg", &image));
  EXPECT_TRUE(image == JpegImage());
}

// A link at an image's name to a file outside the map's folder: the link is
// replaced by the image, the file it led to keeps its bytes.
// The file outside may hold the image's own bytes: a link is replaced all
// the same (an image left as it is must be the name's own file).
struct LinkCase {
  const char* name;
  int (*make)(const char* outside, const char* image_name);
  bool same_bytes = false;
};

int MakeSymlink(const char* outside, const char* at) {
  return symlink(outside, at);
}
int MakeHardLink(const char* outside, const char* at) {
  return link(outside, at);
}

const LinkCase kLinkCases[] = {
    {"Symlink", MakeSymlink},
    {"HardLink", MakeHardLink},
    {"DanglingSymlink",
     [](const char* outside, const char* at) {
       return symlink((std::string(outside) + ".gone").c_str(), at);
     }},
    {"SymlinkToTheSameBytes", MakeSymlink, true},
    {"HardLinkToTheSameBytes", MakeHardLink, true},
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
  const Bytes precious =
      GetParam().same_bytes ? JpegImage() : map_builder::BytesOf("precious, not an image\n");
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
  EXPECT_EQ(outcome.err, MessageLines(outcome.map, {WithReason("Could not create destination file.",
                                                               device, "not a regular file")}));
  EXPECT_EQ(outcome.written, std::vector<std::string>{"Track.LightMap1.jpg"});
  struct stat after {};
  ASSERT_EQ(lstat(device.c_str(), &after), 0);
  EXPECT_TRUE(S_ISCHR(after.st_mode)) << "the device was replaced";
}

// Under nohup SIGHUP is ignored from the start: it stays so, and the run
// writes both images.
TEST(LinuxImage, HangUpIgnoredAtTheStartStaysIgnored) {
  if (!LinuxCommandLine()) GTEST_SKIP() << "the Linux command line";
  for (int attempt = 0; attempt < 5; ++attempt) {
    TempDir dir;
    ASSERT_TRUE(map_builder::WriteFile(dir / "Track.Map.Gbx", BigImageMap()));
    Start start;
    start.hang_up_ignored = true;
    int status = 0;
    const auto hang_up = [](pid_t pid) { return kill(pid, SIGHUP) == 0; };
    const bool sent = ActMidWrite(dir, start, hang_up, &status);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(
        ListFolder(dir.path()),
        (std::vector<std::string>{"Track.LightMap1.jpg", "Track.LightMap2.webp", "Track.Map.Gbx"}));
    struct stat second {};
    ASSERT_EQ(stat((dir / "Track.LightMap2.webp").c_str(), &second), 0);
    EXPECT_EQ(second.st_size, off_t{128} << 20);
    if (sent) return;
  }
  FAIL() << "in five runs SIGHUP never came in the middle of the image";
}

// A named pipe made at the image's name while the image is written: the
// image does not take the name, and the pipe stays.
TEST(LinuxImage, PipeMadeAtTheNameMidWriteIsRefused) {
  if (!LinuxCommandLine()) GTEST_SKIP() << "the Linux command line";
  for (int attempt = 0; attempt < 5; ++attempt) {
    TempDir dir;
    ASSERT_TRUE(map_builder::WriteFile(dir / "Track.Map.Gbx", BigImageMap()));
    const std::string image = dir / "Track.LightMap2.webp";
    Start start;
    start.err = dir / "err.txt";
    int status = 0;
    const auto make_pipe = [&image](pid_t) { return mkfifo(image.c_str(), 0644) == 0; };
    if (!ActMidWrite(dir, start, make_pipe, &status)) continue;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    Bytes err;
    ASSERT_TRUE(ReadFile(dir / "err.txt", &err));
    EXPECT_EQ(std::string(err.begin(), err.end()), "quorvex: " + (dir / "Track.Map.Gbx") +
                                                       ": Could not create destination file. (" +
                                                       image + ": not a regular file)\n");
    struct stat after {};
    ASSERT_EQ(lstat(image.c_str(), &after), 0);
    EXPECT_TRUE(S_ISFIFO(after.st_mode)) << "the pipe was replaced";
    EXPECT_EQ(ListFolder(dir.path()),
              (std::vector<std::string>{"Track.LightMap1.jpg", "Track.LightMap2.webp",
                                        "Track.Map.Gbx", "err.txt"}));
    return;
  }
  FAIL() << "in five runs the pipe was never made in the middle of the image";
}

// The ways an image is put in place: into a file without a name or under a
// temporary name from the start, replacing or (-n) not.
struct WayCase {
  const char* name;
  bool named;
  bool no_clobber;
};

const WayCase kWayCases[] = {
    {"Unnamed", false, false},
    {"UnnamedNoClobber", false, true},
    {"Named", true, false},
    {"NamedNoClobber", true, true},
};

void PrintTo(const WayCase& c, std::ostream* out) {
  *out << c.name;
}

class WayTest : public ::testing::TestWithParam<WayCase> {
 protected:
  // Runs the tool on `dir`'s map Track.Map.Gbx with the shim's `faults`
  // and those of the case.
  RunResult Run(const TempDir& dir, Faults faults) {
    if (GetParam().named) faults.push_back("QUORVEX_SHIM_NO_TMPFILE");
    std::vector<std::string> arguments;
    if (GetParam().no_clobber) arguments.push_back("-n");
    arguments.push_back(dir / "Track.Map.Gbx");
    RunOptions options;
    return RunTool(WithFaults(faults, arguments, &options), options);
  }
};

TEST_P(WayTest, ModeFollowsTheUmask) {
  if (!LinuxCommandLine()) GTEST_SKIP() << "the Linux command line";
  TempDir dir;
  ASSERT_TRUE(map_builder::WriteFile(dir / "Track.Map.Gbx", BuildMap(OneImageBody())));
  const mode_t previous = umask(022);
  const RunResult result = Run(dir, {"QUORVEX_SHIM_NONE"});
  umask(previous);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  struct stat image {};
  ASSERT_EQ(stat((dir / "Track.LightMap1.jpg").c_str(), &image), 0);
  EXPECT_EQ(image.st_mode & 07777, 0644u);
}

// The close is where some file systems say that the bytes did not fit: the
// image is then not kept, under its name or another.
TEST_P(WayTest, CloseThatFailsLeavesNoImage) {
  if (!LinuxCommandLine()) GTEST_SKIP() << "the Linux command line";
  TempDir dir;
  ASSERT_TRUE(map_builder::WriteFile(dir / "Track.Map.Gbx", BuildMap(OneImageBody())));
  const RunResult result = Run(dir, {"QUORVEX_SHIM_CLOSE_EIO"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err,
            MessageLines(dir / "Track.Map.Gbx",
                         {WithReason("Could not create destination file.",
                                     dir / "Track.LightMap1.jpg", "Input/output error")}));
  EXPECT_EQ(ListFolder(dir.path()), std::vector<std::string>{"Track.Map.Gbx"});
}

// A temporary name that a file has already (the random bytes repeat once):
// that file stays as it is, and the image is written whole.
TEST_P(WayTest, TakenTemporaryNameIsLeftAlone) {
  if (!LinuxCommandLine()) GTEST_SKIP() << "the Linux command line";
  TempDir dir;
  ASSERT_TRUE(map_builder::WriteFile(dir / "Track.Map.Gbx", BuildMap(OneImageBody())));
  // Six zero bytes make the suffix AAAAAA.
  const Bytes planted = map_builder::BytesOf("someone else's file\n");
  ASSERT_TRUE(map_builder::WriteFile(dir / ".quorvex-AAAAAA", planted));
  const RunResult result = Run(dir, {"QUORVEX_SHIM_REPEAT_RANDOM"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  Bytes after;
  ASSERT_TRUE(ReadFile(dir / ".quorvex-AAAAAA", &after));
  EXPECT_TRUE(after == planted) << "the planted file was changed";
  Bytes image;
  ASSERT_TRUE(ReadFile(dir / "Track.LightMap1.jpg", &image));
  EXPECT_TRUE(image == JpegImage());
  EXPECT_EQ(ListFolder(dir.path()),
            (std::vector<std::string>{".quorvex-AAAAAA", "Track.LightMap1.jpg", "Track.Map.Gbx"}));
}

// A call over a map done before: an image whose file holds its bytes
// already is left as it is (the same file, untouched); one that differs,
// even only in its last byte, is replaced.
TEST_P(WayTest, ImageOfTheSameBytesIsLeftAsItIs) {
  if (!LinuxCommandLine()) GTEST_SKIP() << "the Linux command line";
  TempDir dir;
  Bytes body = map_builder::Filler(40);
  map_builder::AppendBytes(&body, BuildLightMapChunk({JpegImage(), WebpImage('W'), {}}));
  ASSERT_TRUE(map_builder::WriteFile(dir / "Track.Map.Gbx", BuildMap(body)));
  ASSERT_EQ(Run(dir, {"QUORVEX_SHIM_NONE"}).exit_code, 0);
  Bytes changed = WebpImage('W');
  changed.back() ^= 1;
  ASSERT_TRUE(map_builder::WriteFile(dir / "Track.LightMap2.webp", changed));
  struct stat same_before {};
  struct stat changed_before {};
  ASSERT_EQ(stat((dir / "Track.LightMap1.jpg").c_str(), &same_before), 0);
  ASSERT_EQ(stat((dir / "Track.LightMap2.webp").c_str(), &changed_before), 0);

  const RunResult again = Run(dir, {"QUORVEX_SHIM_NONE"});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  struct stat same_after {};
  struct stat changed_after {};
  ASSERT_EQ(stat((dir / "Track.LightMap1.jpg").c_str(), &same_after), 0);
  ASSERT_EQ(stat((dir / "Track.LightMap2.webp").c_str(), &changed_after), 0);
  EXPECT_EQ(same_after.st_ino, same_before.st_ino) << "replaced by a copy of itself";
  EXPECT_EQ(same_after.st_mtim.tv_nsec, same_before.st_mtim.tv_nsec);
  if (!GetParam().no_clobber) {
    EXPECT_NE(changed_after.st_ino, changed_before.st_ino) << "an image that differs was kept";
  }
  Bytes second;
  ASSERT_TRUE(ReadFile(dir / "Track.LightMap2.webp", &second));
  EXPECT_TRUE(second == (GetParam().no_clobber ? changed : WebpImage('W')));
  EXPECT_EQ(
      ListFolder(dir.path()),
      (std::vector<std::string>{"Track.LightMap1.jpg", "Track.LightMap2.webp", "Track.Map.Gbx"}));
}

INSTANTIATE_TEST_SUITE_P(Linux, WayTest, ::testing::ValuesIn(kWayCases), CaseName());

// A file system that cannot rename without replacing (renameat2 refused
// with EINVAL): with -n the temporary file is linked to the image's name
// instead, and its temporary name goes.
TEST(LinuxImage, NoClobberWithoutRenameLinksAndLeavesNoTemporaryName) {
  if (!LinuxCommandLine()) GTEST_SKIP() << "the Linux command line";
  TempDir dir;
  ASSERT_TRUE(map_builder::WriteFile(dir / "Track.Map.Gbx", BuildMap(OneImageBody())));
  RunOptions options;
  const RunResult result =
      RunTool(WithFaults({"QUORVEX_SHIM_NO_TMPFILE", "QUORVEX_SHIM_RENAME_EINVAL"},
                         {"-n", dir / "Track.Map.Gbx"}, &options),
              options);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  Bytes image;
  ASSERT_TRUE(ReadFile(dir / "Track.LightMap1.jpg", &image));
  EXPECT_TRUE(image == JpegImage());
  EXPECT_EQ(ListFolder(dir.path()),
            (std::vector<std::string>{"Track.LightMap1.jpg", "Track.Map.Gbx"}));
}

// Two runs with -n started together on two maps whose images have the same
// names: each name ends up with the image of the run that says it wrote it,
// and the other run says it kept it. No image is ever replaced. 100 rounds,
// bounded; how the two runs interleave is up to the machine.
TEST(LinuxImage, NoClobberRacesReplaceNothing) {
  if (!LinuxCommandLine()) GTEST_SKIP() << "the Linux command line";
  TempDir dir;
  const std::vector<Bytes> images[2] = {{JpegImage(1), JpegImage(2), JpegImage(3)},
                                        {JpegImage(4), JpegImage(5), JpegImage(6)}};
  for (int run = 0; run < 2; ++run) {
    const std::string folder = dir / ("m" + std::to_string(run));
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    Bytes body = map_builder::Filler(40);
    map_builder::AppendBytes(&body, BuildLightMapChunk(images[run]));
    ASSERT_TRUE(map_builder::WriteFile(folder + "/T.Map.Gbx", BuildMap(body)));
  }
  for (int round = 0; round < 100; ++round) {
    const std::string out = dir / ("r" + std::to_string(round));
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    pid_t pids[2];
    for (int run = 0; run < 2; ++run) {
      Start start;
      start.out = dir / ("out" + std::to_string(run));
      // Every other round where no file without a name can be made: the
      // temporary file is then renamed without replacing.
      if (round % 2 == 1) start.faults = {"QUORVEX_SHIM_NO_TMPFILE"};
      pids[run] =
          StartTool({"-nv", "-d", out, dir / ("m" + std::to_string(run)) + "/T.Map.Gbx"}, start);
      ASSERT_GT(pids[run], 0);
    }
    std::string told[2];
    for (int run = 0; run < 2; ++run) {
      int status = 0;
      ASSERT_TRUE(WaitForChild(pids[run], &status, 60));
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0);
      Bytes lines;
      ASSERT_TRUE(ReadFile(dir / ("out" + std::to_string(run)), &lines));
      told[run].assign(lines.begin(), lines.end());
    }
    for (int number = 1; number <= 3; ++number) {
      const std::string name = out + "/T.LightMap" + std::to_string(number) + ".jpg";
      Bytes stored;
      ASSERT_TRUE(ReadFile(name, &stored)) << told[0] << told[1];
      int writers = 0;
      for (int run = 0; run < 2; ++run) {
        const std::string map = dir / ("m" + std::to_string(run)) + "/T.Map.Gbx";
        const bool wrote = told[run].find(map + " -> " + name + " (") != std::string::npos &&
                           told[run].find(map + " -> " + name + " (kept)") == std::string::npos;
        if (!wrote) continue;
        ++writers;
        EXPECT_TRUE(stored == images[run][number - 1])
            << "round " << round << ": " << name << " is not the image its writer wrote";
      }
      EXPECT_EQ(writers, 1) << "round " << round << ": " << name << "\n" << told[0] << told[1];
    }
  }
}

// A map directly in "/", in a root of the test's own (chroot): the images go
// beside it, as "/T.LightMap1.jpg". There is no /proc in that root, so the
// image goes under a temporary name from the start, which the run leaves
// nowhere.
TEST(LinuxImage, MapDirectlyInTheRoot) {
  if (!LinuxCommandLine()) GTEST_SKIP() << "the Linux command line";
  if (geteuid() != 0) GTEST_SKIP() << "chroot needs root";
  TempDir dir;
  const std::string root = dir / "root";
  // The tool without sanitizers and the libraries it loads, each at its path.
  std::vector<std::string> files = {QUORVEX_PLAIN_TOOL_PATH};
  FILE* libraries = popen(("ldd " + std::string(QUORVEX_PLAIN_TOOL_PATH)).c_str(), "r");
  ASSERT_NE(libraries, nullptr);
  char line[4096];
  while (std::fgets(line, sizeof line, libraries) != nullptr) {
    const std::string text = line;
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos) continue;
    files.push_back(text.substr(slash, text.find_first_of(" \n", slash) - slash));
  }
  pclose(libraries);
  for (const std::string& file : files) {
    const std::filesystem::path inside = root + std::filesystem::canonical(file).string();
    std::filesystem::create_directories(inside.parent_path());
    std::filesystem::copy_file(std::filesystem::canonical(file), inside);
    if (file != std::filesystem::canonical(file).string()) {
      std::filesystem::create_directories(std::filesystem::path(root + file).parent_path());
      std::error_code ignored;
      std::filesystem::copy_file(inside, root + file, ignored);
    }
  }
  std::filesystem::copy_file(QUORVEX_PLAIN_TOOL_PATH, root + "/quorvex");
  ASSERT_TRUE(map_builder::WriteFile(root + "/T.Map.Gbx", BuildMap(OneImageBody())));
  RunOptions options;
  options.tool = "chroot";
  const RunResult result = RunTool({root, "/quorvex", "/T.Map.Gbx"}, options);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 0);
  Bytes image;
  ASSERT_TRUE(ReadFile(root + "/T.LightMap1.jpg", &image));
  EXPECT_TRUE(image == JpegImage());
  EXPECT_EQ(TemporaryIn(root), "");
}

}  // namespace

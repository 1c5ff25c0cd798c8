// What the operating system can throw at a run: the map reached again under
// an image's name, a standard error nobody reads, and special files given as
// the map or standing at an image's name. Each fault is made for real.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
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

// Image 1 is a WebP, image 2 a JPEG: "<base>.LightMap1.webp" and
// "<base>.LightMap2.jpg".
Bytes TwoImageMap() {
  ChunkFields fields;
  fields.version = 3;
  Bytes body = map_builder::Filler(40);
  map_builder::AppendBytes(&body, BuildLightMapChunk({WebpImage(), JpegImage()}, fields));
  return BuildMap(body);
}

struct SameFileCase {
  const char* name;
  // Writes the map and returns the argument that names it; image 2 of the
  // run is the map itself. `*map_file` is the map's own path.
  std::string (*place)(const TempDir& dir, const Bytes& map, std::string* map_file);
  const char* first_image;
  bool windows_only = false;  // the name reaches the map by the Windows cut only
};

const SameFileCase kSameFileCases[] = {
    // The map is T.LightMap2.jpg, named through the folder T.Gbx: the name is
    // cut at that folder's ".Gbx", so image 2 is the map.
    {"DotDotThroughAFolderNamedGbx",
     [](const TempDir& dir, const Bytes& map, std::string* map_file) {
       *map_file = dir / "T.LightMap2.jpg";
       EXPECT_EQ(mkdir((dir / "T.Gbx").c_str(), 0755), 0);
       EXPECT_TRUE(map_builder::WriteFile(*map_file, map));
       return dir / "T.Gbx/../T.LightMap2.jpg";
     },
     "T.LightMap1.webp", true},
    {"SymlinkToTheMap",
     [](const TempDir& dir, const Bytes& map, std::string* map_file) {
       *map_file = dir / "Track.Map.Gbx";
       EXPECT_TRUE(map_builder::WriteFile(*map_file, map));
       EXPECT_EQ(symlink("Track.Map.Gbx", (dir / "Track.LightMap2.jpg").c_str()), 0);
       return *map_file;
     },
     "Track.LightMap1.webp"},
    {"HardLinkToTheMap",
     [](const TempDir& dir, const Bytes& map, std::string* map_file) {
       *map_file = dir / "Track.Map.Gbx";
       EXPECT_TRUE(map_builder::WriteFile(*map_file, map));
       EXPECT_EQ(link(map_file->c_str(), (dir / "Track.LightMap2.jpg").c_str()), 0);
       return *map_file;
     },
     "Track.LightMap1.webp"},
};

void PrintTo(const SameFileCase& c, std::ostream* out) {
  *out << c.name;
}

class SameFileTest : public ::testing::TestWithParam<SameFileCase> {};

// What inotify saw happen to one file: how often it was opened, and closed
// after reading only or after writing, and whether it was written to.
struct FileEvents {
  int opened = 0;
  int closed_unwritten = 0;
  int closed_written = 0;
  int modified = 0;
};

FileEvents ReadEvents(int watch) {
  FileEvents events;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t n = read(watch, buffer, sizeof buffer);
    if (n <= 0) return events;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->mask & IN_OPEN) ++events.opened;
      if (event->mask & IN_CLOSE_NOWRITE) ++events.closed_unwritten;
      if (event->mask & IN_CLOSE_WRITE) ++events.closed_written;
      if (event->mask & IN_MODIFY) ++events.modified;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

TEST_P(SameFileTest, TheMapIsNeverWritten) {
  if (InBrowserModule()) GTEST_SKIP() << "a page keeps its images in memory, apart from the map";
  const SameFileCase& c = GetParam();
  if (LinuxCommandLine() && c.windows_only) {
    GTEST_SKIP() << "on Linux the name is cut in the map's own file name only";
  }
  TempDir dir;
  const Bytes map = TwoImageMap();
  std::string map_file;
  const std::string argument = c.place(dir, map, &map_file);
  // The map is watched by inode, so whatever name reaches it: it may be
  // opened for reading, never for writing, as a sync tool would see.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, map_file.c_str(), IN_OPEN | IN_CLOSE | IN_MODIFY), 0);
  const RunResult result = RunTool({argument});
  const FileEvents events = ReadEvents(watch);
  close(watch);
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.exit_code, ExitCodeFor(false));
  EXPECT_EQ(result.err, MessageLines(argument, {"Could not create destination file."}));
  EXPECT_EQ(events.modified, 0) << "the map was written";
  // Wine opens the Unix file for writing before it finds the sharing
  // violation; Windows itself refuses without an open, as the Linux build
  // does.
  if (!UnderWine()) {
    EXPECT_GE(events.opened, 1) << "the map was read";
    EXPECT_EQ(events.closed_written, 0) << "the map was opened for writing";
    EXPECT_EQ(events.opened, events.closed_unwritten) << "every open of the map was for reading";
  }
  Bytes after;
  ASSERT_TRUE(ReadFile(map_file, &after));
  EXPECT_TRUE(after == map) << "the map file was changed";
  Bytes first;
  ASSERT_TRUE(ReadFile(dir / c.first_image, &first));
  EXPECT_TRUE(first == WebpImage()) << "the image before the map's name stays";
}

INSTANTIATE_TEST_SUITE_P(SystemFault, SameFileTest, ::testing::ValuesIn(kSameFileCases),
                         CaseName());

// A tmpfs mounted at a new folder `path` for one test, unmounted when the
// object goes.
class TmpfsMount {
 public:
  explicit TmpfsMount(const std::string& path) : path_(path) {
    if (mkdir(path.c_str(), 0755) != 0 || mount("tmpfs", path.c_str(), "tmpfs", 0, "size=1m") != 0)
      error_ = errno;
  }
  ~TmpfsMount() {
    if (error_ == 0) umount2(path_.c_str(), MNT_DETACH);
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;
  bool mounted() const { return error_ == 0; }
  std::string why() const { return std::strerror(error_); }

 private:
  std::string path_;
  int error_ = 0;
};

TEST(SystemFault, SameInodeNumberOnAnotherFileSystemIsNotTheMap) {
  // Each file system numbers its files on its own: two fresh ones give their
  // first files the same inode number. The file held open for reading is the
  // same file only on the same device too, so a file elsewhere with the
  // map's number is an image like any other.
  if (InBrowserModule()) GTEST_SKIP() << "a page keeps its images in memory, apart from the map";
  TempDir dir;
  const TmpfsMount maps(dir / "maps");
  const TmpfsMount other(dir / "other");
  if (!maps.mounted() || !other.mounted())
    GTEST_SKIP() << "no tmpfs can be mounted here (" << (maps.mounted() ? other : maps).why()
                 << "): it needs root";
  const Bytes map = TwoImageMap();
  const std::string map_file = dir / "maps/Track.Map.Gbx";
  ASSERT_TRUE(map_builder::WriteFile(map_file, map));
  ASSERT_TRUE(map_builder::WriteFile(dir / "other/Other.bin", Bytes(5000, 0x55)));
  struct stat map_info {};
  struct stat other_info {};
  ASSERT_EQ(stat(map_file.c_str(), &map_info), 0);
  ASSERT_EQ(stat((dir / "other/Other.bin").c_str(), &other_info), 0);
  ASSERT_NE(map_info.st_dev, other_info.st_dev);
  if (map_info.st_ino != other_info.st_ino)
    GTEST_SKIP() << "this kernel's tmpfs numbers its files across mounts";
  ASSERT_EQ(symlink("../other/Other.bin", (dir / "maps/Track.LightMap2.jpg").c_str()), 0);

  const RunResult result = RunTool({map_file});
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "");
  Bytes written;
  if (LinuxCommandLine()) {
    // On Linux the image replaces the link, which leads to no map.
    ASSERT_TRUE(ReadFile(dir / "maps/Track.LightMap2.jpg", &written));
    EXPECT_TRUE(written == JpegImage()) << "the image was not written";
  } else {
    ASSERT_TRUE(ReadFile(dir / "other/Other.bin", &written));
    EXPECT_TRUE(written == JpegImage()) << "the image was not written through the link";
  }
  ASSERT_TRUE(ReadFile(map_file, &written));
  EXPECT_TRUE(written == map) << "the map was changed";
}

TEST(SystemFault, OtherLinkAtAnImageNameIsReplaced) {
  // Only the map is protected: a symlink at an image's name that leads to
  // some other file has that file replaced, as any existing file is. On
  // Linux the link itself is replaced by the image, and the file it led to
  // keeps its bytes.
  TempDir dir;
  ASSERT_TRUE(map_builder::WriteFile(dir / "Other.bin", Bytes(5000, 0x55)));
  ASSERT_EQ(symlink("Other.bin", (dir / "Track.LightMap2.jpg").c_str()), 0);
  const Outcome outcome = RunOnMap(dir, TwoImageMap());
  EXPECT_EQ(outcome.err, "");
  Bytes other;
  ASSERT_TRUE(ReadFile(dir / "Other.bin", &other));
  if (!LinuxCommandLine()) {
    EXPECT_TRUE(other == JpegImage());
  } else {
    EXPECT_TRUE(other == Bytes(5000, 0x55)) << "written through the link";
    struct stat image {};
    ASSERT_EQ(lstat((dir / "Track.LightMap2.jpg").c_str(), &image), 0);
    EXPECT_TRUE(S_ISREG(image.st_mode)) << "the link is still there";
    Bytes stored;
    ASSERT_TRUE(ReadFile(dir / "Track.LightMap2.jpg", &stored));
    EXPECT_TRUE(stored == JpegImage());
  }
}

TEST(SystemFault, StandardErrorWithoutReaderLosesTheMessageOnly) {
  if (UnderWine()) GTEST_SKIP() << "messages are boxes there, not standard error";
  if (InBrowserModule()) GTEST_SKIP() << "a page shows its messages in the map's row";
  RunOptions options;
  options.stderr_reader_gone = true;
  const RunResult usage = RunTool({}, options);
  EXPECT_TRUE(usage.exited) << "ended by a signal";
  EXPECT_EQ(usage.exit_code, 2);

  // After the lost warning for version 9 the run goes on to the images.
  TempDir dir;
  ASSERT_TRUE(map_builder::WriteFile(dir / "Track.Map.Gbx", BuildMap(Version9Body())));
  const RunResult warned = RunTool({dir / "Track.Map.Gbx"}, options);
  EXPECT_TRUE(warned.exited) << "ended by a signal";
  EXPECT_EQ(warned.exit_code, 0);
  EXPECT_TRUE(FileExists(dir / "Track.LightMap1.jpg"));
}

// What a special file's case keeps going during the run: a descriptor to
// close after it, and a process that waits to write into a named pipe.
struct Held {
  int fd = -1;
  pid_t writer = -1;
};

// Something that exists but is no regular file, given as the map: never
// opened at all, and refused as a folder is.
struct SpecialFileCase {
  const char* name;
  // Makes the thing and returns its path.
  std::string (*make)(const TempDir& dir, Held* held);
};

int BindUnixSocket(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  return fd;
}

// The system call that process `pid` is blocked in, or -1.
long BlockedIn(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  in >> number;
  return in ? number : -1;
}

// Starts a process that opens the pipe at `path` for writing, which waits
// for a reader, then writes three bytes and ends. Returns once it waits.
pid_t StartWaitingWriter(const std::string& path) {
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGPIPE, SIG_DFL);
    const int fd = open(path.c_str(), O_WRONLY);
    _exit(fd >= 0 && write(fd, "GBX", 3) == 3 ? 0 : 1);
  }
  EXPECT_GT(pid, 0);
  for (int i = 0; i < 1000 && BlockedIn(pid) != SYS_openat; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(BlockedIn(pid), SYS_openat) << "the writer does not wait in its open";
  return pid;
}

const SpecialFileCase kSpecialFileCases[] = {
    {"FifoWithoutWriter",
     [](const TempDir& dir, Held*) {
       EXPECT_EQ(mkfifo((dir / "Pipe.Map.Gbx").c_str(), 0644), 0);
       return dir / "Pipe.Map.Gbx";
     }},
    {"FifoWithAWriterThatNeverCloses",
     [](const TempDir& dir, Held* held) {
       EXPECT_EQ(mkfifo((dir / "Pipe.Map.Gbx").c_str(), 0644), 0);
       held->fd = open((dir / "Pipe.Map.Gbx").c_str(), O_RDWR | O_NONBLOCK);
       EXPECT_GE(held->fd, 0);
       return dir / "Pipe.Map.Gbx";
     }},
    // Opening the pipe would let the writer through, and closing it unread
    // would then kill the writer with SIGPIPE.
    {"FifoWithAWaitingWriter",
     [](const TempDir& dir, Held* held) {
       EXPECT_EQ(mkfifo((dir / "Pipe.Map.Gbx").c_str(), 0644), 0);
       held->writer = StartWaitingWriter(dir / "Pipe.Map.Gbx");
       return dir / "Pipe.Map.Gbx";
     }},
    {"DevZero", [](const TempDir&, Held*) { return std::string("/dev/zero"); }},
    {"UnixSocket",
     [](const TempDir& dir, Held* held) {
       held->fd = BindUnixSocket(dir / "Socket.Map.Gbx");
       return dir / "Socket.Map.Gbx";
     }},
    // The link itself exists, as on Windows, but leads nowhere.
    {"DanglingSymlink",
     [](const TempDir& dir, Held*) {
       EXPECT_EQ(symlink("Missing.dat", (dir / "Link.Map.Gbx").c_str()), 0);
       return dir / "Link.Map.Gbx";
     }},
};

void PrintTo(const SpecialFileCase& c, std::ostream* out) {
  *out << c.name;
}

class SpecialFileTest : public ::testing::TestWithParam<SpecialFileCase> {};

TEST_P(SpecialFileTest, CannotBeOpenedAsAMap) {
  if (UnderWine()) GTEST_SKIP() << "no such files in a Windows folder";
  if (InBrowserModule()) GTEST_SKIP() << "a page is handed regular files only";
  TempDir dir;
  Held held;
  const std::string path = GetParam().make(dir, &held);
  const std::vector<std::string> before = ListFolder(dir.path());
  RunOptions options;
  options.timeout_seconds = 10;  // the open must not wait
  const RunResult result = RunTool({path}, options);
  if (held.fd >= 0) close(held.fd);
  EXPECT_TRUE(result.exited) << "killed: the run hung";
  EXPECT_EQ(result.exit_code, ExitCodeFor(false));
  EXPECT_EQ(result.err, MessageLines(path, {"Could not open source file."}));
  EXPECT_EQ(ListFolder(dir.path()), before);
  EXPECT_FALSE(FileExists(path.substr(0, path.find(".Map.Gbx")) + ".LightMap1.Gbx"));
  if (held.writer > 0) {
    // Still waiting; a reader now lets it write and end on its own.
    int status = 0;
    pid_t ended = waitpid(held.writer, &status, WNOHANG);
    EXPECT_EQ(ended, 0) << "the writer was let through";
    if (ended == 0) {
      const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
      if (WaitForChild(held.writer, &status, 10)) {
        EXPECT_TRUE(WIFEXITED(status)) << "the writer was killed by signal " << WTERMSIG(status);
      }
      close(reader);
    } else if (ended == held.writer) {
      EXPECT_TRUE(WIFEXITED(status)) << "the writer was killed by signal " << WTERMSIG(status);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(SystemFault, SpecialFileTest, ::testing::ValuesIn(kSpecialFileCases),
                         CaseName());

// Something that exists but is no regular file, at an image's name (here the
// first image's): refused at once, without waiting and without a byte
// written, as an image name in a Windows folder is always a disk file.
struct ImageNameCase {
  const char* name;
  std::size_t image_size;  // of the WebP image that would go there
  // Makes the thing at `path`; `*keep` is a descriptor to close after the
  // run, and for a pipe its reading end, held to see what came through.
  void (*make)(const std::string& path, int* keep);
  bool pipe;
};

const ImageNameCase kImageNameCases[] = {
    // More than a pipe's buffer holds: a write would wait for ever.
    {"FifoWithAnImageOver64KiB", 100 << 10,
     [](const std::string& path, int* keep) {
       EXPECT_EQ(mkfifo(path.c_str(), 0644), 0);
       *keep = open(path.c_str(), O_RDONLY | O_NONBLOCK);
     },
     true},
    // Fits in the pipe's buffer: a write would seem to succeed.
    {"FifoWithAnImageUnder64KiB", 1000,
     [](const std::string& path, int* keep) {
       EXPECT_EQ(mkfifo(path.c_str(), 0644), 0);
       *keep = open(path.c_str(), O_RDONLY | O_NONBLOCK);
     },
     true},
    {"SymlinkToDevNull", 1000,
     [](const std::string& path, int*) { EXPECT_EQ(symlink("/dev/null", path.c_str()), 0); },
     false},
    {"UnixSocket", 1000, [](const std::string& path, int* keep) { *keep = BindUnixSocket(path); },
     false},
    // A device of its own, the null device's numbers: opening a device can
    // act on it, so it must not even be opened.
    {"CharacterDevice", 1000,
     [](const std::string& path, int*) {
       if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
         GTEST_SKIP() << "no device node can be made here (" << std::strerror(errno)
                      << "): it needs root";
       const int probe = open(path.c_str(), O_WRONLY);
       if (probe < 0)
         GTEST_SKIP() << "device nodes cannot be opened on this file system ("
                      << std::strerror(errno) << ")";
       close(probe);
     },
     false},
};

void PrintTo(const ImageNameCase& c, std::ostream* out) {
  *out << c.name;
}

class ImageNameTest : public ::testing::TestWithParam<ImageNameCase> {};

TEST_P(ImageNameTest, IsRefusedWithNothingWritten) {
  if (UnderWine()) GTEST_SKIP() << "no such files in a Windows folder";
  if (InBrowserModule()) GTEST_SKIP() << "a page keeps its images in memory, not on a disk";
  const ImageNameCase& c = GetParam();
  TempDir dir;
  Bytes image = WebpImage('I');
  image.resize(c.image_size, 0x77);
  Bytes body = map_builder::Filler(40);
  map_builder::AppendBytes(&body, BuildLightMapChunk({image, JpegImage(), {}}));
  const std::string special = dir / "Track.LightMap1.webp";
  int keep = -1;
  c.make(special, &keep);
  if (IsSkipped()) return;
  struct stat before {};
  ASSERT_EQ(lstat(special.c_str(), &before), 0);
  // Watched at the name itself, not through a symlink (other processes open
  // /dev/null all the time).
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, special.c_str(), IN_OPEN | IN_DONT_FOLLOW), 0);
  RunOptions options;
  options.timeout_seconds = 10;  // nothing may wait
  const Outcome outcome = RunOnMap(dir, BuildMap(body), "Track.Map.Gbx", options);
  const FileEvents events = ReadEvents(watch);
  close(watch);
  EXPECT_EQ(events.opened, 0) << "what stands at the name was opened";
  EXPECT_EQ(outcome.err, MessageLines(outcome.map, {"Could not create destination file."}));
  EXPECT_EQ(outcome.written, std::vector<std::string>{"Track.LightMap1.webp"});
  struct stat after {};
  ASSERT_EQ(lstat(special.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT) << "the name was replaced";
  if (c.pipe) {
    char byte;
    EXPECT_LE(read(keep, &byte, 1), 0) << "bytes came through the pipe";
  }
  if (keep >= 0) close(keep);
}

INSTANTIATE_TEST_SUITE_P(SystemFault, ImageNameTest, ::testing::ValuesIn(kImageNameCases),
                         CaseName());

TEST(SystemFault, RegularFileBehindASymlinkIsAMap) {
  TempDir dir;
  ASSERT_TRUE(map_builder::WriteFile(dir / "Real.dat", BuildMap(OneImageBody())));
  ASSERT_EQ(symlink("Real.dat", (dir / "Track.Map.Gbx").c_str()), 0);
  const RunResult result = RunTool({dir / "Track.Map.Gbx"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(FileExists(dir / "Track.LightMap1.jpg"));
}

}  // namespace

#include "fuzz/fuzz_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

// Big allocations fail instead of ending the fuzzer: the tool then reports
// "Out of memory.", as it does wherever memory runs out.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1:max_allocation_size_mb=64:detect_leaks=1";
}

const std::string& FuzzFolder() {
  // Never destroyed, so that the clean-up at exit can still name it.
  static const std::string& folder = *[] {
    const char* base = std::getenv("TMPDIR");
    auto* path = new std::string(std::string(base != nullptr && *base != 0 ? base : "/tmp") +
                                 "/quorvex-fuzz-XXXXXX");
    if (mkdtemp(path->data()) == nullptr) std::abort();
    return path;
  }();
  static const bool clean_up_at_exit = std::atexit([] {
                                         EmptyFuzzFolder();
                                         rmdir(FuzzFolder().c_str());
                                       }) == 0;
  (void)clean_up_at_exit;
  return folder;
}

void EmptyFuzzFolder() {
  DIR* folder = opendir(FuzzFolder().c_str());
  if (folder == nullptr) return;
  while (const dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") unlink((FuzzFolder() + "/" + name).c_str());
  }
  closedir(folder);
}

bool WriteWholeFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return close(fd) == 0 && done == size;
}

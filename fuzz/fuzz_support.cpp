#include "fuzz/fuzz_support.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>

#include "tools/temp_dir.h"

// Big allocations fail instead of ending the fuzzer: the tool then reports
// "Out of memory.", as it does wherever memory runs out.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1:max_allocation_size_mb=64:detect_leaks=1";
}

const std::string& FuzzFolder() {
  static const TempDir folder("quorvex-fuzz");
  if (folder.path().empty()) std::abort();
  return folder.path();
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

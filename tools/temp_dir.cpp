/*
 * Makes a folder with mkdtemp and sets path_ only on success, which tells the destructor whether
 * there is one to remove.
 */
#include "tools/temp_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <system_error>

TempDir::TempDir(const std::string& prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/" + prefix + "-XXXXXX";
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  // Taking the error here keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// A fresh folder of one's own under TMPDIR (or /tmp), removed with
// everything in it when the object goes.
#pragma once

#include <string>

class TempDir {
 public:
  // The folder is PREFIX-XXXXXX; path() is empty if it could not be made.
  explicit TempDir(const std::string& prefix = "quorvex-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// POSIX backend, files: what the Linux command line adds to the contract's
// file operations.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <map>
#include <string>
#include <tuple>
#include <utility>

#include "platform/platform.h"

namespace platform {

// The signals on which the temporary file of the image being written is
// removed before the process ends by the signal.
inline constexpr int kCleanUpSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,
                                          SIGXCPU, SIGALRM, SIGUSR1, SIGUSR2};

// What one call of the tool remembers across its maps. The call owns it
// (app/main_posix.cpp) and hands it to the file operations with
// UseCallRecord; the look-ups are by device and inode, each one step however
// many maps a call has.
struct CallRecord {
  using FileKey = std::pair<dev_t, ino_t>;
  // A base name: its folder's device and inode, and its part in that folder.
  using Folder = std::tuple<dev_t, ino_t, std::string>;
  // The map whose images took a base name.
  struct Claim {
    dev_t device;
    ino_t inode;
    std::string map_name;
  };
  // The maps of the call, which no image replaces: the name each was first
  // given by (ProtectFromReplacing).
  std::map<FileKey, std::string> maps;
  // The base names the maps' images have taken (ClaimBaseName).
  std::map<Folder, Claim> claimed;
  // Set: no image of this call replaces another image written in this call
  // (such a name is refused, its reason naming the map that image was
  // written for), and `written` keeps them, with their maps' names.
  bool keep_written = false;
  std::map<FileKey, std::string> written;
};

// From now on the file operations refuse what `call` says may not be
// replaced, and note there what they write; null: nothing more than the map
// being read.
void UseCallRecord(CallRecord* call);

// Takes the file at `path`, a map of the call, into the files that no image
// may replace: the file it leads to and, where `path` is a symlink, the link
// itself. Nothing there: nothing taken.
void ProtectFromReplacing(CallRecord& call, const char* path);

// The claim of a map's images on their base name, asked before its first
// image is written or kept (ImageOptions::claim): true when no other map of
// the call has written images under `base_name` (the same folder, by device
// and inode, and the same name in it). Otherwise false, the reason given
// under `image_name`, naming that map.
bool ClaimBaseName(CallRecord& call, const PathChar* base_name, const PathChar* image_name);

// The folder and the name in it of `path`: "a/b" gives "a" and "b", "b"
// gives "." and "b", "/b" gives "/" and "b".
void SplitPath(const std::string& path, std::string* folder, std::string* leaf);

// Removes the temporary file of the image being written, if there is one.
// Safe to call from a signal handler: it only unlinks a name prepared before.
void RemoveTemporaryFile();

}  // namespace platform

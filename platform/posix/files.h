// POSIX backend, files: what the Linux command line adds to the contract's
// file operations.
#pragma once

#include <csignal>

#include "platform/platform.h"

namespace platform {

// The signals on which the temporary file of the image being written is
// removed before the process ends by the signal.
inline constexpr int kCleanUpSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,
                                          SIGXCPU, SIGALRM, SIGUSR1, SIGUSR2};

// Takes the file at `path`, a map of this call, into the set of files that no
// image may replace: the file it leads to and, where `path` is a symlink, the
// link itself, each by device and inode together. Nothing there: nothing
// taken.
void ProtectFromReplacing(const char* path);

// From now on no image of this call replaces another image written in this
// call (told apart by device and inode): such a name is refused, its reason
// naming the map that image was written for.
void KeepImagesOfThisCall();

// The claim of a map's images on their base name, asked before its first
// image is written or kept (ImageOptions::claim): true when no other map of this
// call has written images under `base_name` (the same folder, by device and
// inode, and the same name in it). Otherwise false, the reason given under
// `image_name`, naming that map.
bool ClaimBaseName(const PathChar* base_name, const PathChar* image_name);

// Removes the temporary file of the image being written, if there is one.
// Safe to call from a signal handler: it only unlinks a name prepared before.
void RemoveTemporaryFile();

}  // namespace platform

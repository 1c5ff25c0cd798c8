// POSIX backend, files: what the Linux command line adds to the contract's
// file operations.
#pragma once

namespace platform {

// Takes the file at `path`, a map of this call, into the set of files that no
// image may replace: the file it leads to and, where `path` is a symlink, the
// link itself, each by device and inode together. Nothing there: nothing
// taken.
void ProtectFromReplacing(const char* path);

// From now on no image of this call replaces another image written in this
// call (told apart by device and inode): such a name is refused, its reason
// naming the map that image was written for.
void KeepImagesOfThisCall();

// Removes the temporary file of the image being written, if there is one.
// Safe to call from a signal handler: it only unlinks a name prepared before.
void RemoveTemporaryFile();

}  // namespace platform

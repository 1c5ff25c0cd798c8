// The POSIX backend's one loop for moving bytes to and from a descriptor:
// read() and write() move at most what they can at a time, and are retried
// after a signal, so a large count becomes several calls.
#pragma once

#include <cstddef>

namespace platform {

// The outcome of moving a run of bytes to or from a descriptor.
struct Transfer {
  std::size_t moved = 0;
  bool failed = false;  // the system reported an error
  int error = 0;        // and this was its errno
};

// Reads up to `count` bytes into `buffer`: stops when all have come, at the
// end of the file, or at an error.
Transfer ReadAll(int descriptor, void* buffer, std::size_t count);

// Writes `count` bytes: stops when all are stored, when a write stores
// nothing, or at an error.
Transfer WriteAll(int descriptor, const void* bytes, std::size_t count);

}  // namespace platform

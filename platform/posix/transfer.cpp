// POSIX backend, transfers: the loop behind every read and write of the
// backend, for the map, the images and the message line alike.
#include "platform/posix/transfer.h"

#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

// One read() or write() moves at most this much; larger counts are looped.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

// Moves `count` bytes with `step(offset, want)`, a read() or write() of `want`
// bytes at `offset` into the run, in pieces of at most kMaxTransfer, retrying
// on EINTR. Stops when all are moved, when a step moves nothing (the end of a
// file) or when one fails.
template <typename Step>
Transfer TransferAll(std::size_t count, Step step) {
  Transfer transfer;
  while (transfer.moved < count) {
    std::size_t want = count - transfer.moved;
    if (want > kMaxTransfer) want = kMaxTransfer;
    const ssize_t n = step(transfer.moved, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      transfer.failed = true;
      transfer.error = errno;
    }
    if (n <= 0) break;
    transfer.moved += static_cast<std::size_t>(n);
  }
  return transfer;
}

}  // namespace

Transfer ReadAll(int descriptor, void* buffer, std::size_t count) {
  auto* out = static_cast<unsigned char*>(buffer);
  return TransferAll(count, [descriptor, out](std::size_t offset, std::size_t want) {
    return ::read(descriptor, out + offset, want);
  });
}

Transfer WriteAll(int descriptor, const void* bytes, std::size_t count) {
  const auto* in = static_cast<const unsigned char*>(bytes);
  return TransferAll(count, [descriptor, in](std::size_t offset, std::size_t want) {
    return ::write(descriptor, in + offset, want);
  });
}

}  // namespace platform

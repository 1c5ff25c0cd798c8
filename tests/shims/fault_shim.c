// Faults the tests cannot make for real, put in with LD_PRELOAD around the
// tool built without sanitizers. Each is switched on by its own variable:
//   QUORVEX_SHIM_NO_TMPFILE=1     an open with O_TMPFILE fails with
//                                 EOPNOTSUPP, as on a file system without it
//   QUORVEX_SHIM_CLOSE_EIO=1      closing a regular file open for writing
//                                 closes it, then fails with EIO, as a file
//                                 system that writes out on close can
//   QUORVEX_SHIM_REPEAT_RANDOM=1  the first two calls of getrandom give the
//                                 same bytes, all zero
//   QUORVEX_SHIM_RENAME_EINVAL=1  renameat2 fails with EINVAL, as on a file
//                                 system that cannot rename without replacing
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

static int Switched(const char* name) {
  const char* value = getenv(name);
  return value != NULL && strcmp(value, "1") == 0;
}

static int RefusesTmpfile(int flags) {
  return (flags & O_TMPFILE) == O_TMPFILE && Switched("QUORVEX_SHIM_NO_TMPFILE");
}

typedef int (*OpenAt)(int, const char*, int, ...);

static int ForwardOpenAt(const char* symbol, int folder, const char* path, int flags, mode_t mode) {
  if (RefusesTmpfile(flags)) {
    errno = EOPNOTSUPP;
    return -1;
  }
  const OpenAt next = (OpenAt)dlsym(RTLD_NEXT, symbol);
  return next(folder, path, flags, mode);
}

int openat(int folder, const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(rest, mode_t) : 0;
  va_end(rest);
  return ForwardOpenAt("openat", folder, path, flags, mode);
}

int openat64(int folder, const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(rest, mode_t) : 0;
  va_end(rest);
  return ForwardOpenAt("openat64", folder, path, flags, mode);
}

int close(int fd) {
  int (*const next)(int) = (int (*)(int))dlsym(RTLD_NEXT, "close");
  struct stat info;
  const int flags = fcntl(fd, F_GETFL);
  const int failing = fd > 2 && Switched("QUORVEX_SHIM_CLOSE_EIO") && flags >= 0 &&
                      (flags & O_ACCMODE) != O_RDONLY && fstat(fd, &info) == 0 &&
                      S_ISREG(info.st_mode);
  const int result = next(fd);
  if (failing && result == 0) {
    errno = EIO;
    return -1;
  }
  return result;
}

ssize_t getrandom(void* buffer, size_t length, unsigned int flags) {
  static int calls = 0;
  if (Switched("QUORVEX_SHIM_REPEAT_RANDOM") && calls < 2) {
    ++calls;
    memset(buffer, 0, length);
    return (ssize_t)length;
  }
  ssize_t (*const next)(void*, size_t, unsigned int) =
      (ssize_t(*)(void*, size_t, unsigned int))dlsym(RTLD_NEXT, "getrandom");
  return next(buffer, length, flags);
}

int renameat2(int from_folder, const char* from, int to_folder, const char* to,
              unsigned int flags) {
  if (Switched("QUORVEX_SHIM_RENAME_EINVAL")) {
    errno = EINVAL;
    return -1;
  }
  int (*const next)(int, const char*, int, const char*, unsigned int) =
      (int (*)(int, const char*, int, const char*, unsigned int))dlsym(RTLD_NEXT, "renameat2");
  return next(from_folder, from, to_folder, to, flags);
}

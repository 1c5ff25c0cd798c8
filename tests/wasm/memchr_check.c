// The browser build's memchr against a byte-at-a-time pass: every length up
// to 300 from every start within a 64-byte block, the byte asked for absent,
// once, or at two places; and bodies drawn from a few bytes. Built into
// build-wasm beside the module and run in node; exits 1 on the first
// difference.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

static const unsigned char* Bytewise(const unsigned char* bytes, int value, size_t length) {
  for (size_t at = 0; at < length; ++at) {
    if (bytes[at] == (unsigned char)value) return bytes + at;
  }
  return NULL;
}

static unsigned char buffer[512];
static unsigned long cases = 0;

static int Same(size_t start, size_t length, int value) {
  // Called through a pointer the compiler cannot see through, so that the
  // build's memchr is the one that runs.
  void* (*volatile find)(const void*, int, size_t) = memchr;
  ++cases;
  const void* got = find(buffer + start, value, length);
  if (got == (const void*)Bytewise(buffer + start, value, length)) return 1;
  printf("memchr differs: start %zu, length %zu, byte %d\n", start, length, value);
  return 0;
}

int main(void) {
  for (size_t start = 0; start < 64; ++start) {
    for (size_t length = 0; length <= 300; ++length) {
      memset(buffer, 0x11, sizeof buffer);
      if (!Same(start, length, 0x3D)) return 1;
      for (size_t at = 0; at < length; at += (length < 70 ? 1 : 7)) {
        memset(buffer, 0x11, sizeof buffer);
        buffer[start + at] = 0x3D;
        if (!Same(start, length, 0x3D)) return 1;
        if (at + 16 < length) buffer[start + at + 16] = 0x3D;
        if (!Same(start, length, 0x3D) || !Same(start, length, 0x3D + 256)) return 1;
      }
      // The byte just past the end is not found.
      memset(buffer, 0x11, sizeof buffer);
      buffer[start + length] = 0x3D;
      if (!Same(start, length, 0x3D)) return 1;
    }
  }
  uint32_t state = 12345;
  const unsigned char alphabet[] = {0x3D, 0x30, 0x04, 0x03, 0x00, 0xFF};
  for (int round = 0; round < 20000; ++round) {
    for (size_t at = 0; at < sizeof buffer; ++at) {
      state = state * 1103515245u + 12345u;
      // Mostly one byte, now and then another, so that hits are far apart.
      buffer[at] = (state >> 24) < 250 ? 0x11 : alphabet[(state >> 16) % 6];
    }
    state = state * 1103515245u + 12345u;
    const size_t start = (state >> 8) % 64;
    const size_t length = (state >> 16) % (sizeof buffer - 64);
    for (int value = 0; value < 6; ++value) {
      if (!Same(start, length, alphabet[value])) return 1;
    }
  }
  printf("memchr: %lu cases, the same as a byte-at-a-time pass\n", cases);
  return 0;
}

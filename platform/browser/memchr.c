// Browser backend: memchr with WebAssembly's 16-byte vectors. The C library's
// own looks at four bytes at a time; the chunk search skips from one
// candidate byte to the next with memchr over the whole body, and on a body
// of 10 MB this one takes a third of the time. The same first occurrence,
// found in the same order: blocks of 64 bytes are passed over while none of
// their bytes is the one asked for, then the block that has it is looked at
// 16 bytes and then one byte at a time.
#include <stddef.h>
#include <wasm_simd128.h>

void* memchr(const void* source, int value, size_t length) {
  const unsigned char* const bytes = (const unsigned char*)source;
  const unsigned char wanted_byte = (unsigned char)value;
  const v128_t wanted = wasm_i8x16_splat((signed char)wanted_byte);
  size_t at = 0;
  for (; at + 64 <= length; at += 64) {
    const v128_t first = wasm_i8x16_eq(wasm_v128_load(bytes + at), wanted);
    const v128_t second = wasm_i8x16_eq(wasm_v128_load(bytes + at + 16), wanted);
    const v128_t third = wasm_i8x16_eq(wasm_v128_load(bytes + at + 32), wanted);
    const v128_t fourth = wasm_i8x16_eq(wasm_v128_load(bytes + at + 48), wanted);
    if (wasm_v128_any_true(wasm_v128_or(wasm_v128_or(first, second), wasm_v128_or(third, fourth))))
      break;
  }
  for (; at + 16 <= length; at += 16) {
    const int found = wasm_i8x16_bitmask(wasm_i8x16_eq(wasm_v128_load(bytes + at), wanted));
    if (found != 0) return (void*)(bytes + at + (size_t)__builtin_ctz((unsigned)found));
  }
  for (; at < length; ++at) {
    if (bytes[at] == wanted_byte) return (void*)(bytes + at);
  }
  return NULL;
}

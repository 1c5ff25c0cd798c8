// The bare work the tool does, with nothing else: read the data section,
// decompress it, find the lightmap chunk and write its images. No checks
// beyond what the work itself needs; the benchmark's yardstick.
//
//   bare-extract MAP BASE
//
// Built twice: plain, with both buffers from malloc, and tuned by hand
// (BARE_HUGE_PAGES), with both buffers mapped on a 2 MiB boundary and
// advised for transparent huge pages.
#include <fcntl.h>
#include <lzo1x.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

std::uint32_t U32(const unsigned char* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t{p[3]} << 24;
}

// Set by the build: 0 for the plain program, 1 for the one tuned by hand.
constexpr bool kHugePages = BARE_HUGE_PAGES;
constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Tuned: a buffer on a 2 MiB boundary, every huge page of it advised before
// it is touched. Plain: malloc.
unsigned char* Buffer(std::size_t size) {
  if (!kHugePages) return static_cast<unsigned char*>(std::malloc(size));
  void* p =
      mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  auto* aligned = reinterpret_cast<unsigned char*>(
      (reinterpret_cast<std::uintptr_t>(p) + kHugePage - 1) & ~(kHugePage - 1));
  madvise(aligned, size, MADV_HUGEPAGE);
  return aligned;
}

void Release(unsigned char* buffer, std::size_t size) {
  if (kHugePages) {
    munmap(buffer, size);
  } else {
    std::free(buffer);
  }
}

bool ReadAll(int fd, unsigned char* out, std::size_t size) {
  while (size > 0) {
    const ssize_t n = read(fd, out, size);
    if (n <= 0) return false;
    out += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const int fd = open(argv[1], O_RDONLY);
  unsigned char head[17];
  if (fd < 0 || !ReadAll(fd, head, sizeof head)) return 1;
  lseek(fd, off_t{U32(head + 13)} + 8, SEEK_CUR);
  unsigned char sizes[8];
  if (!ReadAll(fd, sizes, sizeof sizes)) return 1;
  const std::uint32_t body_size = U32(sizes);
  const std::uint32_t compressed_size = U32(sizes + 4);
  unsigned char* compressed = Buffer(compressed_size);
  unsigned char* body = Buffer(body_size);
  if (compressed == nullptr || body == nullptr || !ReadAll(fd, compressed, compressed_size))
    return 1;
  lzo_uint produced = body_size;
  if (lzo_init() != LZO_E_OK ||
      lzo1x_decompress_safe(compressed, compressed_size, body, &produced, nullptr) != LZO_E_OK) {
    return 1;
  }
  const unsigned char id[4] = {0x3D, 0x30, 0x04, 0x03};
  const auto* chunk = static_cast<const unsigned char*>(memmem(body, produced, id, 4));
  if (chunk == nullptr) return 1;
  const std::uint32_t entries = U32(chunk + 20);
  const unsigned char* cursor = chunk + 24;
  std::uint32_t number = 0;
  for (std::uint32_t entry = 0; entry < entries; ++entry) {
    for (int record = 0; record < 3; ++record) {
      const std::uint32_t length = U32(cursor);
      cursor += 4;
      if (length == 0) continue;
      const char* extension = memcmp(cursor, "RIFF", 4) == 0           ? ".webp"
                              : cursor[0] == 0xFF && cursor[1] == 0xD8 ? ".jpg"
                                                                       : ".Gbx";
      const std::string name =
          std::string(argv[2]) + ".LightMap" + std::to_string(++number) + extension;
      const int out = open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
      if (out < 0 || write(out, cursor, length) != static_cast<ssize_t>(length)) return 1;
      close(out);
      cursor += length;
    }
  }
  Release(body, body_size);
  Release(compressed, compressed_size);
  close(fd);
  return 0;
}

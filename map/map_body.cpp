/*
 * Reads the header front to back, checking fields as they arrive, then loads the compressed
 * section and expands it with LZO1X in one call. The file is never moved backwards, so the order
 * of reads and skips is the file's layout, and dropping one would shift every later field. The
 * handle and both buffers go straight into RunResources, so an early return leaves them where the
 * caller can release them.
 */
#include "map/map_body.h"

#include <lzo1x.h>

#include "app/messages.h"
#include "app/report.h"
#include "map/little_endian.h"

namespace {

constexpr std::uint32_t kAcceptedClassIds[] = {0x03043000u, 0x24003000u, 0x21080000u};
constexpr std::uint8_t kUncompressedMark = 'U';

// A read succeeds only if it delivers every byte asked for.
bool ReadExactly(platform::FileHandle file, void* buffer, std::uint32_t count) {
  std::uint32_t delivered = 0;
  return platform::ReadFromFile(file, buffer, count, &delivered) && delivered == count;
}

// Leaves *value unchanged when the four bytes cannot all be read.
bool ReadU32LittleEndian(platform::FileHandle file, std::uint32_t* value) {
  std::uint8_t bytes[4];
  if (!ReadExactly(file, bytes, sizeof bytes)) return false;
  *value = LoadU32LittleEndian(bytes);
  return true;
}

bool IsAcceptedClassId(std::uint32_t class_id) {
  for (std::uint32_t accepted : kAcceptedClassIds) {
    if (class_id == accepted) return true;
  }
  return false;
}

}  // namespace

bool ReadMapBody(const platform::PathChar* map_path, RunResources* resources) {
  resources->map_file = platform::OpenFileForReading(map_path);
  if (resources->map_file == platform::kNoFile) return ReportFailure(messages::kCannotOpenSource);
  const platform::FileHandle file = resources->map_file;
  const std::uint32_t file_size = platform::GetFileSize32(file);

  MapHeader header{};
  if (!ReadExactly(file, header.magic, sizeof header.magic) || header.magic[0] != 'G' ||
      header.magic[1] != 'B' || header.magic[2] != 'X') {
    return ReportFailure(messages::kInvalidFormat);
  }
  // The magic takes offsets 0 to 2 and these two bytes are skipped, so format starts at offset 5
  // and the mark tested below is at offset 7.
  if (!platform::MoveForward(file, 2)) return ReportFailure(messages::kReadError);
  if (!ReadExactly(file, header.format, sizeof header.format))
    return ReportFailure(messages::kReadError);
  // Tested before the class id, so an uncompressed map gets its own message whatever its class.
  if (header.format[2] == kUncompressedMark) return ReportFailure(messages::kUncompressedMap);
  if (!ReadU32LittleEndian(file, &header.class_id)) return ReportFailure(messages::kReadError);
  if (!IsAcceptedClassId(header.class_id)) return ReportFailure(messages::kInvalidFormat);
  if (!ReadU32LittleEndian(file, &header.user_data_length))
    return ReportFailure(messages::kReadError);
  // The user data and the eight bytes behind it; the sum needs 33 bits.
  if (!platform::MoveForward(file, std::uint64_t{header.user_data_length} + 8)) {
    return ReportFailure(messages::kReadError);
  }
  if (!ReadU32LittleEndian(file, &header.uncompressed_size) ||
      !ReadU32LittleEndian(file, &header.compressed_size)) {
    return ReportFailure(messages::kReadError);
  }
  // The section cannot be larger than the file holding it. This stops a damaged size such as
  // 0x7FFFFFFF in a small file before it is used for an allocation.
  if (header.compressed_size > file_size) return ReportFailure(messages::kReadError);

  resources->compressed = platform::AllocateZeroed(header.compressed_size);
  if (resources->compressed == nullptr) return ReportFailure(messages::kOutOfMemory);
  resources->body = platform::AllocateZeroed(header.uncompressed_size);
  if (resources->body == nullptr) return ReportFailure(messages::kOutOfMemory);

  if (!ReadExactly(file, resources->compressed, header.compressed_size)) {
    return ReportFailure(messages::kReadError);
  }
  // LZO has to be initialised before its other functions are called.
  if (lzo_init() != LZO_E_OK) return ReportFailure(messages::kCannotDecompress);
  // Goes in as the room in the body buffer and comes back as the number of bytes written; the safe
  // decompressor does not write past that room.
  lzo_uint produced = header.uncompressed_size;
  const int result = lzo1x_decompress_safe(
      static_cast<const lzo_bytep>(resources->compressed), header.compressed_size,
      static_cast<lzo_bytep>(resources->body), &produced, nullptr);
  // A stream that decodes well but yields 90 bytes where the header declared 100 is refused too,
  // so the body has no undecoded tail.
  if (result != LZO_E_OK || produced != header.uncompressed_size) {
    return ReportFailure(messages::kCannotDecompress);
  }
  // Set last, so a failed read leaves the length as it was.
  resources->body_length = header.uncompressed_size;
  return true;
}

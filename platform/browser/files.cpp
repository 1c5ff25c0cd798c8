// Browser backend: the file operations over the one map that was handed in
// and the images kept in memory.
#include <cstdlib>
#include <cstring>

#include "platform/browser/files.h"
#include "platform/platform.h"
#include "platform/trace.h"

namespace platform {
namespace {

constexpr FileHandle kMapHandle = 1;
constexpr FileHandle kFirstImageHandle = 2;  // the image at index i is kFirstImageHandle + i

struct HandedInMap {
  std::u16string name;
  std::uint64_t size = 0;
  MapReader reader = nullptr;
  bool open = false;
  std::uint64_t position = 0;
};

HandedInMap g_map;
std::vector<HeldImage> g_images;

bool SameName(const PathChar* path, const std::u16string& name) {
  return path != nullptr && name == path;
}

// The index of the image of that name, or -1.
std::intptr_t FindImage(const PathChar* path) {
  for (std::size_t i = 0; i < g_images.size(); ++i) {
    if (SameName(path, g_images[i].name)) return static_cast<std::intptr_t>(i);
  }
  return -1;
}

HeldImage* ImageOf(FileHandle file) {
  if (file < kFirstImageHandle) return nullptr;
  const auto index = static_cast<std::size_t>(file - kFirstImageHandle);
  return index < g_images.size() ? &g_images[index] : nullptr;
}

void ForgetImage(std::size_t index) {
  std::free(g_images[index].bytes);
  g_images.erase(g_images.begin() + static_cast<std::ptrdiff_t>(index));
}

}  // namespace

void HandInMap(const PathChar* name, std::uint64_t size, MapReader reader) {
  ReleaseHeldFiles();
  g_map.name = name;
  g_map.size = size;
  g_map.reader = reader;
}

const std::vector<HeldImage>& HeldImages() {
  return g_images;
}

void ReleaseHeldFiles() {
  while (!g_images.empty()) ForgetImage(g_images.size() - 1);
  g_images.shrink_to_fit();
  g_map = HandedInMap{};
}

bool PathExists(const PathChar* path) {
  TraceOperation("PathExists");
  return (g_map.reader != nullptr && SameName(path, g_map.name)) || FindImage(path) >= 0;
}

FileHandle OpenFileForReading(const PathChar* path) {
  TraceOperation("OpenFileForReading");
  // Only the map can be read, and it is opened once per run.
  if (g_map.reader == nullptr || g_map.open || !SameName(path, g_map.name)) return kNoFile;
  g_map.open = true;
  g_map.position = 0;
  return kMapHandle;
}

FileHandle CreateFileForWriting(const PathChar* path) {
  TraceOperation("CreateFileForWriting");
  // The map is shared for reading only, and it is never replaced.
  if (g_map.reader != nullptr && SameName(path, g_map.name)) return kNoFile;
  // A second image of the same name replaces the first.
  const std::intptr_t existing = FindImage(path);
  if (existing >= 0) ForgetImage(static_cast<std::size_t>(existing));
  HeldImage image;
  image.name = path;
  g_images.push_back(std::move(image));
  return kFirstImageHandle + static_cast<FileHandle>(g_images.size() - 1);
}

std::uint32_t GetFileSize32(FileHandle file) {
  TraceOperation("GetFileSize32");
  if (file == kMapHandle)
    return g_map.size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(g_map.size);
  const HeldImage* image = ImageOf(file);
  return image != nullptr ? image->size : 0xFFFFFFFFu;
}

bool ReadFromFile(FileHandle file, void* buffer, std::uint32_t count, std::uint32_t* delivered) {
  TraceOperation("ReadFromFile");
  *delivered = 0;
  if (file != kMapHandle || !g_map.open) return false;
  if (g_map.position >= g_map.size) return true;  // at or past the end: nothing comes
  const std::uint64_t left = g_map.size - g_map.position;
  const std::uint32_t want = left < count ? static_cast<std::uint32_t>(left) : count;
  const std::uint32_t got = g_map.reader(g_map.position, buffer, want);
  g_map.position += got;
  *delivered = got;
  return true;
}

bool MoveForward(FileHandle file, std::uint64_t distance) {
  TraceOperation("MoveForward");
  if (file != kMapHandle || !g_map.open) return false;
  // The same bound as a POSIX file offset: a signed 64-bit position.
  constexpr std::uint64_t kLastPosition = 0x7FFFFFFFFFFFFFFFull;
  if (distance > kLastPosition - g_map.position) return false;
  g_map.position += distance;
  return true;
}

bool WriteToFile(FileHandle file, const void* bytes, std::uint32_t count, std::uint32_t* written) {
  TraceOperation("WriteToFile");
  *written = 0;
  HeldImage* image = ImageOf(file);
  if (image == nullptr) return false;
  if (count > 0xFFFFFFFFu - image->size) return false;
  const std::uint32_t needed = image->size + count;
  if (needed > image->capacity) {
    // Out of memory is a write that stores nothing, as a full disk is.
    void* grown = std::realloc(image->bytes, needed);
    if (grown == nullptr) return false;
    image->bytes = static_cast<unsigned char*>(grown);
    image->capacity = needed;
  }
  if (count != 0) std::memcpy(image->bytes + image->size, bytes, count);
  image->size = needed;
  *written = count;
  return true;
}

void CloseFile(FileHandle file) {
  TraceOperation("CloseFile");
  if (file == kMapHandle) g_map.open = false;
}

bool FinishWrittenFile(FileHandle file, const PathChar* path, bool complete) {
  CloseFile(file);
  if (!complete) {
    // A partly written image is not kept.
    const std::intptr_t existing = FindImage(path);
    if (existing >= 0) ForgetImage(static_cast<std::size_t>(existing));
  }
  return complete;
}

// The page holds one run's images, and no other writer meets them.
bool FinishNewFile(FileHandle file, const PathChar* path, bool complete, bool* taken) {
  *taken = false;
  return FinishWrittenFile(file, path, complete);
}

}  // namespace platform

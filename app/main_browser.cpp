// The WebAssembly module's entry: one map at a time, handed in by the page
// (web/quorvex.mjs), each a complete run of its own. The page reads the map's
// images and messages, then gives them back before it hands in the next map.
#include <emscripten.h>

#include <cstdint>

#include "app/extract_map.h"
#include "platform/browser/files.h"
#include "platform/browser/messages.h"

// The page keeps the map's bytes; the run reads them from there in the pieces
// it asks for, so the module's memory holds only the run's two buffers and the
// images.
EM_JS(std::uint32_t, CopyMapBytes, (double position, void* buffer, std::uint32_t count),
      { return Module["readMapBytes"](position, buffer >>> 0, count >>> 0); });

namespace {

std::uint32_t ReadFromPage(std::uint64_t position, void* buffer, std::uint32_t count) {
  return CopyMapBytes(static_cast<double>(position), buffer, count);
}

template <typename T>
const T* At(const std::vector<T>& items, std::uint32_t index) {
  return index < items.size() ? &items[index] : nullptr;
}

}  // namespace

extern "C" {

// Runs the tool's pass over the map called `name` (UTF-16, zero-terminated)
// whose `size` bytes the page holds. 1 when it was extracted: at least one
// image and no failure (the warning about a newer chunk version is none).
EMSCRIPTEN_KEEPALIVE int quorvex_extract(const char16_t* name, double size) {
  platform::ClearMessages();
  platform::HandInMap(name, static_cast<std::uint64_t>(size), ReadFromPage);
  return ExtractMap(name) ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE std::uint32_t quorvex_image_count() {
  return static_cast<std::uint32_t>(platform::HeldImages().size());
}

EMSCRIPTEN_KEEPALIVE const char16_t* quorvex_image_name(std::uint32_t index) {
  const platform::HeldImage* image = At(platform::HeldImages(), index);
  return image != nullptr ? image->name.c_str() : nullptr;
}

EMSCRIPTEN_KEEPALIVE const unsigned char* quorvex_image_bytes(std::uint32_t index) {
  const platform::HeldImage* image = At(platform::HeldImages(), index);
  return image != nullptr ? image->bytes : nullptr;
}

EMSCRIPTEN_KEEPALIVE std::uint32_t quorvex_image_size(std::uint32_t index) {
  const platform::HeldImage* image = At(platform::HeldImages(), index);
  return image != nullptr ? image->size : 0;
}

EMSCRIPTEN_KEEPALIVE std::uint32_t quorvex_message_count() {
  return static_cast<std::uint32_t>(platform::ShownMessages().size());
}

EMSCRIPTEN_KEEPALIVE const char16_t* quorvex_message_text(std::uint32_t index) {
  const std::u16string* text = At(platform::ShownMessages(), index);
  return text != nullptr ? text->c_str() : nullptr;
}

// Gives back the images and the messages of the last map.
EMSCRIPTEN_KEEPALIVE void quorvex_release() {
  platform::ReleaseHeldFiles();
  platform::ClearMessages();
}

}  // extern "C"

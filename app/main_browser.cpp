// The WebAssembly module's entry: one map at a time, handed in by the page
// (web/quorvex.mjs), each a complete run of its own. The page reads the map's
// images and messages, then gives them back before it hands in the next map.
//
// Everything the page shows of the tool comes from here: the message texts
// (app/messages.h) under their ids, whether each message ended the run or the
// run went on, and each image's number, extension and type.
#include <emscripten.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/extract_map.h"
#include "app/messages.h"
#include "lightmap/lightmap_image.h"
#include "platform/browser/files.h"
#include "platform/browser/messages.h"

// The page keeps the map's bytes; the run reads them from there in the pieces
// it asks for, so the module's memory holds only the run's two buffers and the
// images.
EM_JS(std::uint32_t, CopyMapBytes, (double position, void* buffer, std::uint32_t count),
      { return Module["readMapBytes"](position, buffer >>> 0, count >>> 0); });

namespace {

struct MessageEntry {
  const char* id;  // the constant's name without its k
  const char16_t* text;
};

#define QUORVEX_MESSAGE(name) \
  { #name, messages::k##name }
constexpr MessageEntry kMessageTable[] = {
    QUORVEX_MESSAGE(Usage),
    QUORVEX_MESSAGE(SourceNotFound),
    QUORVEX_MESSAGE(CannotOpenSource),
    QUORVEX_MESSAGE(InvalidFormat),
    QUORVEX_MESSAGE(UncompressedMap),
    QUORVEX_MESSAGE(ReadError),
    QUORVEX_MESSAGE(OutOfMemory),
    QUORVEX_MESSAGE(CannotDecompress),
    QUORVEX_MESSAGE(ChunkNotFound),
    QUORVEX_MESSAGE(UnsupportedVersion),
    QUORVEX_MESSAGE(NoLightMaps),
    QUORVEX_MESSAGE(CannotCreateDestination),
    QUORVEX_MESSAGE(WriteError),
};
#undef QUORVEX_MESSAGE
constexpr std::uint32_t kMessageCount = sizeof(kMessageTable) / sizeof(kMessageTable[0]);

// What the run told of one image it wrote.
struct ImageFacts {
  std::u16string name;
  std::uint32_t number = 0;
  const char* extension = "";  // without its dot
  const char* type = "";       // its MIME type
};

struct ImageKind {
  const char16_t* extension;
  const char* bare_extension;
  const char* type;
};

constexpr ImageKind kImageKinds[] = {
    {u".webp", "webp", "image/webp"},
    {u".jpg", "jpg", "image/jpeg"},
    {u".Gbx", "Gbx", "application/octet-stream"},
};

std::vector<ImageFacts> g_told;    // in the order the run told them
std::vector<ImageFacts> g_images;  // one for each held image, in its order

std::uint32_t ReadFromPage(std::uint64_t position, void* buffer, std::uint32_t count) {
  return CopyMapBytes(static_cast<double>(position), buffer, count);
}

bool Tell(void*, const ImageNote& note) {
  ImageFacts facts;
  facts.name = note.name;
  facts.number = note.number;
  for (const ImageKind& kind : kImageKinds) {
    if (std::u16string_view(kind.extension) == note.extension) {
      facts.extension = kind.bare_extension;
      facts.type = kind.type;
    }
  }
  g_told.push_back(std::move(facts));
  return true;
}

// Lines the facts up with the held images: an image that was told of and then
// replaced by one of the same name is the later one.
void MatchImages() {
  g_images.clear();
  for (const platform::HeldImage& image : platform::HeldImages()) {
    ImageFacts facts;
    for (const ImageFacts& told : g_told) {
      if (told.name == image.name) facts = told;
    }
    g_images.push_back(std::move(facts));
  }
}

// The index in kMessageTable of the message with this text, or -1.
int MessageIdOf(const std::u16string& text) {
  for (std::uint32_t i = 0; i < kMessageCount; ++i) {
    if (text == kMessageTable[i].text) return static_cast<int>(i);
  }
  return -1;
}

template <typename T>
const T* At(const std::vector<T>& items, std::uint32_t index) {
  return index < items.size() ? &items[index] : nullptr;
}

}  // namespace

extern "C" {

// The message table: its length, and each entry's id (ASCII) and text.
EMSCRIPTEN_KEEPALIVE std::uint32_t quorvex_table_count() {
  return kMessageCount;
}

EMSCRIPTEN_KEEPALIVE const char* quorvex_table_id(std::uint32_t index) {
  return index < kMessageCount ? kMessageTable[index].id : nullptr;
}

EMSCRIPTEN_KEEPALIVE const char16_t* quorvex_table_text(std::uint32_t index) {
  return index < kMessageCount ? kMessageTable[index].text : nullptr;
}

// Runs the tool's pass over the map called `name` (UTF-16, zero-terminated)
// whose `size` bytes the page holds. 1 when it was extracted: at least one
// image and no failure (the warning about a newer chunk version is none).
EMSCRIPTEN_KEEPALIVE int quorvex_extract(const char16_t* name, double size) {
  platform::ClearMessages();
  g_told.clear();
  g_images.clear();
  platform::HandInMap(name, static_cast<std::uint64_t>(size), ReadFromPage);
  MapOptions options;
  options.images.tell = Tell;
  const bool extracted = ExtractMap(name, options);
  MatchImages();
  g_told.clear();
  return extracted ? 1 : 0;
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

// The image's ImageNumber, 0 for an index that holds none.
EMSCRIPTEN_KEEPALIVE std::uint32_t quorvex_image_number(std::uint32_t index) {
  const ImageFacts* facts = At(g_images, index);
  return facts != nullptr ? facts->number : 0;
}

// "webp", "jpg" or "Gbx" (ASCII).
EMSCRIPTEN_KEEPALIVE const char* quorvex_image_extension(std::uint32_t index) {
  const ImageFacts* facts = At(g_images, index);
  return facts != nullptr ? facts->extension : "";
}

// The image's MIME type (ASCII).
EMSCRIPTEN_KEEPALIVE const char* quorvex_image_type(std::uint32_t index) {
  const ImageFacts* facts = At(g_images, index);
  return facts != nullptr ? facts->type : "";
}

EMSCRIPTEN_KEEPALIVE std::uint32_t quorvex_message_count() {
  return static_cast<std::uint32_t>(platform::ShownMessages().size());
}

EMSCRIPTEN_KEEPALIVE const char16_t* quorvex_message_text(std::uint32_t index) {
  const platform::ShownMessage* message = At(platform::ShownMessages(), index);
  return message != nullptr ? message->text.c_str() : nullptr;
}

// The message's index in the message table, -1 for a text not in it.
EMSCRIPTEN_KEEPALIVE int quorvex_message_id(std::uint32_t index) {
  const platform::ShownMessage* message = At(platform::ShownMessages(), index);
  return message != nullptr ? MessageIdOf(message->text) : -1;
}

// 1 for a warning after which the run went on, 0 for a failure.
EMSCRIPTEN_KEEPALIVE int quorvex_message_goes_on(std::uint32_t index) {
  const platform::ShownMessage* message = At(platform::ShownMessages(), index);
  return message != nullptr && message->goes_on ? 1 : 0;
}

// Gives back the images and the messages of the last map.
EMSCRIPTEN_KEEPALIVE void quorvex_release() {
  platform::ReleaseHeldFiles();
  platform::ClearMessages();
  g_images.clear();
  g_images.shrink_to_fit();
}

}  // extern "C"

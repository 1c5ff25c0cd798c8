#include "lightmap/lightmap_image.h"

#include <cstddef>

#include "app/messages.h"
#include "app/report.h"

namespace {

// A path being put together in fixed storage. Anything that would not fit in
// kMaxPathUnits units is not written and marks the name as too long.
struct PathBuilder {
  platform::PathChar units[platform::kPathBufferUnits] = {};
  std::uint32_t length = 0;
  bool too_long = false;

  void Append(const char16_t* text) {
    for (; *text != 0; ++text) {
      if (length == platform::kMaxPathUnits) {
        too_long = true;
        return;
      }
      units[length++] = *text;
    }
  }
};

// What follows an image's base name: ".LightMap", its number in decimal and
// its extension; at most 9 + 10 + 5 units and the terminator.
constexpr std::size_t kSuffixUnits = 32;
void FormSuffix(std::uint32_t number, const char16_t* extension, char16_t* suffix) {
  std::size_t at = 0;
  for (const char16_t* part = u".LightMap"; *part != 0; ++part) suffix[at++] = *part;
  char16_t digits[10];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char16_t>(u'0' + number % 10);
    number /= 10;
  } while (number != 0);
  while (count > 0) suffix[at++] = digits[--count];
  for (; *extension != 0; ++extension) suffix[at++] = *extension;
  suffix[at] = 0;
}

}  // namespace

const char16_t* ImageExtension(const std::uint8_t* image, std::uint32_t length) {
  if (length >= 4 && image[0] == 'R' && image[1] == 'I' && image[2] == 'F' && image[3] == 'F') {
    return u".webp";
  }
  if (length >= 2 && image[0] == 0xFF && image[1] == 0xD8) return u".jpg";
  return u".Gbx";
}

bool WriteLightMapImage(const platform::PathChar* base_name, BodyReader* cursor,
                        std::uint32_t* image_number, const ImageOptions& options) {
  std::uint32_t length = 0;
  const std::uint8_t* image = nullptr;
  if (!cursor->ReadU32LittleEndian(&length)) return ReportFailure(messages::kReadError);
  if (length == 0) return true;
  if (!cursor->ReadSpan(length, &image)) return ReportFailure(messages::kReadError);

  PathBuilder name;
  name.Append(base_name);
  ++*image_number;
  const char16_t* const extension = ImageExtension(image, length);
  char16_t suffix[kSuffixUnits];
  FormSuffix(*image_number, extension, suffix);
  name.Append(suffix);
  if (name.too_long) {
    if (options.name_too_long != nullptr) options.name_too_long(options.context, base_name, suffix);
    return ReportFailure(messages::kCannotCreateDestination);
  }
  const auto tell = [&](ImageNote::Outcome outcome) {
    return options.tell == nullptr ||
           options.tell(options.context,
                        ImageNote{outcome, *image_number, extension, length, name.units});
  };
  if (options.list_only) return tell(ImageNote::Outcome::kListed);
  // The base name is the same for every image of the map: its first image
  // claims it for them all.
  if (options.claim != nullptr && *image_number == 1 &&
      !options.claim(options.context, base_name, name.units)) {
    return ReportFailure(messages::kCannotCreateDestination);
  }
  if (options.keep_existing && platform::PathExists(name.units)) {
    return tell(ImageNote::Outcome::kKept);
  }

  const platform::FileHandle file = platform::CreateFileForWriting(name.units);
  if (file == platform::kNoFile) return ReportFailure(messages::kCannotCreateDestination);
  std::uint32_t written = 0;
  const bool stored = platform::WriteToFile(file, image, length, &written) && written == length;
  // A complete image that cannot be put under its name was not created. With
  // keep_existing the name may have been taken while the image was written:
  // then it is kept as it is.
  bool taken = false;
  const bool finished = options.keep_existing
                            ? platform::FinishNewFile(file, name.units, stored, &taken)
                            : platform::FinishWrittenFile(file, name.units, stored);
  if (!finished) {
    return ReportFailure(stored ? messages::kCannotCreateDestination : messages::kWriteError);
  }
  return tell(taken ? ImageNote::Outcome::kKept : ImageNote::Outcome::kWritten);
}

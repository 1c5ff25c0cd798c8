// Writing one image of the lightmap chunk to its own file beside the map.
#pragma once

#include <cstdint>

#include "lightmap/body_reader.h"
#include "platform/platform.h"

// The file extension an image's own first bytes call for: ".webp" for "RIFF",
// ".jpg" for FF D8, ".Gbx" for anything else, including an image too short to
// hold the signature.
const char16_t* ImageExtension(const std::uint8_t* image, std::uint32_t length);

// Reads the ImageRecord at the cursor (a 32-bit length and that many bytes)
// and, unless it is empty, raises *image_number and writes the bytes to
// base_name + ".LightMap" + number + extension. False after the one message
// has been shown: the record runs past the end of the body, or its file
// cannot be created or fully written.
bool WriteLightMapImage(const platform::PathChar* base_name, BodyReader* cursor,
                        std::uint32_t* image_number);

// Writing one image of the lightmap chunk to its own file beside the map.
#pragma once

#include <cstdint>

#include "lightmap/body_reader.h"
#include "platform/platform.h"

// The file extension an image's own first bytes call for: ".webp" for "RIFF",
// ".jpg" for FF D8, ".Gbx" for anything else, including an image too short to
// hold the signature.
const char16_t* ImageExtension(const std::uint8_t* image, std::uint32_t length);

// One image as the run dealt with it, for whoever asked to be told.
struct ImageNote {
  enum class Outcome {
    kWritten,  // its file was written
    kKept,     // its name was taken already, and was left as it is
    kListed,   // only told: nothing was written
  };
  Outcome outcome;
  std::uint32_t number;            // its ImageNumber
  const char16_t* extension;       // ".webp", ".jpg" or ".Gbx"
  std::uint32_t size;              // its bytes
  const platform::PathChar* name;  // its file's name
};

// What becomes of the images. The defaults, which the Windows run takes,
// write every one and tell no one.
struct ImageOptions {
  bool list_only = false;      // write nothing; each image is only told (kListed)
  bool keep_existing = false;  // an image whose name is taken is not written (kKept)
  // Called for each non-empty image once it is written, kept or listed.
  // False stops the run there: the map then fails, and the one told has
  // said why (or, for a reason of its own, nothing).
  bool (*tell)(void* context, const ImageNote& note) = nullptr;
  // Asked before the map's first image is written or kept, with the run's
  // BaseName and the image's name: false when the base name may not be had
  // (it belongs to another map's images), after the reason has been given.
  // Null: any name.
  bool (*claim)(void* context, const platform::PathChar* base_name,
                const platform::PathChar* name) = nullptr;
  // A map with no lightmaps to give (no lightmap chunk, or only empty image
  // records) fails with its message like any other. Where this is set, it is
  // also marked here, so that a caller can tell such a map from a damaged one.
  bool* without_lightmaps = nullptr;
  // Such a map's message is not shown (its run fails all the same).
  bool quiet_without_lightmaps = false;
  // Told when an image's name would pass the longest path a name may have
  // (platform::kMaxPathUnits), with the base name and what follows it
  // (".LightMap", the number, the extension), before the image fails with
  // "Could not create destination file.": so that the reason can be given.
  // Null: nothing more is said.
  void (*name_too_long)(void* context, const platform::PathChar* base_name,
                        const char16_t* suffix) = nullptr;
  // Handed to tell, claim and name_too_long as it is: the caller's own
  // record of its call.
  void* context = nullptr;
};

// Reads the ImageRecord at the cursor (a 32-bit length and that many bytes)
// and, unless it is empty, raises *image_number and writes the bytes to
// base_name + ".LightMap" + number + extension, or does what `options` say
// instead. False after the one message has been shown: the record runs past
// the end of the body, or its name is too long, or its file cannot be created
// or fully written; or the one told of the image stopped the run.
bool WriteLightMapImage(const platform::PathChar* base_name, BodyReader* cursor,
                        std::uint32_t* image_number, const ImageOptions& options = {});

// Every text the tool shows. Nothing is ever added to them.
#pragma once

namespace messages {

inline constexpr char16_t kUsage[] = u"Usage: Quorvex.exe <Map.Gbx>";
inline constexpr char16_t kSourceNotFound[] = u"Source file not found.";
inline constexpr char16_t kCannotOpenSource[] = u"Could not open source file.";
inline constexpr char16_t kInvalidFormat[] = u"Invalid or unsupported file format.";
inline constexpr char16_t kUncompressedMap[] = u"Uncompressed maps not supported.";
inline constexpr char16_t kReadError[] = u"Error while reading source file.";
inline constexpr char16_t kOutOfMemory[] = u"Out of memory.";
inline constexpr char16_t kCannotDecompress[] = u"Could not decompress data section.";
inline constexpr char16_t kChunkNotFound[] = u"Lightmap chunk not found.";
inline constexpr char16_t kUnsupportedVersion[] = u"Unsupported lightmap chunk version.";
inline constexpr char16_t kNoLightMaps[] = u"No lightmaps found.";
inline constexpr char16_t kCannotCreateDestination[] = u"Could not create destination file.";
inline constexpr char16_t kWriteError[] = u"Error while writing destination file.";

}  // namespace messages

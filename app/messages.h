// Every text a run shows, word for word. On Windows a message box shows the
// text alone. On Linux each is one line on standard error that adds the
// program's name and the map as it was given in front of it:
// "quorvex: MAP: TEXT". The Linux command line's own lines (its usage line,
// option errors, --help and --version) belong to app/main_posix.cpp.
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

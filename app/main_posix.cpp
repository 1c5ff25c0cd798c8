// Command-line entry for POSIX systems. Each argument is one map, taken as it
// stands; the maps are done one after the other, each as a complete run of its
// own. The options are read by ReadCommandLine (app/command_line.h).
//
// Exit status: 0 when every map was extracted, 1 when any map failed, 2 when
// the command line itself is wrong, 3 when every map was read and every image
// written but some maps had no lightmaps (a library holds such maps: a script
// tells them from damage by this status).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/command_line.h"
#include "app/extract_map.h"
#include "lightmap/lightmap_image.h"
#include "platform/posix/files.h"
#include "platform/posix/message_line.h"
#include "platform/posix/text.h"
#include "platform/posix/transfer.h"

namespace {

constexpr int kAllExtracted = 0;
constexpr int kSomeMapFailed = 1;
constexpr int kUsageError = 2;
constexpr int kSomeWithoutLightMaps = 3;

constexpr char kUsageLine[] = "Usage: quorvex [OPTION]... [--] MAP...\n";
constexpr char kTryHelp[] = "Try 'quorvex --help' for more information.\n";

// What became of a map of the call.
enum class MapOutcome {
  kExtracted,
  kWithoutLightMaps,  // read whole, but it has no lightmaps to give
  kFailed,
};

// A map and the names of its images: the map's device and inode, its images'
// folder's device and inode, and their base name's part in that folder.
using RepeatKey = std::tuple<dev_t, ino_t, dev_t, ino_t, std::string>;

// A map done in this call: the argument that named it, and what became of it.
struct EarlierMap {
  const char* argument;
  MapOutcome outcome;
};

// What the call remembers across its maps, kept here for as long as it
// runs and handed to what needs it: to the image callbacks as their context,
// to the file operations as `files`.
struct Call {
  // Standard output was closed at the start (and is held by /dev/null
  // since).
  bool output_closed = false;
  // A write to standard output failed: the call ends with status 1 before
  // anything more is read.
  bool output_failed = false;
  // The folder of -d as the images' names have it (without a '/' at its
  // end); none without -d.
  std::optional<std::string> output_dir;
  // The maps no image replaces, the base names their images took, and with
  // -d the images written.
  platform::CallRecord files;
  // The maps done so far, by the names of their images.
  std::map<RepeatKey, EarlierMap> done;
};

// Standard output: --help, --version, and the lines of -l and -v, each
// written whole at once. A failed write is said on standard error with the
// system's reason, unless the reader of a pipe has simply gone.
bool PrintLine(Call& call, const std::string& line) {
  if (call.output_failed) return false;
  platform::Transfer written{};
  if (call.output_closed) {
    written.failed = true;
    written.error = EBADF;
  } else {
    written = platform::WriteAll(STDOUT_FILENO, line.data(), line.size());
  }
  if (written.moved == line.size()) return true;
  call.output_failed = true;
  // A write that stored nothing and gave no error is told as one that hit
  // the end of its device.
  const int error = written.failed ? written.error : ENOSPC;
  if (error != EPIPE) {
    const std::string said = std::string("quorvex: write error: ") + std::strerror(error) + "\n";
    platform::WriteAll(STDERR_FILENO, said.data(), said.size());
  }
  return false;
}

int PrintAndExit(Call& call, const std::string& text) {
  PrintLine(call, text);
  return call.output_failed ? kSomeMapFailed : kAllExtracted;
}

// A usage error: its one line, then the pointer to --help.
int UsageError(const std::string& line) {
  std::fprintf(stderr, "quorvex: %s\n", line.c_str());
  std::fputs(kTryHelp, stderr);
  return kUsageError;
}

std::string Printed(const platform::PathChar* name) {
  return platform::QuoteField(platform::EncodeNativeText(name));
}

// -l: "MAP\tNUMBER\tTYPE\tSIZE\tFILE"; -v: "MAP -> FILE (N bytes)" or
// "MAP -> FILE (kept)". False once standard output has failed: the run
// stops there.
bool TellImage(void* context, const ImageNote& note) {
  Call& call = *static_cast<Call*>(context);
  // The map whose images these are, as it was given.
  const char* const given = platform::MessageMap();
  const std::string map = platform::QuoteField(given != nullptr ? given : "");
  switch (note.outcome) {
    case ImageNote::Outcome::kListed:
      return PrintLine(call, map + "\t" + std::to_string(note.number) + "\t" +
                                 platform::EncodeNativeText(note.extension + 1) + "\t" +
                                 std::to_string(note.size) + "\t" + Printed(note.name) + "\n");
    case ImageNote::Outcome::kWritten:
      return PrintLine(
          call, map + " -> " + Printed(note.name) + " (" + std::to_string(note.size) + " bytes)\n");
    case ImageNote::Outcome::kKept:
      return PrintLine(call, map + " -> " + Printed(note.name) + " (kept)\n");
  }
  return true;
}

// On SIGINT, SIGTERM, SIGHUP and the other signals that end a process
// without a core or with one (platform::kCleanUpSignals): the temporary file
// of the image being written goes, then the process ends by the signal as it
// would have.
extern "C" void EndBySignal(int signal_number) {
  platform::RemoveTemporaryFile();
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);  // delivered once the handler returns
}

void EndBySignalAfterCleanUp() {
  for (const int signal_number : platform::kCleanUpSignals) {
    struct sigaction previous {};
    // A signal ignored from the start (nohup, a background job) stays so.
    if (::sigaction(signal_number, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) {
      continue;
    }
    struct sigaction action {};
    action.sa_handler = EndBySignal;
    sigemptyset(&action.sa_mask);
    for (const int other : platform::kCleanUpSignals) sigaddset(&action.sa_mask, other);
    ::sigaction(signal_number, &action, nullptr);
  }
}

// ImageOptions::claim: no two maps of the call write images under one base
// name.
bool ClaimForTheCall(void* context, const platform::PathChar* base_name,
                     const platform::PathChar* image_name) {
  return platform::ClaimBaseName(static_cast<Call*>(context)->files, base_name, image_name);
}

// ImageOptions::name_too_long: the reason, with the image's name whole. With
// -d the base name may have been cut to fit a path (DeriveBaseName); the
// name said is the one the image would have had.
void SayNameTooLong(void* context, const platform::PathChar* base_name, const char16_t* suffix) {
  const Call& call = *static_cast<const Call*>(context);
  std::string whole = platform::EncodeNativeText(base_name);
  const char* const map = platform::MessageMap();
  if (call.output_dir && map != nullptr) {
    const std::u16string map_path = platform::DecodeNativeText(map, std::strlen(map));
    platform::PathChar beside[platform::kPathBufferUnits];
    MapOptions own_folder;
    own_folder.cut_in_file_name = true;
    DeriveBaseName(map_path.c_str(), beside, own_folder);
    std::string folder;
    std::string leaf;
    platform::SplitPath(platform::EncodeNativeText(beside), &folder, &leaf);
    whole = *call.output_dir + "/" + leaf;
  }
  platform::SetMessageReason(whole + platform::EncodeNativeText(suffix), ENAMETOOLONG);
}

// Standard input, output and error that are closed at the start are opened
// on /dev/null, so that no file of the call (a map, an image being written)
// becomes descriptor 0, 1 or 2 and takes in the lines meant for them. True
// when standard output was closed: its lines then still fail as they would
// have (EBADF), instead of going to /dev/null unseen.
bool HoldStandardDescriptors() {
  bool output_closed = false;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    if (fd == STDOUT_FILENO) output_closed = true;
    // The lowest free descriptor: this one, as those below it are open.
    const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) ::close(opened);
  }
  return output_closed;
}

// The call's status once `outcome` is added to it: a failure stays, and
// outweighs a map without lightmaps.
int WithOutcome(int status, MapOutcome outcome) {
  if (status == kSomeMapFailed || outcome == MapOutcome::kFailed) return kSomeMapFailed;
  if (outcome == MapOutcome::kWithoutLightMaps) return kSomeWithoutLightMaps;
  return status;
}

// The RepeatKey of the map `argument` (decoded: `map_path`) under
// `options`; false when the map or its images' folder cannot be looked at
// (then its run says why).
bool ImagesOfTheMap(const char* argument, const std::u16string& map_path, const MapOptions& options,
                    RepeatKey* key) {
  struct stat map;
  if (::stat(argument, &map) != 0 || map_path.size() > platform::kMaxPathUnits) return false;
  platform::PathChar base_name[platform::kPathBufferUnits];
  DeriveBaseName(map_path.c_str(), base_name, options);
  std::string folder;
  std::string leaf;
  platform::SplitPath(platform::EncodeNativeText(base_name), &folder, &leaf);
  struct stat at;
  if (::stat(folder.c_str(), &at) != 0) return false;
  *key = RepeatKey{map.st_dev, map.st_ino, at.st_dev, at.st_ino, leaf};
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Call call;
  call.output_closed = HoldStandardDescriptors();
  // A write past the file-size limit, or to a pipe whose reader has gone,
  // fails with an error the tool handles (EFBIG, EPIPE) instead of ending the
  // process with a signal: the run then goes on to its message.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  EndBySignalAfterCleanUp();
  // Names in messages are quoted by what the locale's encoding takes; the
  // messages themselves stay in English.
  platform::QuoteNamesByTheUsersLocale();

  const CommandLine line = ReadCommandLine(argc, argv);
  switch (line.action) {
    case CommandLine::Action::kRunMaps:
      break;
    case CommandLine::Action::kHelp:
      return PrintAndExit(call, HelpText());
    case CommandLine::Action::kVersion:
      return PrintAndExit(call, kVersionText);
    case CommandLine::Action::kRefused:
      if (line.refusal.empty()) {
        std::fputs(kUsageLine, stderr);
        std::fputs(kTryHelp, stderr);
        return kUsageError;
      }
      return UsageError(line.refusal);
  }
  MapOptions map_options;
  map_options.cut_in_file_name = true;
  map_options.images.list_only = line.list_only;
  map_options.images.keep_existing = line.keep_existing;
  map_options.images.quiet_without_lightmaps = line.quiet;

  // The output folder must be there before any map is read.
  std::u16string output_folder;
  if (line.output_dir != nullptr) {
    struct stat info;
    const std::string named = "-d " + platform::QuoteField(line.output_dir) + ": ";
    if (::stat(line.output_dir, &info) != 0) return UsageError(named + std::strerror(errno));
    if (!S_ISDIR(info.st_mode)) return UsageError(named + std::strerror(ENOTDIR));
    // The images' names add one '/': "/" and "out/" give "/T..." and
    // "out/T...".
    std::string folder = line.output_dir;
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    output_folder = platform::DecodeNativeText(folder.data(), folder.size());
    map_options.output_folder = output_folder.c_str();
    call.output_dir = folder;
    // Maps of the same name from different folders meet there.
    call.files.keep_written = true;
  }
  map_options.images.context = &call;
  if (line.verbose || map_options.images.list_only) map_options.images.tell = TellImage;
  map_options.images.claim = ClaimForTheCall;
  map_options.images.name_too_long = SayNameTooLong;

  // No image of this call replaces any of its maps.
  for (int i = line.first_map; i < argc; ++i) platform::ProtectFromReplacing(call.files, argv[i]);
  platform::UseCallRecord(&call.files);

  // Then the maps, in the order given, each one complete before the next.
  // The images' names come from each map's own file name.
  // A map given again under the same image names (the same file, by device
  // and inode, whose images go to the same folder under the same base name)
  // is not done again: it counts as it did the first time, and -v says so. A
  // hard link under another base name is a map of its own.
  int status = kAllExtracted;
  for (int i = line.first_map; i < argc; ++i) {
    const char* argument = argv[i];
    const std::u16string map_path = platform::DecodeNativeText(argument, std::strlen(argument));
    RepeatKey key;
    const bool known = ImagesOfTheMap(argument, map_path, map_options, &key);
    const auto earlier = known ? call.done.find(key) : call.done.end();
    if (earlier != call.done.end()) {
      status = WithOutcome(status, earlier->second.outcome);
      if (line.verbose &&
          !PrintLine(call, platform::QuoteField(argument) +
                               " -> skipped: the same map and images as " +
                               platform::QuoteField(earlier->second.argument) + "\n")) {
        break;
      }
      continue;
    }
    bool without_lightmaps = false;
    map_options.images.without_lightmaps = &without_lightmaps;
    platform::SetMessageMap(argument);
    const bool extracted = ExtractMap(map_path.c_str(), map_options);
    platform::SetMessageMap(nullptr);
    const MapOutcome outcome = extracted           ? MapOutcome::kExtracted
                               : without_lightmaps ? MapOutcome::kWithoutLightMaps
                                                   : MapOutcome::kFailed;
    status = WithOutcome(status, outcome);
    if (known) call.done.emplace(key, EarlierMap{argument, outcome});
    if (call.output_failed) break;  // nothing more is read
  }
  platform::UseCallRecord(nullptr);
  return call.output_failed ? kSomeMapFailed : status;
}

// Running the built tool as a user would, on real files in a fresh folder.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/map_builder.h"
#include "tools/temp_dir.h"

using map_builder::Bytes;

struct RunResult {
  bool exited = false;  // ended normally rather than by a signal
  int exit_code = -1;
  std::string out;
  std::string err;
  std::string trace;       // under Wine: its relay trace
  bool timed_out = false;  // ended by its bound (RunOptions::timeout_seconds); the test fails
};

struct RunOptions {
  std::string tool = QUORVEX_TOOL_PATH;
  std::string working_directory;          // empty: the test's own
  std::uint64_t address_space_limit = 0;  // bytes; 0: none
  std::uint64_t file_size_limit = 0;      // bytes (RLIMIT_FSIZE); 0: none
  bool stderr_reader_gone = false;        // standard error is a pipe with no reader
  std::string stdout_path;                // standard output goes there; empty: into `out`
  bool stdout_closed = false;             // standard output is no open descriptor
  bool stdout_reader_gone = false;        // standard output is a pipe with no reader
  bool huge_pages_disabled = false;       // no transparent huge pages (PR_SET_THP_DISABLE)
  unsigned timeout_seconds = 60;          // then the run is killed and counts as not exited
  std::string locale = "C.UTF-8";         // LC_ALL of a Linux run
};

// Waits for the child `pid` for `seconds` at most (and a few more), with its
// status in `*status`. One still running then is killed and reaped, and the
// current test fails, naming its case; so it does when `pid` cannot be
// waited for. True when it ended by itself.
bool WaitForChild(pid_t pid, int* status, unsigned seconds);

// Runs the tool with `arguments` (after the program's name) and collects
// what it printed.
//
// When QUORVEX_WASM_BUILD is set, the WebAssembly module runs in the tool's
// place (see InBrowserModule).
//
// When QUORVEX_WINE_BUILD names a Windows build folder (with Quorvex.exe
// and box-runner.exe), the same call runs Quorvex.exe under Wine instead: absolute paths in the
// arguments become Z:\ paths, the arguments joined with blanks follow the program's quoted name on
// its command line, and every message box it shows is read, checked and answered. Each box then
// stands in `err` as the line the Linux build would print, so one test serves both builds.
RunResult RunTool(const std::vector<std::string>& arguments, const RunOptions& options = {});

// Under Wine only: runs Quorvex.exe with exactly this command line (UTF-8),
// its own name included.
RunResult RunWindowsCommandLine(const std::string& command_line, const RunOptions& options = {});

// Whether a process started from here can have a block of `bytes` at once,
// untouched: not under strict overcommit, an address-space limit, or a host
// with less memory and swap than that. If not, `*why` says which.
bool HostLetsAProcessHave(std::uint64_t bytes, std::string* why);

// True when RunTool runs the Windows build under Wine.
bool UnderWine();

// True when RunTool runs the Linux command line itself: neither under Wine
// nor the browser module.
bool LinuxCommandLine();

// True when RunTool runs the WebAssembly module in node instead of the Linux
// tool: when QUORVEX_WASM_BUILD names its build folder (build-wasm). Each map
// is then read and handed to the module as the page does it, its images are
// written where the tool writes them and its messages come as the Linux
// tool's lines, so the Linux expectations hold. A page is handed only
// files, and its module's memory ends at 2 GiB.
bool InBrowserModule();

// Under Wine: the Windows path of Quorvex.exe.
std::string WineToolPath();

// The Windows path Wine gives a Unix path: Z: and backslashes.
std::string WindowsPath(const std::string& unix_path);

// The length in UTF-16 units of an ASCII path as the tool sees it.
std::size_t ToolPathUnits(const std::string& ascii_path);

// The standard error the tool prints for these messages of one map, in order:
// on Linux "quorvex: MAP: TEXT" lines, MAP being the map's argument as given
// (quoted as QuotedName quotes it); under Wine a "Quorvex: TEXT" line for each
// message box. A message written "warning: TEXT" is one after which the run
// goes on: so on Linux, TEXT alone under Wine and in the browser module.
std::string MessageLines(const std::string& map, const std::vector<std::string>& messages);

// A message as the Linux build gives it with the system's reason,
// "TEXT (FILE: REASON)"; under Wine and in the browser module TEXT alone.
std::string WithReason(const std::string& text, const std::string& file, const std::string& reason);

// `name` as the Linux build prints it in a UTF-8 locale: as given, unless it
// holds a control character or bytes that are not UTF-8, or is empty, or
// begins or ends with a blank; then quoted for the shell, as in 'a'$'\n''b'
// or ''.
std::string QuotedName(const std::string& name);

// The exit code of a run on maps that were all extracted, or not: on Linux 0
// or 1, under Wine always 0.
int ExitCodeFor(bool extracted);

// The exit code of a run on a map that holds no lightmaps (no lightmap chunk,
// or only empty images): 3 on Linux, 0 under Wine, and in the browser module
// 1, as for any map it could not extract.
int ExitCodeWithoutLightMaps();

// Reading and writing files: the map builder's, one place for the tests.
using map_builder::ReadFile;
using map_builder::ReadText;
using map_builder::WriteFile;
bool FileExists(const std::string& path);
// The names of the entries in `folder`, sorted.
std::vector<std::string> ListFolder(const std::string& folder);

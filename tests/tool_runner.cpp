#include "tests/tool_runner.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <system_error>
#include <utility>

#include <gtest/gtest.h>

#include "tools/run_process.h"

namespace {

struct Child {
  std::vector<std::string> argv;
  std::vector<std::pair<std::string, std::string>> environment;
  // Wine is not the tool: its own answer to SIGXFSZ is not under test, so
  // under a file-size limit it starts with the signal ignored.
  bool ignore_file_size_signal = false;
};

// The running test's name, as ctest names it: "Suite.Test" or
// "Prefix/Suite.Test/Case".
std::string CurrentCase() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (info == nullptr) return "(outside a test)";
  return std::string(info->test_suite_name()) + "." + info->name();
}

// Runs `child` with its standard output and error sent to files, and
// collects them.
RunResult RunCaptured(const Child& child, const RunOptions& options) {
  TempDir capture;
  ProcessSetup setup;
  setup.argv = child.argv;
  setup.environment = child.environment;
  setup.working_directory = options.working_directory;
  setup.input_path = "/dev/null";
  setup.output_path = options.stdout_path.empty() ? capture / "stdout" : options.stdout_path;
  setup.output_closed = options.stdout_closed;
  setup.output_reader_gone = options.stdout_reader_gone;
  setup.error_path = capture / "stderr";
  setup.error_reader_gone = options.stderr_reader_gone;
  setup.address_space_limit = options.address_space_limit;
  setup.file_size_limit = options.file_size_limit;
  setup.huge_pages_disabled = options.huge_pages_disabled;
  setup.ignore_file_size_signal = child.ignore_file_size_signal;
  setup.timeout_seconds = options.timeout_seconds;  // SIGALRM ends a run that hangs
  const ProcessRun run = RunProcess(setup);

  RunResult result;
  if (!run.started) return result;
  if (run.timed_out) {
    ADD_FAILURE() << CurrentCase() << ": " << child.argv.front() << " did not end within "
                  << options.timeout_seconds << " s and was killed";
  }
  result.timed_out = run.timed_out;
  result.exited = run.exited;
  result.exit_code = run.status;
  result.out = ReadText(capture / "stdout");
  result.err = ReadText(setup.error_path);
  return result;
}

// The most the WebAssembly module can hold (its -sMAXIMUM_MEMORY).
constexpr std::uint64_t kModuleMemoryLimit = std::uint64_t{2} << 30;

const char* Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != 0 ? value : nullptr;
}

// The message boxes that Wine's relay trace saw called, as report lines. A
// call with an owner window or other style flags than MB_OK | MB_ICONWARNING
// is reported as such.
std::string MessageBoxCalls(const std::string& trace) {
  static const std::regex call(
      R"re(Call user32\.MessageBoxW\(([0-9A-Fa-f]+),[0-9A-Fa-f]+ L"(.*)",[0-9A-Fa-f]+ L"(.*)",([0-9A-Fa-f]+)\))re");
  std::string lines;
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);) {
    std::smatch match;
    if (!std::regex_search(line, match, call)) continue;
    if (std::stoul(match[1], nullptr, 16) != 0 || match[3] != "Quorvex" || match[4] != "00000030") {
      lines += "UNEXPECTED CALL: " + line + "\n";
    } else {
      lines += "Quorvex: " + match[2].str() + "\n";
    }
  }
  return lines;
}

// What Wine itself said, without the relay trace's lines: why it could not
// start or finish a run.
std::string WineOwnLines(const std::string& trace) {
  static const std::regex relay(R"re(^[0-9a-f]{4}:(Call|Ret) )re");
  std::string lines;
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);) {
    if (!std::regex_search(line, relay)) lines += "wine: " + line + "\n";
  }
  return lines;
}

RunResult RunUnderWine(const std::string& command_line, const RunOptions& options) {
  TempDir exchange;
  const std::string command_file = exchange / "command-line.txt";
  const std::string report_file = exchange / "report.txt";
  map_builder::WriteFile(command_file, map_builder::BytesOf(command_line));
  Child child;
  const std::string build = Environment("QUORVEX_WINE_BUILD");
  child.argv = {"timeout",
                "120",
                QUORVEX_RUN_WINE,
                build + "/box-runner.exe",
                WindowsPath(build + "/Quorvex.exe"),
                WindowsPath(command_file),
                WindowsPath(report_file)};
  child.environment = {{"WINEPREFIX", QUORVEX_WINE_PREFIX}, {"WINEDEBUG", "-all,err+all,+relay"}};
  child.ignore_file_size_signal = options.file_size_limit != 0;
  RunOptions wine_options = options;
  // Three bounds, each past the one inside it: box-runner gives Quorvex.exe
  // 60 s, `timeout` gives Wine with box-runner 120 s, and this 150 s.
  wine_options.timeout_seconds = 150;
  // A Wine process that could not map the shared user data ended before any
  // of its code ran (tests/wine/run-wine): nothing has happened, and the run
  // is made again.
  RunResult wine;
  for (int attempt = 0; attempt < 3; ++attempt) {
    wine = RunCaptured(child, wine_options);
    if (wine.err.find("failed to map the shared user data") == std::string::npos) break;
  }

  RunResult result;
  std::string boxes;
  std::istringstream report(ReadText(report_file));
  for (std::string line; std::getline(report, line);) {
    if (line.rfind("exit ", 0) == 0) {
      result.exited = true;
      result.exit_code = std::stoi(line.substr(5));
    } else if (line != "timeout") {
      boxes += line + "\n";
    }
  }
  const std::string calls = MessageBoxCalls(wine.err);
  result.out = ReadText(report_file + ".stdout");
  result.trace = wine.err;
  result.err = boxes;
  if (calls != boxes) result.err += "MESSAGE BOX CALLS DIFFER FROM THE BOXES SEEN:\n" + calls;
  if (!wine.exited || wine.exit_code != 0) {
    result.err += "box-runner failed: " + std::to_string(wine.exit_code) + "\n";
    result.err += WineOwnLines(wine.err);
  }
  return result;
}

// Absolute Unix paths in a test's argument (at its start, or after a quote
// or a blank) become Windows paths.
std::string TranslateArgument(const std::string& argument) {
  std::string out;
  for (std::size_t i = 0; i < argument.size(); ++i) {
    const char c = argument[i];
    if (c == '/' && (i == 0 || argument[i - 1] == '"' || argument[i - 1] == ' ')) out += "Z:";
    out += c == '/' ? '\\' : c;
  }
  return out;
}

}  // namespace

bool WaitForChild(pid_t pid, int* status, unsigned seconds) {
  bool killed = false;
  if (!WaitForProcess(pid, seconds, status, nullptr, &killed)) {
    ADD_FAILURE() << CurrentCase() << ": child " << pid << " cannot be waited for";
    return false;
  }
  if (killed) {
    ADD_FAILURE() << CurrentCase() << ": child " << pid << " did not end within " << seconds
                  << " s and was killed";
  }
  return !killed;
}

bool HostLetsAProcessHave(std::uint64_t bytes, std::string* why) {
  if (InBrowserModule() && bytes > kModuleMemoryLimit) {
    *why = "the WebAssembly module's memory ends at 2 GiB";
    return false;
  }
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      limit.rlim_cur < bytes) {
    *why = "the address space is limited to " + std::to_string(limit.rlim_cur) + " bytes";
    return false;
  }
  const std::string policy = ReadText("/proc/sys/vm/overcommit_memory");
  if (policy.rfind("2", 0) == 0) {
    *why = "strict overcommit (vm.overcommit_memory = 2) may refuse the block";
    return false;
  }
  if (policy.rfind("1", 0) == 0) return true;
  // The kernel's heuristic refuses one allocation larger than memory and swap.
  std::uint64_t kib = 0;
  std::istringstream meminfo(ReadText("/proc/meminfo"));
  for (std::string line; std::getline(meminfo, line);) {
    if (line.rfind("MemTotal:", 0) == 0 || line.rfind("SwapTotal:", 0) == 0)
      kib += std::stoull(line.substr(line.find(':') + 1));
  }
  if (kib * 1024 < bytes) {
    *why = "memory and swap (" + std::to_string(kib / 1024) + " MiB) are less than the block";
    return false;
  }
  return true;
}

bool InBrowserModule() {
  return Environment("QUORVEX_WASM_BUILD") != nullptr;
}

bool UnderWine() {
  return Environment("QUORVEX_WINE_BUILD") != nullptr;
}

bool LinuxCommandLine() {
  return !UnderWine() && !InBrowserModule();
}

std::string WineToolPath() {
  return WindowsPath(std::string(Environment("QUORVEX_WINE_BUILD")) + "/Quorvex.exe");
}

std::string WindowsPath(const std::string& unix_path) {
  return TranslateArgument(unix_path);
}

std::size_t ToolPathUnits(const std::string& ascii_path) {
  return UnderWine() ? WindowsPath(ascii_path).size() : ascii_path.size();
}

RunResult RunTool(const std::vector<std::string>& arguments, const RunOptions& options) {
  if (UnderWine() && options.tool == QUORVEX_TOOL_PATH) {
    std::string command_line = "\"" + WineToolPath() + "\"";
    for (std::size_t i = 0; i < arguments.size(); ++i)
      command_line += " " + TranslateArgument(arguments[i]);
    return RunUnderWine(command_line, options);
  }
  Child child;
  if (InBrowserModule() && options.tool == QUORVEX_TOOL_PATH) {
    child.argv = {"node", QUORVEX_WASM_RUNNER, Environment("QUORVEX_WASM_BUILD")};
    child.argv.insert(child.argv.end(), arguments.begin(), arguments.end());
    return RunCaptured(child, options);
  }
  child.argv.push_back(options.tool);
  child.argv.insert(child.argv.end(), arguments.begin(), arguments.end());
  // Names in messages are quoted by the locale's encoding: one locale for
  // every run, unless a test asks for another.
  if (!options.locale.empty()) child.environment.emplace_back("LC_ALL", options.locale);
  return RunCaptured(child, options);
}

RunResult RunWindowsCommandLine(const std::string& command_line, const RunOptions& options) {
  return RunUnderWine(command_line, options);
}

std::string MessageLines(const std::string& map, const std::vector<std::string>& messages) {
  // The browser module's runner prints the map as given and each message's
  // text alone, as a box shows it.
  const bool linux_line = LinuxCommandLine();
  const std::string prefix = UnderWine()  ? "Quorvex: "
                             : linux_line ? "quorvex: " + QuotedName(map) + ": "
                                          : "quorvex: " + map + ": ";
  const std::string warning = "warning: ";
  std::string lines;
  for (const std::string& message : messages) {
    const bool warns = message.rfind(warning, 0) == 0;
    lines += prefix + (warns && !linux_line ? message.substr(warning.size()) : message) + "\n";
  }
  return lines;
}

std::string WithReason(const std::string& text, const std::string& file,
                       const std::string& reason) {
  if (!LinuxCommandLine()) return text;
  return text + " (" + QuotedName(file) + ": " + reason + ")";
}

namespace {

// The length of the valid UTF-8 sequence at `at` that encodes a printable
// character (none of U+0000 to U+001F, U+007F to U+009F), or 0.
std::size_t PrintableUtf8At(const std::string& text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  if (lead >= 0x20 && lead < 0x7F) return 1;
  std::size_t length = 0;
  std::uint32_t code = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code = code << 6 | (byte(i) & 0x3F);
  }
  const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return code >= 0x80 && code <= 0x9F ? 0 : length;
}

}  // namespace

std::string QuotedName(const std::string& name) {
  std::string quoted = "'";
  bool escaping = false;
  // The empty name, and one with a blank at an end, are quoted as a whole.
  bool any = name.empty() || name.front() == ' ' || name.back() == ' ';
  for (std::size_t at = 0; at < name.size();) {
    const std::size_t length = PrintableUtf8At(name, at);
    if (length == 0) {
      any = true;
      if (!escaping) quoted += "'$'";
      escaping = true;
      static const std::string kNamed = "\\a\\b\\t\\n\\v\\f\\r";
      const auto byte = static_cast<unsigned char>(name[at]);
      if (byte >= 7 && byte <= 13) {
        quoted += kNamed.substr((byte - 7) * 2, 2);
      } else {
        char octal[5];
        std::snprintf(octal, sizeof octal, "\\%03o", byte);
        quoted += octal;
      }
      ++at;
      continue;
    }
    if (escaping) quoted += "''";
    escaping = false;
    const std::string piece = name.substr(at, length);
    quoted += piece == "'" ? "'\\''" : piece;
    at += length;
  }
  return any ? quoted + "'" : name;
}

int ExitCodeFor(bool extracted) {
  return UnderWine() || extracted ? 0 : 1;
}

int ExitCodeWithoutLightMaps() {
  if (UnderWine()) return 0;
  return LinuxCommandLine() ? 3 : 1;
}

bool FileExists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

std::vector<std::string> ListFolder(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

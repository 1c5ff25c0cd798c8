#include "tests/tool_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <system_error>
#include <utility>

namespace {

struct Child {
  std::vector<std::string> argv;
  std::vector<std::pair<std::string, std::string>> environment;
  // Wine is not the tool: its own answer to SIGXFSZ is not under test, so
  // under a file-size limit it starts with the signal ignored.
  bool ignore_file_size_signal = false;
};

// Runs `child` with its standard output and error sent to files, and
// collects them.
RunResult RunProcess(const Child& child, const RunOptions& options) {
  TempDir capture;
  const std::string out_path = capture / "stdout";
  const std::string err_path = capture / "stderr";
  std::vector<char*> argv;
  for (const std::string& argument : child.argv)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  RunResult result;
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null_in = open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || null_in < 0) _exit(126);
    dup2(null_in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    if (options.stderr_reader_gone) {
      int ends[2];
      if (pipe(ends) != 0 || dup2(ends[1], STDERR_FILENO) < 0) _exit(126);
      close(ends[0]);
      close(ends[1]);
    }
    // The tool must set up its own signal handling: it starts with the
    // defaults, which end a process on SIGPIPE and SIGXFSZ.
    signal(SIGPIPE, SIG_DFL);
    signal(SIGXFSZ, child.ignore_file_size_signal ? SIG_IGN : SIG_DFL);
    for (const auto& [name, value] : child.environment) setenv(name.c_str(), value.c_str(), 1);
    if (!options.working_directory.empty() && chdir(options.working_directory.c_str()) != 0)
      _exit(126);
    if (options.address_space_limit != 0) {
      const rlimit limit{options.address_space_limit, options.address_space_limit};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    }
    if (options.file_size_limit != 0) {
      const rlimit limit{options.file_size_limit, options.file_size_limit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    if (options.huge_pages_disabled && prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) != 0) _exit(126);
    alarm(options.timeout_seconds);  // SIGALRM ends a run that hangs
    execvp(argv[0], argv.data());
    _exit(127);
  }
  if (pid < 0) return result;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return result;
  }
  result.exited = WIFEXITED(status);
  result.exit_code = result.exited ? WEXITSTATUS(status) : -1;
  result.out = ReadText(out_path);
  result.err = ReadText(err_path);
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
    wine = RunProcess(child, wine_options);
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
    return RunProcess(child, options);
  }
  child.argv.push_back(options.tool);
  child.argv.insert(child.argv.end(), arguments.begin(), arguments.end());
  return RunProcess(child, options);
}

RunResult RunWindowsCommandLine(const std::string& command_line, const RunOptions& options) {
  return RunUnderWine(command_line, options);
}

std::string MessageLines(const std::string& map, const std::vector<std::string>& messages) {
  const std::string prefix = UnderWine() ? "Quorvex: " : "quorvex: " + map + ": ";
  std::string lines;
  for (const std::string& message : messages) lines += prefix + message + "\n";
  return lines;
}

int ExitCodeFor(bool extracted) {
  return UnderWine() || extracted ? 0 : 1;
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/quorvex-test-XXXXXX";
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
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

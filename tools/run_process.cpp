#include "tools/run_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

// In the child: `stream` becomes `path`, opened with `flags`; no path keeps
// the stream as it is.
bool Redirect(int stream, const std::string& path, int flags) {
  if (path.empty()) return true;
  const int fd = open(path.c_str(), flags, 0644);
  if (fd < 0 || dup2(fd, stream) < 0) return false;
  if (fd != stream) close(fd);
  return true;
}

bool Limit(int resource, std::uint64_t bytes) {
  if (bytes == 0) return true;
  const rlimit limit{bytes, bytes};
  return setrlimit(resource, &limit) == 0;
}

// In the child, after the fork: everything the set-up asks for, then the
// program. Never returns.
[[noreturn]] void StartProgram(const ProcessSetup& setup, char* const* argv) {
  constexpr int kWrite = O_WRONLY | O_CREAT | O_TRUNC;
  if (!Redirect(STDIN_FILENO, setup.input_path, O_RDONLY) ||
      !Redirect(STDOUT_FILENO, setup.output_path, kWrite) ||
      !Redirect(STDERR_FILENO, setup.error_path, kWrite))
    _exit(126);
  if (setup.output_closed) close(STDOUT_FILENO);
  // The reader's end is closed before the program starts: its first write
  // fails, however fast it is.
  if (setup.output_reader_gone) {
    int ends[2];
    if (pipe(ends) != 0 || dup2(ends[1], STDOUT_FILENO) < 0) _exit(126);
    close(ends[0]);
    close(ends[1]);
  }
  if (setup.error_reader_gone) {
    int ends[2];
    if (pipe(ends) != 0 || dup2(ends[1], STDERR_FILENO) < 0) _exit(126);
    close(ends[0]);
    close(ends[1]);
  }
  signal(SIGPIPE, SIG_DFL);
  signal(SIGXFSZ, setup.ignore_file_size_signal ? SIG_IGN : SIG_DFL);
  for (const auto& [name, value] : setup.environment) setenv(name.c_str(), value.c_str(), 1);
  if (!setup.working_directory.empty() && chdir(setup.working_directory.c_str()) != 0) _exit(126);
  if (!Limit(RLIMIT_AS, setup.address_space_limit) || !Limit(RLIMIT_FSIZE, setup.file_size_limit))
    _exit(126);
  if (setup.huge_pages_disabled && prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) != 0) _exit(126);
  if (setup.timeout_seconds != 0) alarm(setup.timeout_seconds);
  execvp(argv[0], argv);
  _exit(127);
}

// How long past its bound (its alarm) a child may take before it is killed
// from here.
constexpr unsigned kGraceSeconds = 5;

}  // namespace

// The child is polled, with pauses growing from 1 ms to 20 ms.
bool WaitForProcess(pid_t pid, unsigned seconds, int* status, rusage* usage, bool* killed) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::seconds(seconds + kGraceSeconds);
  auto pause = std::chrono::milliseconds(1);
  int flags = seconds != 0 ? WNOHANG : 0;
  for (;;) {
    const pid_t ended = wait4(pid, status, flags, usage);
    if (ended == pid) return true;
    if (ended < 0) {
      if (errno != EINTR) return false;
      continue;
    }
    if (Clock::now() >= deadline) {
      // SIGKILL cannot be caught: the wait from here on is a short one.
      kill(pid, SIGKILL);
      *killed = true;
      flags = 0;
      continue;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

ProcessRun RunProcess(const ProcessSetup& setup) {
  ProcessRun run;
  if (setup.argv.empty()) return run;
  std::vector<char*> argv;
  for (const std::string& argument : setup.argv)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) StartProgram(setup, argv.data());
  if (pid < 0) return run;
  int status = 0;
  rusage usage{};
  if (!WaitForProcess(pid, setup.timeout_seconds, &status, &usage, &run.timed_out)) return run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.started = true;
  run.exited = WIFEXITED(status);
  run.status = run.exited ? WEXITSTATUS(status) : -1;
  if (setup.timeout_seconds != 0 && WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
    run.timed_out = true;
  run.peak_kib = usage.ru_maxrss;
  return run;
}

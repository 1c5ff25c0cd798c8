/*
 * Forks a child that becomes the command and waits with wait4, which reports that one child's own
 * resource usage. If fork or wait4 fails, the defaults are returned, so exited stays false.
 */
#include "bench/run_command.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

CommandRun RunCommand(const std::vector<std::string>& command, const std::string& err_path) {
  std::vector<char*> argv;
  for (const std::string& part : command) argv.push_back(const_cast<char*>(part.c_str()));
  argv.push_back(nullptr);
  CommandRun run;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    // A child that cannot redirect or start the program still counts as exited, with status 126 or
    // 127.
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err < 0 || dup2(err, STDERR_FILENO) < 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peak_kib = usage.ru_maxrss;
  run.exited = WIFEXITED(status);
  run.status = run.exited ? WEXITSTATUS(status) : -1;
  struct stat err_info {};
  run.quiet = stat(err_path.c_str(), &err_info) == 0 && err_info.st_size == 0;
  return run;
}

// Running one command of the benchmark as a whole process.
#pragma once

#include <string>
#include <vector>

struct CommandRun {
  bool exited = false;  // ended normally, with `status`
  int status = -1;
  double seconds = 0;  // wall time
  long peak_kib = 0;   // its largest resident size
  bool quiet = false;  // printed nothing on standard error
};

// Runs `command` (its program's path first) with standard error in
// `err_path`, and waits for it.
CommandRun RunCommand(const std::vector<std::string>& command, const std::string& err_path);

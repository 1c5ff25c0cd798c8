// Starting a program as a child process and waiting for it: its standard
// streams where the caller wants them, the limits it starts under, and what
// it used.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct ProcessSetup {
  // The program first; a name without a '/' is looked for in PATH.
  std::vector<std::string> argv;
  // Set on top of this process's environment.
  std::vector<std::pair<std::string, std::string>> environment;
  std::string working_directory;  // empty: this process's
  // Each stream from a file (input) or into a file made or emptied for it
  // (output and error); empty: this process's own.
  std::string input_path;
  std::string output_path;
  std::string error_path;
  bool output_closed = false;             // standard output is no open descriptor at all
  bool output_reader_gone = false;        // standard output is a pipe with no reader
  bool error_reader_gone = false;         // standard error is a pipe with no reader
  std::uint64_t address_space_limit = 0;  // bytes (RLIMIT_AS); 0: none
  std::uint64_t file_size_limit = 0;      // bytes (RLIMIT_FSIZE); 0: none
  bool huge_pages_disabled = false;       // no transparent huge pages (PR_SET_THP_DISABLE)
  // The child starts with SIGPIPE and SIGXFSZ at their defaults, which end
  // it; this starts it with SIGXFSZ ignored instead.
  bool ignore_file_size_signal = false;
  // Then SIGALRM ends it, and one that outlives that (it ignores or blocks
  // the signal, or sets an alarm of its own) is killed a few seconds later;
  // 0: no bound.
  unsigned timeout_seconds = 0;
};

struct ProcessRun {
  bool started = false;    // the fork succeeded and the child was waited for
  bool exited = false;     // ended normally, with `status`, rather than by a signal
  int status = -1;         // 126: the set-up failed in the child; 127: no such program
  bool timed_out = false;  // ended by its bound: SIGALRM, or SIGKILL from here
  double seconds = 0;      // wall time from the fork to its end
  // The largest resident size it reached (ru_maxrss). The kernel counts in
  // it what the child had before its exec, the pages shared with this
  // process when it forked: a process with much memory of its own measures
  // through a small one (tools/peak_memory.cpp).
  long peak_kib = 0;
};

// Runs the program and waits for it to end.
ProcessRun RunProcess(const ProcessSetup& setup);

// Waits for the child `pid` to end, its status in `*status`: for `seconds`
// and a grace of a few seconds at most, polling, and then kills it with
// SIGKILL and reaps it (`*killed` says so); 0 seconds: as long as it takes.
// `usage` may be null. False when it cannot be waited for (no such child).
bool WaitForProcess(pid_t pid, unsigned seconds, int* status, rusage* usage, bool* killed);

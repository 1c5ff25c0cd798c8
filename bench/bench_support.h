// Shared by the benchmark's parts: running one command as a whole process,
// the images a run leaves, and the median of the rounds.
#pragma once

#include <cstddef>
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
// `err_path` (and standard output in `out_path`, unless it is empty), and
// waits for it.
CommandRun RunCommand(const std::vector<std::string>& command, const std::string& err_path,
                      const std::string& out_path = "");

// Every image base + suffixes[i] is there and of sizes[i] bytes.
bool ImagesComplete(const std::string& base, const std::vector<std::string>& suffixes,
                    const std::vector<std::size_t>& sizes);

void RemoveImages(const std::string& base, const std::vector<std::string>& suffixes);

// The middle one of `values` (the upper one of the two for an even count).
double Median(std::vector<double> values);

/*
 * Runs a command through RunProcess and condenses the outcome into a CommandRun, checks or deletes
 * the image files such a run leaves, and reduces the figures of many rounds to a median.
 */
#include "bench/bench_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "tools/run_process.h"

CommandRun RunCommand(const std::vector<std::string>& command, const std::string& err_path,
                      const std::string& out_path) {
  ProcessSetup setup;
  setup.argv = command;
  setup.error_path = err_path;
  setup.output_path = out_path;
  const ProcessRun process = RunProcess(setup);
  CommandRun run;
  // A command that never started keeps the defaults, exited false and status -1, so it cannot pass
  // for a success.
  if (!process.started) return run;
  run.exited = process.exited;
  run.status = process.status;
  run.seconds = process.seconds;
  run.peak_kib = process.peak_kib;
  struct stat err_info {};
  run.quiet = stat(err_path.c_str(), &err_info) == 0 && err_info.st_size == 0;
  return run;
}

bool ImagesComplete(const std::string& base, const std::vector<std::string>& suffixes,
                    const std::vector<std::size_t>& sizes) {
  for (std::size_t i = 0; i < suffixes.size(); ++i) {
    struct stat info {};
    if (stat((base + suffixes[i]).c_str(), &info) != 0 ||
        static_cast<std::size_t>(info.st_size) != sizes[i])
      return false;
  }
  return true;
}

void RemoveImages(const std::string& base, const std::vector<std::string>& suffixes) {
  for (const std::string& suffix : suffixes) unlink((base + suffix).c_str());
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  // Needs at least one value. Four values give index 2, the upper of the middle two.
  return values[values.size() / 2];
}

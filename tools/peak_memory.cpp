// quorvex-peak-memory FILE COMMAND...: runs COMMAND, writes the largest
// resident size it reached (in KiB) to FILE, and exits with its status: 255
// when it did not end normally, or the number could not be written.
//
// The number is the kernel's (ru_maxrss). That count includes what a child
// had before it ran its program, all it shared with its parent at the fork,
// so a process with much memory of its own measures through this one.
#include <cstdio>

#include "tools/run_process.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s FILE COMMAND...\n", argv[0]);
    return 2;
  }
  ProcessSetup setup;
  setup.argv.assign(argv + 2, argv + argc);
  const ProcessRun run = RunProcess(setup);
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr || std::fprintf(out, "%ld\n", run.peak_kib) < 0 || std::fclose(out) != 0)
    return 255;
  return run.exited ? run.status : 255;
}

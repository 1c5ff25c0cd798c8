// The benchmark's part for many maps: one call of the tool with 100 maps of
// mixed sizes against 100 calls with one map each, and one call that only
// lists them (-l) against decompressing them in this process.
#pragma once

#include <string>

// Builds the maps in `folder`, times both forms `rounds` times and prints the
// medians and the peak memory of each. True when every run wrote every image
// without a message, every listing listed every image and wrote none, and
// the one call's peak memory stays within the largest map's compressed and
// uncompressed size plus 4 MiB.
bool BenchManyMaps(const std::string& folder, int rounds);

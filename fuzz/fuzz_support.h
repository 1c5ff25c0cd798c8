// Shared by the fuzz targets: a private folder for the files a run writes.
#pragma once

#include <string>

// The folder, made on first use and removed when the process exits.
const std::string& FuzzFolder();

// Removes every file in the folder.
void EmptyFuzzFolder();

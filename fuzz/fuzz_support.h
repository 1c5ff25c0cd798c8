// Shared by the fuzz targets: a private folder for the files a run writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The folder, made on first use and kept for the process's life.
const std::string& FuzzFolder();

// Removes every file in the folder.
void EmptyFuzzFolder();

bool WriteWholeFile(const std::string& path, const std::uint8_t* data, std::size_t size);

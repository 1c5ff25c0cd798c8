#pragma once

#include "platform/platform.h"

// The whole run: from the argument text (the rest of the command line after
// the tool's own name; may be null) to the image files beside the map.
// Returns 0 on every path.
int ToolMain(const platform::PathChar* argument_text);

// The run's BaseName for `map_path`: cut at the first ".Map.Gbx" or, failing
// that, at the first ".Gbx", letter case ignored; `base_name` must hold
// platform::kPathBufferUnits units.
void DeriveBaseName(const platform::PathChar* map_path, platform::PathChar* base_name);

#pragma once

#include "platform/platform.h"

// The Windows run: from the argument text (the rest of the command line after
// the tool's own name; may be null) to the image files beside the map. The
// text, cut after kMaxPathUnits units and unquoted, is the one map's path.
// Returns 0 on every path.
int ToolMain(const platform::PathChar* argument_text);

// One map's complete run, which both entries make: the map must exist, its
// BaseName is derived, its body read and its lightmaps extracted, and what the
// run holds is given back before it returns. Every message of the run has been
// shown by then. True when the map was extracted: at least one image written
// and nothing failed (the warning about a newer chunk version is no failure).
// A path of more than kMaxPathUnits units is one the system cannot find.
bool ExtractMap(const platform::PathChar* map_path);

// The run's BaseName for `map_path`: cut at the first ".Map.Gbx" or, failing
// that, at the first ".Gbx", letter case ignored; `base_name` must hold
// platform::kPathBufferUnits units.
void DeriveBaseName(const platform::PathChar* map_path, platform::PathChar* base_name);

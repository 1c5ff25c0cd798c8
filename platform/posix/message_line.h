// POSIX backend, the message line. ShowWarning writes each message as one
// line on standard error, "quorvex: MAP: TEXT", where MAP is the map's
// argument as it was given, bytes unchanged; with no map set the line is
// "quorvex: TEXT".
#pragma once

namespace platform {

// The map that the following messages name; null for none. The text must
// stay valid until the next call.
void SetMessageMap(const char* map);

}  // namespace platform

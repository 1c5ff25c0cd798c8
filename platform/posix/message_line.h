// POSIX backend, the message line. ShowWarning writes each message as one
// line on standard error:
//
//   quorvex: MAP: TEXT
//   quorvex: MAP: TEXT (FILE: REASON)
//   quorvex: MAP: warning: TEXT
//
// MAP is the map's argument as it was given and TEXT the message's text. Where
// the system gave a reason for the failure, FILE names the file concerned (the
// map or the image) and REASON is the system's description of the error. A
// warning after which the run goes on says "warning:". With no map set the
// line is "quorvex: TEXT". Names are printed as given, unless QuoteName quotes
// them.
#pragma once

#include <string>

namespace platform {

// The map that the following messages name; null for none. The text must
// stay valid until the next call.
void SetMessageMap(const char* map);

// The system's reason for the failure the next message reports: errno
// `error`, met on the file `file` (its bytes as the system takes them). The
// next message's line carries it and forgets it.
void SetMessageReason(const std::string& file, int error);
// The same with a reason in the tool's own words.
void SetMessageReasonText(const std::string& file, const std::string& reason);
void ClearMessageReason();

// The map set by SetMessageMap, or null.
const char* MessageMap();

// `name` as the tool prints it: as given, unless it holds a control
// character or bytes that are not valid in the locale's encoding (LC_CTYPE),
// or is empty, or begins or ends with a blank. Such a name is quoted for the
// shell ('' for the empty name, ' ' for a blank): 'a'$'\n''b' for "a", a
// newline and "b"; the control characters and those bytes as $'\n' or octal
// $'\033' escapes, and a single quote as '\''.
std::string QuoteName(const std::string& name);

// `name` as a field of standard output (the lines of -l and -v) or a name
// in a usage error: as given only when it holds nothing but letters, digits
// and the marks ._-+,:@%/= (letters and digits beyond ASCII as the locale
// has them); any other name is quoted as QuoteName quotes, a name that needs
// no escape as a whole: 'My Track.Map.Gbx', 'It'\''s', and the empty name as ''.
// So every printed field reads back, in the shell, to exactly one name.
std::string QuoteField(const std::string& name);

// From now on QuoteName reads the user's locale (LC_CTYPE from the
// environment), once, at the first name that is not plain printable ASCII:
// a run whose names are all ASCII never loads it.
void QuoteNamesByTheUsersLocale();

}  // namespace platform

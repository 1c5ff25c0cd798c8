#pragma once

// Shows one of the texts in app/messages.h in a warning box and returns when
// the user has dismissed it.
void ReportMessage(const char16_t* text);

// Shows `text` as ReportMessage does and returns false: an operation that
// fails reports its one message and hands false to its caller.
bool ReportFailure(const char16_t* text);

#pragma once

// Shows one of the texts in app/messages.h as a warning after which the run
// goes on: in a warning box that returns when the user has dismissed it (on
// Linux a line that says "warning:").
void ReportMessage(const char16_t* text);

// Shows `text` as the message that ends the run (on Windows the same box as
// ReportMessage) and returns false: an operation that fails reports its one
// message and hands false to its caller.
bool ReportFailure(const char16_t* text);

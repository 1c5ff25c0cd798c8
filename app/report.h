#pragma once

// Shows one of the texts in app/messages.h in a warning box and returns when
// the user has dismissed it.
void ReportMessage(const char16_t* text);

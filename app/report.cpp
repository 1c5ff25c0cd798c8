#include "app/report.h"

#include "platform/platform.h"

void ReportMessage(const char16_t* text) {
  platform::ShowWarning(text);
}

bool ReportFailure(const char16_t* text) {
  ReportMessage(text);
  return false;
}

/*
 * Forwards message texts to the platform, as warnings or as failures.
 */
#include "app/report.h"

#include "platform/platform.h"

void ReportMessage(const char16_t* text) {
  platform::ShowWarningAndGoOn(text);
}

bool ReportFailure(const char16_t* text) {
  platform::ShowWarning(text);
  return false;
}

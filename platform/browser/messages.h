// The browser backend's messages: a page shows no boxes; each text is kept,
// in order, for the page to show in the map's row, with whether it ended the
// run or the run went on after it.
#pragma once

#include <string>
#include <vector>

namespace platform {

struct ShownMessage {
  std::u16string text;
  bool goes_on = false;  // a warning after which the run went on; otherwise a failure
};

// The messages shown since the last ClearMessages, in order.
const std::vector<ShownMessage>& ShownMessages();

void ClearMessages();

}  // namespace platform

// The browser backend's messages: a page shows no boxes; each text is kept,
// in order, for the page to show in the map's row.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The texts shown since the last ClearMessages, in order.
const std::vector<std::u16string>& ShownMessages();

void ClearMessages();

}  // namespace platform

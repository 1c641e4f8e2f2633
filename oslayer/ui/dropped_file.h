#pragma once
// A file dropped on the display's window, as a message to its top window: the payload is the file's
// path (an OwnedPayload<std::string>).
#include <cstdint>

namespace os::ui {

inline constexpr uint32_t kDropFileMessage = 0x0233;

}  // namespace os::ui

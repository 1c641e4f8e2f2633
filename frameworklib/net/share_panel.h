#pragma once
// What peer sharing needs of the main panel until the UI framework provides it: the subscriber lists of
// the panel's 2048 widgets, the notification of a widget's state to its peers, and the posting of a
// command to the panel (UiCommandMessage on the main panel's queue).
#include <cstdint>

class ShareSubscriberList;

inline constexpr int32_t kPanelWidgetCount = 2048;

// The list of widget `index`; null outside 0..2047.
ShareSubscriberList* PanelWidgetSubscribers(int32_t index);
// Sends state 1 (any non-zero argument) or 0 to every operational link subscribed to the widget.
void NotifyWidgetPeers(int32_t index, int32_t state);
// Posts UiCommandMessage (code, argument) to the main panel; false when the panel does not take it.
bool PostPanelCommand(int32_t code, int64_t argument);

#pragma once
// What peer sharing needs of the main panel until the UI framework provides it: the subscriber lists of
// the panel's 2048 widgets and the notification of a widget's state to its peers.
#include <cstdint>

class ShareSubscriberList;

inline constexpr int32_t kPanelWidgetCount = 2048;

// The list of widget `index`; null outside 0..2047.
ShareSubscriberList* PanelWidgetSubscribers(int32_t index);
// Sends state 1 (any non-zero argument) or 0 to every operational link subscribed to the widget.
void NotifyWidgetPeers(int32_t index, int32_t state);

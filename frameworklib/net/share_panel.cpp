/*
 * Holds one subscriber list for each of the panel's widgets and finds it by index. Notifications
 * go through the same bounds-checked lookup, so a widget index out of range is dropped without an
 * error.
 */
#include "frameworklib/net/share_panel.h"

#include <array>
#include <memory>

#include "frameworklib/net/share_subscribers.h"

namespace {

std::array<ShareSubscriberList, kPanelWidgetCount>& widgetLists() {
    // Lives as long as the program, like the panel's widget pool.
    static auto* lists = new std::array<ShareSubscriberList, kPanelWidgetCount>;
    return *lists;
}

}  // namespace

ShareSubscriberList* PanelWidgetSubscribers(int32_t index) {
    if (index < 0 || index >= kPanelWidgetCount) return nullptr;
    return &widgetLists()[static_cast<size_t>(index)];
}

void NotifyWidgetPeers(int32_t index, int32_t state) {
    if (ShareSubscriberList* list = PanelWidgetSubscribers(index)) list->NotifyState(state != 0 ? 1 : 0);
}

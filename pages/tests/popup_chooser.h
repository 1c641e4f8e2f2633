#pragma once
// An operator for tests of the panel's popup lists: chooses an item of every list that opens while it
// runs, or closes it without a choice.
#include <atomic>

#include "oslayer/ui/display.h"
#include "pages/tests/window_operator.h"

// Chooses item `index` (from 0) of every popup list that opens while it runs, or with kCancel closes it
// by a press beside it; counts the lists.
class PopupChooser {
  public:
    static constexpr int kCancel = -1;

    PopupChooser(os::ui::HeadlessDisplay& display, int index)
        : operator_(display, [this, index](const OpenedWindow& w) {
              if (w.kind != OpenedWindow::kPopup) return;
              if (!w.again) ++lists;
              Choose(w.popup, index);
          }) {}

    std::atomic<int> lists{0};

  private:
    // The lists are filled column by column.
    void Choose(const PopupLayout& l, int index) {
        if (index == kCancel)
            operator_.Click(l.list.x + l.list.w + 5 < 800 ? 795 : 2, l.list.y + l.rowHeight / 2);
        else
            operator_.Click(l.list.x + (index / l.rows) * l.itemWidth + l.itemWidth / 2,
                            l.list.y + (index % l.rows) * l.rowHeight + l.rowHeight / 2);
    }

    WindowOperator operator_;  // last: its thread uses the counts
};

#pragma once
// The linked Z motors page of model 12: one row per axis of the carriage-height unit (the linked axis,
// motor 1 and its encoder, motor 2 and its encoder) with its status and live position, the unit's
// named commands (home, set zero, align, copy) and a jog up and down for each motor while the service
// button is on. The page builds itself again when a row's drive status changes.
#include <array>
#include <cstdint>

#include "frameworklib/ui/zrf_page.h"

class UI_PAGE_AdvancedZdiag : public ZRFpage {
  public:
    static constexpr int kRows = 5;
    static constexpr int kEntries = 6;
    static constexpr int kFirstId = 1724;
    static constexpr int kIdsPerRow = 10;

    // One entry of a row's button table: a text button with a command name, or an icon button (text =
    // bitmap) without one. Id 0 ends the row.
    struct Entry {
        const char* text = nullptr;
        const char* command = nullptr;
        int16_t id = 0;
        int32_t style = 0;
    };
    using Table = std::array<std::array<Entry, kEntries>, kRows>;
    static const Table& Buttons();
    // The command name of a control id: only ids of table entries that carry one; null for others.
    static const char* CommandOf(int id);

    UI_PAGE_AdvancedZdiag();

    void BuildControls(ZRFpage* target) override;
    bool OnEvent(int id, bool async) override;
    bool OnCommand(int id, bool async) override;
    void OnUpdate(bool blink) override;

  private:
    std::array<int, kRows> codes_{};
};

// The name the page is registered under ("AdvancedZdiag").
const char* LinkedZPageName();

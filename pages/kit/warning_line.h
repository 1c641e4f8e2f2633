#pragma once
// The machine's warnings as the pages show them. Machine control keeps a warnings word (one bit per
// warning) with three masks beside it: the warnings the operator chose to ignore, those he may ignore,
// and those that forbid remote mode (printer::Warnings). The local page's status line shows one set
// warning at a time and moves on to the next every third blink tick.
#include <cstdint>
#include <string>

#include "printer/printer.h"

namespace warnings {

// The status line rotates over bits 0 to 30.
inline constexpr int kBits = 31;

inline constexpr uint32_t Bit(int bit) {
    return uint32_t{1} << bit;
}
inline constexpr uint32_t kCovers = Bit(0);       // a cover of the first kind is open
inline constexpr uint32_t kRollCover = Bit(1);    // a cover of the second kind (pressure roll) is open
inline constexpr uint32_t kFold = Bit(2);         // a fold is detected
inline constexpr uint32_t kMediaEnd = Bit(4);     // the end of the media
inline constexpr uint32_t kHeads = Bit(16);       // the heads are not ready
inline constexpr uint32_t kInkEmpty = Bit(20);    // an ink is empty
inline constexpr uint32_t kWiperWater = Bit(22);  // the wiper's water tank is empty
inline constexpr uint32_t kWasteTank = Bit(23);   // the waste tank is full

// The text of one warning: bits 0 and 1 the text of the first open cover of their kind, bit 16 the
// heads' progress text, "" for a bit without a text or outside 0 to 30.
std::string Text(const printer::PrinterView& printer, int bit);

// The set bit after `index`, cyclically over bits 0 to 30 (from `index` -1: the lowest); -1 when none
// of those bits is set.
int NextSet(uint32_t shown, int index);

// The warnings word holds a warning that is neither ignored nor allowed in remote mode, and
// "Devices.Debug.IgnoreWarnings" is 0: remote mode is forbidden.
bool Blocks(const printer::Warnings& warnings);

// The warning the status line shows, kept from one update to the next.
class Rotation {
  public:
    // Entering the page: the next update starts from the lowest warning.
    void Restart() { lastSeen_ = 0; }
    // One update with the shown set (the warnings word and the fold latch), the warnings word and the
    // panel's blink counter: the index of the warning to show, -1 when none is set. Every third blink
    // tick the line moves on to the next warning; it never stays on a warning that has gone.
    int Update(uint32_t shown, uint32_t word, uint32_t blinkCounter);
    int Index() const { return index_; }

  private:
    int index_ = -1;
    uint32_t lastSeen_ = 0;  // the warnings word at the last update
};

}  // namespace warnings

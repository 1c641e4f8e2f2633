/*
 * Gives each warning bit its text, tells whether a warning blocks, and picks the one to show when
 * several are set. Rotation keeps its place between updates and steps through the shown bits with
 * NextSet.
 */
#include "pages/kit/warning_line.h"

#include <array>

#include "frameworklib/parms/zrf_parm.h"

namespace warnings {

namespace {

// The fixed texts by bit; null where the text is the machine's (0, 1, 16) or the bit has none.
constexpr std::array<const char*, kBits> kTexts = {
    nullptr,                          // 0: the first open cover of the first kind
    nullptr,                          // 1: the first open cover of the second kind
    "<Fold detected!>",               // 2
    "<External module stopped!>",     // 3
    "<End of media>",                 // 4
    "<Unwinder failure>",             // 5
    "<Feeder not ready>",             // 6
    "<Unwinder not ready>",           // 7
    "<Built-in unwinder not ready>",  // 8
    "<Winder failure>",               // 9
    "<Winder not ready>",             // 10
    "<Winder max diameter reached>",  // 11
    "<Media near end>",               // 12
    "<Glue application mode>",        // 13
    "<Dryer failure>",                // 14
    "<Dryer not ready>",              // 15
    nullptr,                          // 16: the heads' progress text
    nullptr,                          // 17
    "<Carriage vacuum trap!>",        // 18
    "<Degasser vacuum trap!>",        // 19
    "<Ink empty>",                    // 20
    "<Low ink level>",                // 21
    "<Wiper water tank empty>",       // 22
    "<Waste tank full>",              // 23
};

std::string OrEmpty(const char* text) {
    return text != nullptr ? text : "";
}

}  // namespace

std::string Text(const printer::PrinterView& printer, int bit) {
    // The bounds check protects the table lookup below.
    if (bit < 0 || bit >= kBits) return "";
    switch (bit) {
        case 0:
            return printer.Safety().coversText;
        case 1:
            return printer.Safety().rollCoverText;
        case 16:
            return printer.Heads().progress;
        default:
            return OrEmpty(kTexts[static_cast<size_t>(bit)]);
    }
}

int NextSet(uint32_t shown, int index) {
    // An index out of range counts as -1, from which the search starts at bit 0.
    if (index < -1 || index >= kBits) index = -1;
    // The last step comes back to index itself, so a lone warning follows itself. With bits 2 and
    // 20 set, 2 leads to 20, and 20 wraps round to 2.
    for (int step = 1; step <= kBits; ++step) {
        const int bit = (index + step) % kBits;
        if ((shown & Bit(bit)) != 0) return bit;
    }
    return -1;
}

bool Blocks(const printer::Warnings& warnings) {
    // A debug parameter other than zero lets no warning block.
    if (!ZRFparm::Find("Devices.Debug.IgnoreWarnings").IsZero()) return false;
    // A bit must be set, not ignored and blocking: word 0110, ignored 0010 and blocking 0011 leave
    // 0, so nothing blocks.
    return (warnings.word & ~warnings.ignored & warnings.blocking) != 0;
}

int Rotation::Update(uint32_t shown, uint32_t word, uint32_t blinkCounter) {
    if (shown == 0) {
        // A warning that comes later is shown from the lowest again.
        index_ = -1;
        lastSeen_ = 0;
        return index_;
    }
    if (lastSeen_ == 0) index_ = NextSet(shown, -1);
    // A warning that has cleared is left at once, without waiting for the counter. The test for a
    // negative index comes first, so Bit never gets one.
    const bool gone = index_ < 0 || (shown & Bit(index_)) == 0;
    // Otherwise the text moves on only when the counter is a multiple of 3, and stays the same in
    // between.
    if (blinkCounter % 3 == 0 || gone) index_ = NextSet(shown, index_);
    lastSeen_ = word;
    return index_;
}

}  // namespace warnings

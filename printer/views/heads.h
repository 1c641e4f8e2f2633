#pragma once
// The heads history as the installed heads page and the web's heads page and document show it: every
// place of the layout with the head mounted there, and the heads of the history mounted nowhere now.
#include <optional>
#include <string>
#include <vector>

#include "machine/data/data_records.h"

namespace printer {
class PrinterView;
}

namespace views {

// A head record's used-ink text ("ink name#colour number") split at its first '#'.
struct UsedInk {
    std::string ink;            // the text before the '#', the whole text without one
    std::optional<int> colour;  // the decimal number after the '#'; none when nothing but digits follows
};
UsedInk SplitUsedInk(const std::string& text);

// A place of the layout: its column and row (from 0), the head mounted there, and its column's ink.
struct HeadPlace {
    int column = 0, row = 0;
    std::optional<HeadRecord> head;  // none: no head; a serial of 0: the head was not found
    std::string ink;
    int colour = 0;  // the column's colour index
    bool Installed() const { return head.has_value() && head->serial != 0; }
};

struct RemovedHead {
    HeadRecord record;
    UsedInk used;
};

struct HeadsHistory {
    std::vector<HeadPlace> places;  // the layout's columns × "HeadsLayout.HeadsPerColor", column by column
    std::vector<RemovedHead> removed;  // the records with a serial that no place holds, in their order
};

HeadsHistory ReadHeadsHistory(const printer::PrinterView& view);

}  // namespace views

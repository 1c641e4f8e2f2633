#pragma once
// The head columns of the ink set, one ink each, as the pages and the web documents show them: how many
// there are ("HeadsLayout.NumberOfColors") and each one's colour, ink and part number ("InkSet.Color%d.…").
#include <cstdint>
#include <string>
#include <vector>

namespace printer {
class PrinterView;
}

namespace views {

inline constexpr int kInkColumns = 8;

struct InkColumn {
    int index = 0;               // from 0
    int colour = 0;              // colour index ("InkSet.Color%d.ColorIndex")
    std::string ink;             // ink name ("InkSet.Color%d.InkWaveform")
    std::string partNumberName;  // "InkSet.Color%d.InkPartNumber"
    std::string partNumber;
    bool inUse = false;   // an ink and a colour are set
    uint32_t alarms = 0;  // the column's alarm bits (printer::InkChannel)
};

// "HeadsLayout.NumberOfColors", held to the eight columns the ink set has.
int InkColumnCount();
// The colour index of column 0 … 7; 0 outside.
int InkColumnColour(int column);
// Column 0 … 7 with its alarms as the printer reports them, whether the layout has it or not.
InkColumn ReadInkColumn(const printer::PrinterView& view, int column);
// The columns of InkColumnCount().
std::vector<InkColumn> InkColumns(const printer::PrinterView& view);

}  // namespace views

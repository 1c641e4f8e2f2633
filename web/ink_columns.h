#pragma once
// The head columns as the ink and heads resources show them: one ink each, read from the ink set's
// parameters.
#include <cstdint>
#include <string>
#include <vector>

namespace printer {
class PrinterView;
}

namespace web {

inline constexpr int kInkColumns = 8;

struct InkColumn {
    int index = 0;               // from 0
    int colour = 0;              // colour index ("InkSet.Color%d.ColorIndex")
    std::string ink;             // ink name ("InkSet.Color%d.InkWaveform")
    std::string partNumberName;  // "InkSet.Color%d.InkPartNumber"
    std::string partNumber;
    bool inUse = false;   // an ink and a colour are set
    uint32_t alarms = 0;  // bit 2: ink low
};

// The columns of "HeadsLayout.NumberOfColors", held to the eight the ink set has.
std::vector<InkColumn> InkColumns(const printer::PrinterView& view);

}  // namespace web

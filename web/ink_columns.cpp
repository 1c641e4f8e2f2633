/*
 * Builds the list of head columns by reading each column's settings from numbered parameters; only
 * the alarms come from the given view.
 */
#include "web/ink_columns.h"

#include <algorithm>

#include "printer/printer.h"
#include "web/web_text.h"

namespace web {

namespace {

// Parameters count columns from 1: index 2 gives "InkSet.Color3.ColorIndex".
std::string Name(const char* pattern, int column) {
    return format(pattern, column + 1);
}

}  // namespace

std::vector<InkColumn> InkColumns(const printer::PrinterView& view) {
    // A setting of 12 gives eight columns, a negative one an empty list.
    const int count = std::clamp(static_cast<int>(Parameter("HeadsLayout.NumberOfColors")), 0, kInkColumns);
    std::vector<InkColumn> columns;
    for (int i = 0; i < count; ++i) {
        InkColumn c;
        c.index = i;
        c.colour = static_cast<int>(Parameter(Name("InkSet.Color%d.ColorIndex", i).c_str()));
        c.ink = ParameterText(Name("InkSet.Color%d.InkWaveform", i).c_str());
        c.partNumberName = Name("InkSet.Color%d.InkPartNumber", i);
        c.partNumber = ParameterText(c.partNumberName.c_str());
        c.inUse = !c.ink.empty() && c.colour != 0;
        c.alarms = view.ColumnAlarms(i);
        columns.push_back(std::move(c));
    }
    return columns;
}

}  // namespace web

/*
 * Reads the ink set's columns from the parameter store and adds the alarms the printer view
 * reports. InkColumns takes the count from the layout and has ReadInkColumn build each column.
 * Nothing is cached, so a call sees the settings as they are then.
 */
#include "printer/views/ink_columns.h"

#include <algorithm>

#include "corelib/utils/strings.h"
#include "frameworklib/parms/zrf_parm.h"
#include "printer/printer.h"

namespace views {

namespace {

// The parameter of a column's setting, such as "InkSet.Color1.ColorIndex" for column 0.
std::string Name(const char* pattern, int column) {
    // Columns count from 0 but the parameters from 1: column 7 reads "InkSet.Color8".
    return zr::utils::format(pattern, column + 1);
}

// A null text becomes "", as a std::string must not be built from null.
std::string Text(const std::string& name) {
    const char* text = ZRFparm::Find(name.c_str()).GetText();
    return text != nullptr ? text : "";
}

bool IsColumn(int column) {
    return column >= 0 && column < kInkColumns;
}

}  // namespace

int InkColumnCount() {
    // A setting of 12 gives 8 and one of -1 gives 0.
    return std::clamp(static_cast<int>(ZRFparm::Find("HeadsLayout.NumberOfColors").Value()), 0, kInkColumns);
}

int InkColumnColour(int column) {
    if (!IsColumn(column)) return 0;
    return static_cast<int>(ZRFparm::Find(Name("InkSet.Color%d.ColorIndex", column).c_str()).Value());
}

InkColumn ReadInkColumn(const printer::PrinterView& view, int column) {
    // The default record also has index 0, so the index alone does not tell it from the first
    // column.
    if (!IsColumn(column)) return {};
    InkColumn c;
    c.index = column;
    c.colour = InkColumnColour(column);
    c.ink = Text(Name("InkSet.Color%d.InkWaveform", column));
    c.partNumberName = Name("InkSet.Color%d.InkPartNumber", column);
    c.partNumber = Text(c.partNumberName);
    c.inUse = !c.ink.empty() && c.colour != 0;
    c.alarms = view.ColumnAlarms(column);
    return c;
}

std::vector<InkColumn> InkColumns(const printer::PrinterView& view) {
    std::vector<InkColumn> columns;
    for (int i = 0; i < InkColumnCount(); ++i) columns.push_back(ReadInkColumn(view, i));
    return columns;
}

}  // namespace views

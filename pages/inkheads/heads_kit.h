#pragma once
// What the heads pages share: the head geometry they read from the parameters and the head link's
// tables, pixel positions of controls, and the parameter ids of the per-head fields.
#include <cstdint>
#include <string>

#include "machine/parms/machine_parameters.h"
#include "pages/kit/controls.h"
#include "printer/printer.h"

namespace heads {

inline constexpr int kColumns = printer::HeadTables::kColumns;
inline constexpr int kRows = printer::HeadTables::kRows;

// Parameter ids of the layout and of the per-head fields (column c, row n).
inline constexpr int kColours = parm::kNumberOfColors;
inline constexpr int kRowsPerColour = parm::kHeadsPerColor;
inline constexpr int kMaxRowsPerColour = 301;
inline constexpr int kNumberOfHeads = parm::kNumberOfHeads;
inline constexpr int kBoardsPower = 1347;
inline constexpr int kHeadsPower = 1350;
constexpr int PortId(int c, int n) {
    return 312 + c + 8 * n;
}
constexpr int OffsetId(int c, int n) {
    return 376 + c + 8 * n;
}
constexpr int VoltageId(int c, int n) {
    return 598 + c + 8 * n;
}
constexpr int SubVoltageId(int s, int c, int n) {
    return 662 + s + 4 * c + 32 * n;
}
inline constexpr int kFirstVoltageId = 598, kLastVoltageId = 661;
inline constexpr int kFirstSubVoltageId = 662, kLastSubVoltageId = 917;
inline constexpr int kScrollBar = 156;
inline constexpr int kReinit = 1348;

using kit::Pixels;

// A control name built at run time ("ID_LED1+5"), kept for the program's life: elements keep their
// names as pointers. The names are few (a fixed set per page).
const char* ControlName(const std::string& name);
// "name", or "name+index" for an index above 0.
const char* IndexedName(const char* name, int index);

// "HeadsLayout.HeadsPerColor", held to 0 … 8.
int RowsPerColour();
// The head column count of the link, held to 0 … 8; a larger count is logged once.
int Columns(const printer::HeadTables& table);
// The current printer's model and head columns (0 without a printer).
int CurrentModel();
int CurrentColumns();
// The parameter of that id as an int (0 outside the program's parameters).
int ParmInt(int id);

}  // namespace heads

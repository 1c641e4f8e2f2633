/*
 * Builds the heads history from three reads of the printer: the mounted heads, the ink columns and
 * the recorded heads. Every column and row becomes a place, with or without a head. The serials
 * found in those places then decide which records count as removed.
 */
#include "printer/views/heads.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "frameworklib/parms/zrf_parm.h"
#include "printer/printer.h"
#include "printer/views/ink_columns.h"

namespace views {

namespace {

int RowsPerColumn() {
    // A negative setting gives 0 rows and so no places; one above kRows is cut to it.
    return std::clamp(static_cast<int>(ZRFparm::Find("HeadsLayout.HeadsPerColor").Value()), 0,
                      printer::HeadTables::kRows);
}

std::optional<HeadRecord> MountedAt(const std::vector<printer::InstalledHead>& mounted, int column, int row) {
    const auto head = std::ranges::find_if(mounted, [column, row](const printer::InstalledHead& h) {
        return h.column == column && h.row == row;
    });
    // An empty result keeps the place in the list as one without a head.
    return head != mounted.end() ? std::optional<HeadRecord>(head->record) : std::nullopt;
}

std::vector<HeadPlace> Places(const printer::PrinterView& view) {
    const std::vector<printer::InstalledHead> mounted = view.InstalledHeads();
    const int rows = RowsPerColumn();
    std::vector<HeadPlace> places;
    for (const InkColumn& column : InkColumns(view))
        for (int row = 0; row < rows; ++row)
            places.push_back({.column = column.index,
                              .row = row,
                              .head = MountedAt(mounted, column.index, row),
                              .ink = column.ink,
                              .colour = column.colour});
    return places;
}

}  // namespace

// Splits at the first '#': "Cyan#3" gives ink "Cyan" and colour 3. "Cyan#" and "Cyan#3x" keep the
// ink but get no colour, since the digits must reach the end of the text.
UsedInk SplitUsedInk(const std::string& text) {
    const size_t hash = text.find('#');
    UsedInk used{.ink = text.substr(0, hash), .colour = std::nullopt};
    if (hash == std::string::npos) return used;
    const char* const first = text.data() + hash + 1;
    const char* const last = text.data() + text.size();
    int number = 0;
    const auto [end, error] = std::from_chars(first, last, number);
    // from_chars takes a leading '-': the machine writes colour numbers without one.
    if (first != last && *first != '-' && error == std::errc{} && end == last) used.colour = number;
    return used;
}

HeadsHistory ReadHeadsHistory(const printer::PrinterView& view) {
    HeadsHistory heads{.places = Places(view), .removed = {}};
    std::set<int32_t> installed;
    for (const HeadPlace& place : heads.places)
        if (place.Installed()) installed.insert(place.head->serial);
    // Records with serial 0 are skipped. The set is not extended here, so a serial recorded twice
    // is listed twice, in the history's order.
    for (const HeadRecord& record : view.HeadsHistory())
        if (record.serial != 0 && !installed.contains(record.serial))
            heads.removed.push_back({.record = record, .used = SplitUsedInk(record.inkText)});
    return heads;
}

}  // namespace views

/*
 * Gives the heads pages their layout figures, held within the 8 × 8 heads that have parameter ids,
 * and control names that outlive the call. Without a current printer the model and the column
 * count read 0, so loops over columns do nothing.
 */
#include "pages/inkheads/heads_kit.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>

#include "frameworklib/log/zrf_log.h"
#include "frameworklib/parms/zrf_parm.h"

namespace heads {

const char* ControlName(const std::string& name) {
    static std::mutex mutex;
    static std::set<std::string> names;
    std::lock_guard lock(mutex);
    // A set's nodes stay where they are when others are inserted, so the pointer remains good;
    // asking for a name again returns the same one.
    return names.insert(name).first->c_str();
}

const char* IndexedName(const char* name, int index) {
    return ControlName(index == 0 ? std::string(name) : std::string(name) + "+" + std::to_string(index));
}

int ParmInt(int id) {
    return static_cast<int>(ZRFparm::ById(id));
}

int CurrentModel() {
    const printer::Printer* printer = printer::Current();
    return printer != nullptr ? printer->Model() : 0;
}

int CurrentColumns() {
    const printer::Printer* printer = printer::Current();
    return printer != nullptr ? Columns(printer->HeadTable()) : 0;
}

int RowsPerColour() {
    return std::clamp(ParmInt(kRowsPerColour), 0, kRows);
}

int Columns(const printer::HeadTables& table) {
    static std::atomic<bool> logged{false};
    // The exchange lets one caller through, even when two threads get here together.
    if (table.columns > kColumns && !logged.exchange(true)) {
        static const int source = RegisterLogSource(GetLog(), "MainApp");
        LogPrintf(GetLog(), source, "Heads: %d head columns, the pages show the first %d", table.columns,
                  kColumns);
    }
    return std::clamp(table.columns, 0, kColumns);
}

}  // namespace heads

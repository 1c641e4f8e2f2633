/*
 * Holds a machine's current state with the names of its states, and keeps the named machines in
 * one shared list for the monitors. The constructor and the SetStates forms turn their names into
 * strings and end in Assign, which starts the record afresh and lists it. From then on Set changes
 * the state and, while logFlag is on, LogState writes it with the text from StateText.
 */
#include "devices/base/zrf_phase.h"

#include <span>

#include "devices/base/device_log.h"
#include "devices/base/monitor_list.h"
#include "frameworklib/log/zrf_log.h"

namespace {

MonitorList<ZRFphase>& Phases() {
    static MonitorList<ZRFphase> list;
    return list;
}

// Up to `limit` names, ended by the first null.
template <typename Names>
std::vector<std::string> Collect(const Names& names, size_t limit) {
    std::vector<std::string> out;
    for (const char* n : names) {
        if (n == nullptr || out.size() == limit) break;
        out.emplace_back(n);
    }
    return out;
}

}  // namespace

std::vector<ZRFphase*> PhaseList() {
    return Phases().Entries();
}

ZRFphase::ZRFphase(const char* name, std::initializer_list<const char*> states) {
    SetStates(name, states);
}

ZRFphase::~ZRFphase() {
    Phases().Remove(this);
}

void ZRFphase::Assign(const char* name, std::vector<std::string> states) {
    // Taken off the list before the name changes and added again once the record is complete,
    // because the check passed to Add compares name_.
    Phases().Remove(this);
    name_ = std::string(name ? name : "").substr(0, kNameLength - 1) + ":";
    states_ = std::move(states);
    current = 0;
    previous = 0;
    logFlag = 0;
    Phases().Add(
        this, [this](const ZRFphase& other) { return other.name_ == name_; }, "ZRFphase");
}

void ZRFphase::SetStates(const char* name, std::initializer_list<const char*> states) {
    Assign(name, Collect(states, kMaxListedStates));
}

void ZRFphase::SetArrayStates(const char* name, const char* const* states, size_t count) {
    Assign(name, Collect(std::span(states, count), kMaxListedStates));
}

void ZRFphase::SetStates(const char* name, const char* commaList) {
    std::vector<std::string> names;
    const std::string text = commaList ? commaList : "";
    size_t at = 0;
    // `<=` lets the text's end yield one more name: "A,B," gives "A", "B" and an empty one, and a
    // null or empty text gives a single empty name.
    while (at <= text.size() && names.size() < kMaxTextStates) {
        at = std::min(text.find_first_not_of(' ', at), text.size());
        const size_t comma = std::min(text.find(',', at), text.size());
        names.push_back(text.substr(at, comma - at));
        at = comma + 1;
    }
    Assign(name, std::move(names));
}

void ZRFphase::Set(int state) {
    current = state;
    // `previous` holds the last state set here, so setting the same state again logs nothing.
    if (state == previous) return;
    previous = state;
    if (logFlag) LogState();
}

std::string ZRFphase::StateText() const {
    if (states_.empty()) return {};
    // Read once, so the range check and the index use the same value while another thread changes
    // it.
    const int state = current;
    if (state >= 0 && static_cast<size_t>(state) < states_.size()) return states_[static_cast<size_t>(state)];
    return std::to_string(state);
}

void ZRFphase::LogState() const {
    LogPrintf(GetLog(), dev::AutomationLogSource(), "%s %s", name_.c_str(), StateText().c_str());
}

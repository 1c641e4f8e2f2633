/*
 * Presents a gateway's process image as named bits, numbered status bytes and readable fault
 * texts. Execute runs in the cycle and copies the received PDOs into received_, from which
 * StatusList, QueryText and ControllerVersion work, so they don't touch the image itself. Bindings
 * and mappings attach variables straight to the image bytes. In the other direction,
 * SetConfigValues raises teach_ for a moment and Execute carries it into the command PDO. The bit
 * positions in the tables, the I/O description and the binding code describe the same image and
 * must change together.
 */
#include "devices/ktb/flexi.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "devices/base/perf_counter.h"
#include "fieldbus/access/acc_dev.h"
#include "fieldbus/access/acc_manager.h"

namespace {

constexpr KtbRxPdo kRx[] = {{0x180, 0}, {0x280, 0}, {0x380, 0}, {0x480, 0}};
constexpr uint16_t kTx[] = {0x200, 0x300, 0x400, 0x500};

// In bit order from bit 0: each device has one status byte, and these names label its bits in the
// description.
constexpr const char* kDeviceBits[] = {"EMCY",    "Switch1", "Switch2", "Switch3",
                                       "Switch4", "Ready",   "Fault",   "Connected"};
// The index is the bit number in a module's status byte.
constexpr const char* kModuleFaults[] = {
    "  > Missing power supply", "  > Input error",        "  > Output error",       "  > Q1 output shortcut",
    "  > Q2 output shortcut",   "  > Q3 output shortcut", "  > Q4 output shortcut", "  > Output overcurrent"};
// The index is the bit number in a loop's status byte. Bit 0 means online and has no text, so
// StatusList starts at bit 1.
constexpr const char* kLoopFaults[] = {nullptr,
                                       "  > Cable broken or not terminated",
                                       "  > Node 1 not found",
                                       "  > Node 2 not found",
                                       "  > Node 3 not found",
                                       "  > Node 4 not found",
                                       "  > Node 5 not found",
                                       "  > Node 6 not found"};

// The line bits of received PDO 2 a variable may bind to.
struct LineBit {
    const char* name;
    // Counted from bit 0 of the whole 64-bit PDO; BindStatus splits it into a byte and a bit.
    int bit;
};
constexpr LineBit kLineBits[] = {{"Global EMCY", 48},      {"Restart Enabled", 49},
                                 {"ZudedUdov Status", 56}, {"ZudedUdov Teach Required", 57},
                                 {"Pause request", 58},    {"Operational", 63}};

// The format must take exactly one int. A result beyond 39 characters is cut.
std::string Numbered(const char* format, int a) {
    char text[40];
    std::snprintf(text, sizeof text, format, a);
    return text;
}

// The I/O description, the same for every gateway; its names live as long as the program.
const std::vector<IOPoint>& Description() {
    // The points keep pointers into these strings, so both name lists are static, built before the
    // table and not changed afterwards.
    static const std::vector<std::string> deviceNames = [] {
        std::vector<std::string> names;
        for (int device = FLEXI::kFirstDevice; device <= FLEXI::kLastDevice; ++device)
            for (const char* bit : kDeviceBits) names.push_back(Numbered("Dev%d ", device) + bit);
        return names;
    }();
    static const std::vector<std::string> pointNames = [] {
        std::vector<std::string> names;
        for (int k = 1; k <= FLEXI::kInputs; ++k) names.push_back(Numbered("D.IN:%d", k));
        // Outputs follow the inputs, so output k is entry kInputs + k - 1; the output run in the
        // table starts at kInputs for that reason.
        for (int k = 1; k <= FLEXI::kOutputs; ++k) names.push_back(Numbered("D.OUT:%d", k));
        return names;
    }();
    static const std::vector<IOPoint> table = [] {
        std::vector<IOPoint> t;
        const auto run = [&t](const std::vector<std::string>& names, size_t first, size_t count) {
            for (size_t k = first; k < first + count; ++k) t.push_back({1, names[k].c_str()});
        };
        t.push_back({IOPoint::kGroup, "Inputs"});
        t.push_back({IOPoint::kFirstInputModule, nullptr});
        run(pointNames, 0, 32);
        t.push_back({IOPoint::kGroup, "Inputs"});
        run(pointNames, 32, 32);
        t.push_back({IOPoint::kGroup, "Devices"});
        t.push_back({IOPoint::kFirstInputModule + 1, nullptr});
        run(deviceNames, 0, deviceNames.size());
        // These entries cover the last 16 bits, in step with kLineBits: 48 and 49, a gap of 6, 56
        // to 58, a gap of 4, then 63.
        t.insert(t.end(), {{IOPoint::kGroup, "Flexi Line"},
                           {1, "Global EMCY"},
                           {1, "Restart Enabled"},
                           {6, nullptr},
                           {1, "SysStatus"},
                           {1, "TeachReq"},
                           {1, "PauseReq"},
                           {4, nullptr},
                           {1, "Operational"}});
        t.push_back({IOPoint::kGroup, "Outputs"});
        t.push_back({IOPoint::kFirstOutputModule, nullptr});
        run(pointNames, FLEXI::kInputs, FLEXI::kOutputs);
        // Bits 0-2 of the command PDO: Execute sends Teach in bit 0, and BindCommand uses bits 1
        // and 2 for the other two.
        t.insert(t.end(), {{IOPoint::kGroup, "Flexi Line"},
                           {IOPoint::kFirstOutputModule + 3, nullptr},
                           {1, "Teach"},
                           {1, "Machine is WIde"},
                           {1, "Media feeding"},
                           {0, nullptr}});
        return t;
    }();
    return table;
}

// Ignores case and accepts a null text, which matches no prefix.
bool HasPrefix(const char* text, const char* prefix) {
    return text != nullptr && strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

const KtbClass FLEXI::kClass{"", -1, nullptr, kRx, kTx, KtbUpdateRule::Never};

std::unique_ptr<FLEXI> FLEXI::Create(const char* name, int unit, const char* spec) {
    return std::make_unique<FLEXI>(AccManager(), name, unit, spec);
}

FLEXI::FLEXI(ACC_MANAGER& manager, const char* driverName, int unit, const char* spec)
    : KtbBoard(manager, kClass, driverName, unit, spec) {
    const std::vector<IOPoint>& table = Description();
    DescribeImage(table.data(), table.size() * sizeof(IOPoint));
}

// ---- Configuration ----

int FLEXI::SetConfigValues(const char* key, std::span<const int32_t>) {
    if (!SameKey(key, "Teach")) return 1;
    teach_ = true;  // the automation thread sends it meanwhile
    // Blocks the caller for the length of the pulse. Execute samples teach_ once a cycle, so the
    // pulse has to outlast a cycle to be sent.
    dev::PerfClock().sleepFor(std::chrono::milliseconds(kTeachPulseMs));
    teach_ = false;
    return 1;
}

int FLEXI::SetConfig(const char* key, int32_t input, const char* text) {
    if (!SameKey(key, "Input message")) return 1;
    if (input < 1 || input > kInputs) {
        Log("Input message: input %d refused (1-%d)", input, kInputs);
        return 1;
    }
    // A null text removes the message, since StatusList skips empty ones.
    messages_[input - 1] = text != nullptr ? text : "";
    return 1;
}

// ---- Status ----

uint8_t FLEXI::Byte(int pdo, int n) const {
    // Byte 0 is the lowest: n = 2 shifts by 16 and keeps bits 16-23. Relaxed loads suffice because
    // each PDO is read as one value, but two calls may see different cycles.
    return static_cast<uint8_t>(received_[pdo].load(std::memory_order_relaxed) >> (8 * n));
}

bool FLEXI::Bit(int pdo, int bit) const {
    return (received_[pdo].load(std::memory_order_relaxed) >> bit) & 1;
}

int FLEXI::ControllerVersion() const {
    // The top byte of the PDO whose lower bytes hold the loop states.
    return Byte(kLoopPdo, 7);
}

bool FLEXI::StatusList(std::vector<std::string>& list) {
    list.clear();
    // Until the first Execute there is no received data to judge, so the result is false with an
    // empty list.
    if (!active_) return false;
    bool healthy = true;
    // Beyond the list's room the last texts are left out: faults come first.
    size_t left = 0;
    const auto add = [&list, &left](std::string text) {
        if (list.size() < kStatusTexts)
            list.push_back(std::move(text));
        else
            ++left;
    };
    for (int m = 1; m <= kModules; ++m) {
        const uint8_t status = Byte(kModulePdo, m - 1);
        if (status == 0) continue;
        healthy = false;
        add(Numbered("Module %d failure", m));
        for (int bit = 0; bit < 8; ++bit)
            if ((status >> bit) & 1) add(kModuleFaults[bit]);
    }
    for (int loop = 1; loop <= kLoops; ++loop) {
        const uint8_t status = Byte(kLoopPdo, loop - 1);
        // Here a set bit is the good state, unlike the module bytes, where zero is. A status of
        // 0x04 is offline with bit 2 set and adds the chain failure and "Node 1 not found"; 0x00
        // adds the failure line alone.
        if (status & 1) continue;  // online
        healthy = false;
        add(Numbered("FlexiLoop %d chain failure", loop));
        for (int bit = 1; bit < 8; ++bit)
            if ((status >> bit) & 1) add(kLoopFaults[bit]);
    }
    // A message is listed while its input is off. It doesn't make the result unhealthy.
    for (int input = 1; input <= kInputs; ++input)
        if (!messages_[input - 1].empty() && !Bit(kInputPdo, input - 1)) add(messages_[input - 1]);
    // The exchange logs only the first cut list of a series; the flag is reset once a list fits
    // again.
    if (left != 0 && !listCut_.exchange(true)) Log("Status: %zu texts left out of a full list", left);
    if (left == 0) listCut_ = false;
    return healthy;
}

bool FLEXI::QueryText(const char* key, std::string& text, int) {
    text.clear();
    if (SameKey(key, "Status")) {
        std::vector<std::string> list;
        const bool healthy = StatusList(list);
        for (const std::string& line : list) text += line + "\n";
        // For "Status" the return value tells whether the gateway is healthy, not whether there is
        // text: input messages can fill the text while the result is true.
        return healthy;
    }
    if (SameKey(key, "Version")) {
        text = std::to_string(ControllerVersion());
        return true;
    }
    return !SameKey(key, "ErrorMessage") && !SameKey(key, "WarningMessage");
}

// ---- Bindings and mapping ----

void FLEXI::BindCommand(int, const char* bindingName, std::atomic<uint8_t>* variable) {
    // Both commands share the first command byte with the teach bit, which Execute writes at bit
    // 0.
    if (SameKey(bindingName, "Machine is Wide"))
        AddOutputBit(TxBytes(kCommandPdo), variable, 1);
    else if (SameKey(bindingName, "Media feeding"))
        AddOutputBit(TxBytes(kCommandPdo), variable, 2);
    else
        Log("BindCommand %s: no such command", bindingName ? bindingName : "");
}

const uint8_t* FLEXI::NumberedStatus(const char* bindingName) {
    struct Prefix {
        const char* text;
        int pdo, first, last;
    };
    static constexpr Prefix kPrefixes[] = {
        {"FlexiLoop ", kLoopPdo, 1, kLoops},
        {"Module ", kModulePdo, 1, kModules},
        {"Dev", kLinePdo, kFirstDevice, kLastDevice},
    };
    for (const Prefix& p : kPrefixes) {
        if (!HasPrefix(bindingName, p.text)) continue;
        // HasPrefix has already ruled out a null name. "Module 3" gives 3 and so byte 3 - 1 = 2 of
        // the module PDO, the byte StatusList reads for that module. Text without a number gives
        // 0, which is refused for loops and modules.
        const int n = std::atoi(bindingName + std::strlen(p.text));
        if (n >= p.first && n <= p.last) return RxBytes(p.pdo) + (n - p.first);
        Log("BindStatus %s refused (%s%d-%d)", bindingName, p.text, p.first, p.last);
        // A matched prefix ends the search even when its number is refused; a name with no known
        // prefix returns null without a log entry.
        return nullptr;
    }
    return nullptr;
}

void FLEXI::BindStatus(int, const char* bindingName, std::atomic<uint8_t>* variable) {
    for (const LineBit& b : kLineBits) {
        if (SameKey(bindingName, b.name)) {
            // "Operational" is bit 63, so 63 / 8 = 7 and 63 % 8 = 7: the top bit of the last byte.
            AddInputBit(variable, RxBytes(kLinePdo) + b.bit / 8, b.bit % 8);
            return;
        }
    }
    if (const uint8_t* status = NumberedStatus(bindingName)) AddInputByte(variable, status);
}

void FLEXI::MapDigitalInput(int, int index, std::atomic<uint8_t>* variable) {
    MapRxBit(kInputPdo, index, variable);
}

void FLEXI::MapDigitalOutput(int, int index, std::atomic<uint8_t>* variable) {
    if (index < 1 || index > kOutputs) {
        Log("MapDigitalOutput: output %d refused (1-%d)", index, kOutputs);
        return;
    }
    MapTxBit(kOutputPdo, index, variable);
}

// ---- Cycle and start-up ----

void FLEXI::Execute() {
    // The copies let the status methods run on another thread while the cycle goes on changing the
    // image.
    for (int n = 0; n < 4; ++n) received_[n].store(RxPdo(n), std::memory_order_relaxed);
    SetTxBit(kCommandPdo, 0, teach_);
    // Set after the copies, so that StatusList starts judging only when there is a snapshot.
    active_ = true;
}

// Returns the text unchanged if it fits, and otherwise logs the full text before cutting it, so
// the lost part can still be found in the log.
std::string FLEXI::CutText(const std::string& text, size_t length, const char* what) {
    if (text.size() <= length) return text;
    Log("%s \"%s\" cut to %zu characters", what, text.c_str(), length);
    return text.substr(0, length);
}

int FLEXI::Startup() {
    // Without a device nothing is read and the start-up still counts as done.
    if (device == nullptr) return kKtbStarted;
    const std::string deviceName = CutText(ReadText(0x1008, 31), kNameLength, "Device name");
    const std::string version = CutText(ReadText(0x100A, 31), kVersionLength, "Version");
    SetVersion(deviceName + " " + version);
    return kKtbStarted;
}

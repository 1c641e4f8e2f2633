/*
 * Drives an I/O base board by holding one kind code per position in modules_ and letting that code
 * choose point ranges, PDO words and configuration objects. The constructor fills the codes from
 * the module list and builds the I/O description from them. The mapping methods check each request
 * against the code held at that moment, then bind the variable to the PDO of that position.
 * Startup replaces the codes with the board's answers and only then writes the settings gathered
 * by SetConfigValues, so configuration keys have to arrive before it.
 */
#include "devices/ktb/ktb112.h"

#include <cstdio>
#include <cstring>

#include "fieldbus/access/acc_dev.h"
#include "fieldbus/access/acc_manager.h"

namespace {

constexpr uint16_t kKindObject = 0x2000;  // sub m: the kind of the module at position m
// Base indexes for position 1. WriteSettings adds position - 1, so an analog module at position 3
// is configured in 0x2043.
constexpr uint16_t kMixedObject = 0x2011;
constexpr uint16_t kDigitalInObject = 0x2021;
constexpr uint16_t kDigitalOutObject = 0x2031;
constexpr uint16_t kAnalogObject = 0x2041;
// The comma counts: "1:106," is six characters. ParseModuleList jumps by this width instead of
// looking for separators, so a shorter or longer entry shifts the start of those after it.
constexpr size_t kEntryWidth = 6;  // characters of one module-list entry

// Row m - 1 of both tables belongs to position m, because the mapping methods pass module - 1 as
// the PDO number. Reordering rows would move points to another position.
constexpr KtbRxPdo kRx[] = {{0x180, kRxDirect}, {0x280, kRxDirect}, {0x380, kRxDirect}, {0x480, kRxDirect},
                            {0x680, kRxDirect}, {0x1C0, kRxDirect}, {0x2C0, kRxDirect}, {0x3C0, kRxDirect}};
constexpr uint16_t kTx[] = {0x200, 0x300, 0x400, 0x500, 0x780, 0x240, 0x340, 0x440};

constexpr int kDigitalPoints = 16;  // KTB106, KTB105
constexpr int kMixedDigital = 32;   // KTB107: the bits before its analog words
constexpr int kAnalogPoints = 4;    // KTB131
constexpr int kMixedAnalog = 2;     // KTB107: words 2-3

// listValue is the number a module list uses, title a format with one %d for the position. The row
// number plus one is the kind code, so the rows have to stay in the order of ModuleKind.
struct ModuleType {
    int listValue;
    const char* title;
};
// By kind code 1-4.
constexpr ModuleType kModuleTypes[] = {
    {106, "Digital in KTB106:%d"},
    {105, "Digital out KTB105:%d"},
    {107, "Mixed in/out KTB107:%d"},
    {131, "Analog in/out KTB131:%d"},
};

uint8_t KindOfListValue(int value) {
    for (size_t k = 0; k < std::size(kModuleTypes); ++k)
        if (kModuleTypes[k].listValue == value) return static_cast<uint8_t>(k + 1);
    return KTB112::kNoModule;
}

std::string Format(const char* format, int a, int b = 0) {
    char text[40];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

}  // namespace

const KtbClass KTB112::kClass{"KTB112", 0, nullptr, kRx, kTx, KtbUpdateRule::Newer};

std::unique_ptr<KTB112> KTB112::Create(const char* name, int unit, const char* spec, const char* modules) {
    return std::make_unique<KTB112>(AccManager(), name, unit, spec, modules);
}

std::array<uint8_t, KTB112::kPositions> KTB112::ParseModuleList(const char* modules,
                                                                std::vector<int>* refused) {
    std::array<uint8_t, kPositions> kinds{};
    const std::string list = modules != nullptr ? modules : "";
    for (size_t i = 0; i < kPositions && i * kEntryWidth < list.size(); ++i) {
        int position = 0, value = 0;
        // With "1:106,2:131,3:105" the reads start at characters 0, 6 and 12 and give kinds 1, 4
        // and 2 for positions 1 to 3; the others stay kNoModule. When a position is named twice,
        // the later entry wins.
        if (std::sscanf(list.c_str() + i * kEntryWidth, "%d:%d", &position, &value) != 2) break;
        if (position < 1 || position > kPositions) {
            if (refused != nullptr) refused->push_back(position);
            continue;
        }
        kinds[position - 1] = KindOfListValue(value);
    }
    return kinds;
}

KTB112::KTB112(ACC_MANAGER& manager, const char* driverName, int unit, const char* spec, const char* modules)
    : KtbBoard(manager, kClass, driverName, unit, spec) {
    std::vector<int> refused;
    const std::array<uint8_t, kPositions> kinds = ParseModuleList(modules, &refused);
    for (int position : refused) Log("Module list: position %d refused (1-%d)", position, kPositions);
    for (int m = 0; m < kPositions; ++m) modules_[m].kind = kinds[m];
    if (device != nullptr) {
        GatewayNodeRecord& record = device->gatewayNodeRecord;
        record.kind = kinds[0];
        for (int m = 1; m < kPositions; ++m) record.pdo[m - 1] = kinds[m];
    }
    DescribeModules();
}

// The groups of the listed modules: title, then the PDOs and their points.
void KTB112::DescribeModules() {
    const auto points = [this](int32_t pdoCode, int count, int32_t width, const char* format, int m) {
        entries_.push_back({pdoCode, {}, false});
        for (int k = 1; k <= count; ++k) entries_.push_back({width, Format(format, m, k), true});
    };
    for (int m = 1; m <= kPositions; ++m) {
        const uint8_t kind = modules_[m - 1].kind;
        if (kind == kNoModule) continue;
        entries_.push_back({IOPoint::kGroup, Format(kModuleTypes[kind - 1].title, m), true});
        const int32_t rx = IOPoint::kFirstInputModule + m - 1;
        const int32_t tx = IOPoint::kFirstOutputModule + m - 1;
        if (kind == kDigitalIn) points(rx, kDigitalPoints, 1, "D.IN:%d:%d", m);
        if (kind == kDigitalOut) points(tx, kDigitalPoints, 1, "D.OUT:%d:%d", m);
        if (kind == kAnalog) {
            points(rx, kAnalogPoints, 16, "A.IN:%d:%d", m);
            points(tx, kAnalogPoints, 16, "A.OUT:%d:%d", m);
        }
    }
    // The bound allows 34 entries a position, 272 in all, while the largest group, a digital one,
    // takes 18: title, PDO and 16 points.
    static_assert(kPositions * (2 + 2 * kDigitalPoints) < kIOListEntries);
    ioList_.reserve(entries_.size() + 1);
    // A second pass is needed because the pointers refer to strings inside entries_. Adding to
    // entries_ afterwards could reallocate it and leave ioList_ with dangling names.
    for (const Entry& e : entries_) ioList_.push_back({e.code, e.named ? e.name.c_str() : nullptr});
    ioList_.push_back({0, nullptr});
    DescribeImage(ioList_.data(), ioList_.size() * sizeof(IOPoint));
}

// ---- Configuration ----

int KTB112::SetConfig(const char* key, int32_t module, int32_t a, int32_t b) {
    const int32_t values[] = {module, a, b};
    return SetConfigValues(key, values);
}

int KTB112::SetConfigValues(const char* key, std::span<const int32_t> values) {
    const int32_t module = Value(values, 0);
    if (module < 0 || module > kPositions) {
        Log("%s: module %d refused (0-%d)", key ? key : "", module, kPositions);
        return 1;
    }
    // subspan(1) on an empty span is undefined, hence the test. For {2, a, b} the key sees only
    // {a, b}.
    const std::span<const int32_t> rest = values.empty() ? values : values.subspan(1);
    for (int m = 1; m <= kPositions; ++m) {
        if (module != 0 && m != module) continue;
        // A key of another board, or a channel or output refused (logged once, at the first position).
        bool refused = false;
        if (!TakeIoKey(modules_[m - 1].io, key, rest, KtbIoConfig::kThresholdChannels, &refused) || refused)
            break;
    }
    return 1;
}

// ---- Mapping ----

int KTB112::Kind(const char* slot, int module, std::initializer_list<uint8_t> kinds) {
    // The result is an int so that -1 stays distinct from the kind codes. Before Startup the kind
    // compared is the listed one, afterwards the one ReadKinds stored.
    if (module < 1 || module > kPositions) {
        Log("%s: module %d refused (1-%d)", slot, module, kPositions);
        return -1;
    }
    const uint8_t kind = modules_[module - 1].kind;
    for (uint8_t k : kinds)
        if (k == kind) return kind;
    Log("%s: the module at position %d has no such points", slot, module);
    return -1;
}

bool KTB112::IndexIn(const char* slot, int module, int index, int count) {
    if (index >= 1 && index <= count) return true;
    Log("%s: point %d of module %d refused (1-%d)", slot, index, module, count);
    return false;
}

void KTB112::MapDigitalInput(int module, int index, std::atomic<uint8_t>* variable) {
    const int kind = Kind("MapDigitalInput", module, {kDigitalIn, kMixed});
    // The kind picks the range: point 20 is accepted on a KTB107 and refused on a KTB106, which
    // stops at 16.
    if (kind >= 0 &&
        IndexIn("MapDigitalInput", module, index, kind == kMixed ? kMixedDigital : kDigitalPoints))
        MapRxBit(module - 1, index, variable);
}

void KTB112::MapDigitalOutput(int module, int index, std::atomic<uint8_t>* variable) {
    const int kind = Kind("MapDigitalOutput", module, {kDigitalOut, kMixed});
    if (kind >= 0 &&
        IndexIn("MapDigitalOutput", module, index, kind == kMixed ? kMixedDigital : kDigitalPoints))
        MapTxBit(module - 1, index, variable);
}

void KTB112::MapAnalogInput(int module, int index, std::atomic<uint16_t>* variable) {
    const int kind = Kind("MapAnalogInput", module, {kMixed, kAnalog});
    if (kind < 0 || !IndexIn("MapAnalogInput", module, index, kind == kMixed ? kMixedAnalog : kAnalogPoints))
        return;
    // Words count from 1. On a KTB107 analog input 1 becomes word 3, behind the 32 digital bits
    // that fill words 1 and 2; on a KTB131 index and word agree.
    MapRxWord(module - 1, kind == kMixed ? index + 2 : index, variable);
}

void KTB112::MapAnalogOutput(int module, int index, std::atomic<uint16_t>* variable) {
    const int kind = Kind("MapAnalogOutput", module, {kMixed, kAnalog});
    if (kind < 0 || !IndexIn("MapAnalogOutput", module, index, kind == kMixed ? kMixedAnalog : kAnalogPoints))
        return;
    MapTxWord(module - 1, kind == kMixed ? index + 2 : index, variable);
}

// ---- Start-up ----

uint8_t KTB112::ReadKind(int position) {
    const uint8_t listed = modules_[position - 1].kind;
    const auto sub = static_cast<uint8_t>(position);
    // Each pass starts again from the listed kind, so a failed read ends the loop with it even
    // after earlier "not ready" answers.
    for (int read = 1;; ++read) {
        uint8_t kind = listed;  // a failed read keeps the listed kind
        device->ReadSDO(kKindObject, sub, 1, &kind, true);
        if (kind <= kAnalog) return kind;
        if (kind != kNotReady) {
            Log("Module %d: unknown kind %u, not configured", position, kind);
            return kNoModule;
        }
        // No pause follows the last read: 50 reads make 49 pauses of 100 ms, so a position that
        // stays "not ready" holds up start-up for 4.9 s plus the reads. Positions are read one
        // after another, so such waits add up.
        if (read == kNotReadyReads) {
            Log("Module %d: still not ready after %d reads, not configured", position, kNotReadyReads);
            return kNoModule;
        }
        device->manager().clock().sleepFor(std::chrono::milliseconds(kNotReadyPauseMs));
    }
}

void KTB112::ReadKinds() {
    for (int m = 1; m <= kPositions; ++m) modules_[m - 1].kind = ReadKind(m);
}

// Passes nothing back, so a setting that could not be written does not keep WriteSettings from
// going on to the next.
void KTB112::Write(uint16_t index, uint8_t subindex, uint32_t length, int32_t value) {
    WriteValue(index, subindex, length, value, nullptr);
}

void KTB112::WriteSettings(int position) {
    const ModuleSettings& s = modules_[position - 1];
    const auto n = static_cast<uint16_t>(position - 1);
    const KtbIoConfig& io = s.io;
    switch (s.kind) {
        case kDigitalIn:
            Write(kDigitalInObject + n, 3, 1, io.dRefresh);
            Write(kDigitalInObject + n, 4, 1, io.diFilter);
            break;
        case kDigitalOut:
            Write(kDigitalOutObject + n, 3, 1, io.dRefresh);
            Write(kDigitalOutObject + n, 4, 2, io.doErrorMode);
            Write(kDigitalOutObject + n, 5, 2, io.doErrorValue);
            break;
        case kMixed:
            // Masked to the width of the object: an inhibit time of 300 goes out as 44 in this
            // single byte. Thresholds keep 16 bits here but 8 on a KTB131.
            Write(kMixedObject + n, 15, 1, io.aiInhibitTime & 0xFF);
            Write(kMixedObject + n, 16, 2, io.aiThreshold[0] & 0xFFFF);
            Write(kMixedObject + n, 17, 2, io.aiThreshold[1] & 0xFFFF);
            break;
        case kAnalog:
            Write(kAnalogObject + n, 9, 1, io.aRefresh);
            Write(kAnalogObject + n, 10, 1, io.aiFilter);
            Write(kAnalogObject + n, 12, 1, io.aiInhibitTime & 0xFF);
            for (int c = 0; c < KtbIoConfig::kThresholdChannels; ++c)
                Write(kAnalogObject + n, static_cast<uint8_t>(13 + c), 1, io.aiThreshold[c] & 0xFF);
            break;
        default:
            break;
    }
}

int KTB112::Startup() {
    if (device == nullptr) return kKtbStarted;
    // A result other than started is handed on before any kind is read. The kinds have to be known
    // before the writes, since they select the object and its subindexes.
    if (const int result = StartFamily(); result != kKtbStarted) return result;
    ReadKinds();
    for (int m = 1; m <= kPositions; ++m) WriteSettings(m);
    return kKtbStarted;
}

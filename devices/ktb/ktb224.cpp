/*
 * Links the digital and analog points of the board to mapped variables and keeps its settings in
 * memory, so that each Startup can send the full set. configMutex_ guards the settings and
 * started_. Once the board has started, latch times and threshold actions are also written to it
 * at once, while the other settings wait for the next Startup. WriteSettings and the single writes
 * use the same subindexes of one configuration object.
 */
#include "devices/ktb/ktb224.h"

#include <algorithm>
#include <optional>

#include "fieldbus/access/acc_dev.h"
#include "fieldbus/access/acc_manager.h"

namespace {

constexpr uint16_t kConfigObject = 0x2011;
// Each base is one below its first subindex, because inputs and channels count from 1. With eight
// inputs and two channels the ranges join without overlap: latch modes 40-47, latch times 48-55,
// actions 56-57, thresholds 58-59, action times 60-61, options 62-63.
constexpr uint8_t kLatchModeSub = 39;   // + input
constexpr uint8_t kLatchTimeSub = 47;   // + input
constexpr uint8_t kActionSub = 55;      // + channel
constexpr uint8_t kThresholdSub = 57;   // + channel
constexpr uint8_t kActionTimeSub = 59;  // + channel
constexpr uint8_t kOptionSub = 61;      // + channel

constexpr KtbRxPdo kRx[] = {{0x180, 0}, {0x280, kRxDirect}};
constexpr uint16_t kTx[] = {0x200, 0x300};
// Both numbers index kRx as well as kTx: PDO 0 carries the digital points and PDO 1 the analog
// ones in either direction.
constexpr int kInputPdo = 0, kAnalogPdo = 1;

// The latch bits of the inputs directly follow the eight inputs, so input 1 is the first bit and
// its latch the ninth.
const IOPoint kIOList[] = {
    {100, "Inputs"},     {101, nullptr},      {1, "D.IN:1"},       {1, "D.IN:2"},       {1, "D.IN:3"},
    {1, "D.IN:4"},       {1, "D.IN:5"},       {1, "D.IN:6"},       {1, "D.IN:7"},       {1, "D.IN:8"},
    {1, "D.IN:1-LATCH"}, {1, "D.IN:2-LATCH"}, {1, "D.IN:3-LATCH"}, {1, "D.IN:4-LATCH"}, {1, "D.IN:5-LATCH"},
    {1, "D.IN:6-LATCH"}, {1, "D.IN:7-LATCH"}, {1, "D.IN:8-LATCH"}, {8, nullptr},        {1, "A.IN:1-LATCH"},
    {1, "A.IN:2-LATCH"}, {102, nullptr},      {16, "A.IN:1"},      {16, "A.IN:2"},      {100, "Outputs"},
    {111, nullptr},      {1, "D.OUT:1"},      {1, "D.OUT:2"},      {1, "D.OUT:3"},      {1, "D.OUT:4"},
    {112, nullptr},      {16, "A.OUT:1"},     {16, "A.OUT:2"},     {0, nullptr},
};

const DictionaryEntry kDictionary[] = {{0, 0, {}, ""}};

// The inhibit times of the boards' transmitted PDOs, taken at the first start-up of a board of the
// class in the process and kept for every later one.
struct InhibitTimes {
    uint16_t digital = 0;
    uint16_t analog = 0;
};
InhibitTimes ClassInhibitTimes(const KtbIoConfig& first) {
    static std::mutex mutex;
    static std::optional<InhibitTimes> times;
    // The lock makes the check and the first assignment one step when boards start on different
    // threads. If the first board brings a digital time of 100, a later one configured with 50
    // still gets 100. ConfigurePdos calls this with configMutex_ held, so nothing in here may take
    // that mutex.
    std::lock_guard lock(mutex);
    if (!times) times = InhibitTimes{first.diInhibitTime, first.aiInhibitTime};
    return *times;
}

bool InRange(int32_t value, int32_t low, int32_t high) {
    return value >= low && value <= high;
}

}  // namespace

const KtbClass KTB224::kClass{"KTB224", 9, "KT224", kRx, kTx, KtbUpdateRule::NewerNot999};

std::unique_ptr<KTB224> KTB224::Create(const char* name, int unit, const char* spec) {
    return std::make_unique<KTB224>(AccManager(), name, unit, spec);
}

KTB224::KTB224(ACC_MANAGER& manager, const char* driverName, int unit, const char* spec)
    : KtbBoard(manager, kClass, driverName, unit, spec) {
    DescribeImage(kIOList, sizeof kIOList);
    AddDictionary(kDictionary, "ccr");
}

// ---- Configuration ----

int KTB224::SetConfigValues(const char* key, std::span<const int32_t> values) {
    if (SameKey(key, "DI Set Latch Time")) {
        SetLatchTime(Value(values, 0), Value(values, 1));
    } else if (SameKey(key, "AI Set Threshold Action")) {
        SetThresholdAction(values);
    } else if (SameKey(key, "AO Keep Last On Error") || SameKey(key, "AO Set Value On Error")) {
        SetAnalogOutputError(key, values);
    } else {
        // Only this branch locks here; the helpers above take configMutex_ themselves after
        // checking their arguments.
        std::lock_guard lock(configMutex_);
        TakeIoKey(io_, key, values, kAnalogChannels);
    }
    return 1;
}

// Converts to whole units and rounds down: with a unit of 100 ms, 250 ms gives 2 and 99 ms gives
// 0. Negative times count as 0, and times beyond the maximum are held there and logged.
uint8_t KTB224::TimeUnits(int32_t ms, int32_t unitMs, const char* key) {
    const int32_t units = std::max(ms, 0) / unitMs;
    if (units <= kMaxTimeUnits) return static_cast<uint8_t>(units);
    Log("%s: %d ms held at %d ms", key, ms, kMaxTimeUnits * unitMs);
    return kMaxTimeUnits;
}

void KTB224::SetAnalogOutputError(const char* key, std::span<const int32_t> values) {
    const int32_t channel = Value(values, 0);
    if (!InRange(channel, 1, kAnalogChannels)) {
        Log("%s: channel %d refused (1-%d)", key, channel, kAnalogChannels);
        return;
    }
    std::lock_guard lock(configMutex_);
    AnalogOutput& output = analogOutputs_[channel - 1];
    // One method serves two keys: keeping the last value is mode 0 and leaves the stored error
    // value alone, setting a value is mode 1 and replaces it. Channel 2 with the value 500 ends up
    // as subindex 22 = 1 and 23 = 500 at the next Startup.
    const bool keep = SameKey(key, "AO Keep Last On Error");
    output.errorMode = keep ? 0 : 1;
    if (!keep) output.errorValue = Value(values, 1);
}

void KTB224::SetLatchTime(int32_t input, int32_t ms) {
    if (!InRange(input, 1, kInputs)) {
        Log("DI Set Latch Time: input %d refused (1-%d)", input, kInputs);
        return;
    }
    std::lock_guard lock(configMutex_);
    // The mode follows the milliseconds, not the units, so a time shorter than one unit still
    // turns the latch on.
    latchMode_[input - 1] = ms > 0 ? 1 : 0;
    latchTime_[input - 1] = TimeUnits(ms, kLatchUnitMs, "DI Set Latch Time");
    // started_ is set only after Startup has found a device, so this write has one to go to.
    // Before that the stored values are enough, because WriteSettings sends them.
    if (started_) WriteLatch(input);
}

void KTB224::SetThresholdAction(std::span<const int32_t> values) {
    const int32_t channel = Value(values, 0);
    if (!InRange(channel, 1, kAnalogChannels)) {
        Log("AI Set Threshold Action: channel %d refused (1-%d)", channel, kAnalogChannels);
        return;
    }
    std::lock_guard lock(configMutex_);
    // Unlike a latch time, a call that comes too early is dropped and not stored, although the key
    // still returns 1.
    if (!started_) return;  // the board takes them only once it runs
    ThresholdAction& stored = thresholds_[channel - 1];
    const auto c = static_cast<uint8_t>(channel);
    const auto action = static_cast<uint8_t>(Value(values, 1));
    const int32_t threshold = Value(values, 2);
    const uint8_t time = TimeUnits(Value(values, 3), kActionUnitMs, "AI Set Threshold Action");
    const auto option = static_cast<uint8_t>(Value(values, 4));
    // Each field is sent only when it differs from the stored copy: a call that changes nothing
    // but the time makes one transfer. The copies are also what WriteSettings sends after a
    // restart.
    if (action != stored.action) Write(static_cast<uint8_t>(kActionSub + c), 1, stored.action = action);
    if (threshold != stored.threshold)
        Write(static_cast<uint8_t>(kThresholdSub + c), 2, stored.threshold = threshold);
    if (time != stored.time) Write(static_cast<uint8_t>(kActionTimeSub + c), 1, stored.time = time);
    if (option != stored.option) Write(static_cast<uint8_t>(kOptionSub + c), 1, stored.option = option);
}

// ---- Mapping ----

void KTB224::MapDigitalInput(int, int index, std::atomic<uint8_t>* variable) {
    MapRxBit(kInputPdo, index, variable);
}

void KTB224::MapDigitalOutput(int, int index, std::atomic<uint8_t>* variable) {
    // kInputPdo stands for index 0 of kTx here, the first sent PDO.
    MapTxBit(kInputPdo, index, variable);
}

void KTB224::MapAnalogInput(int, int index, std::atomic<uint16_t>* variable) {
    MapRxWord(kAnalogPdo, index, variable);
}

void KTB224::MapAnalogOutput(int, int index, std::atomic<uint16_t>* variable) {
    MapTxWord(kAnalogPdo, index, variable);
}

// ---- Start-up ----

void KTB224::Write(uint8_t subindex, uint32_t length, int32_t value) {
    WriteValue(kConfigObject, subindex, length, value, nullptr);
}

// Mode and time go out as a pair from the stored arrays, so SetLatchTime has to store both before
// calling this. The caller holds configMutex_.
void KTB224::WriteLatch(int input) {
    const auto i = static_cast<uint8_t>(input);
    Write(static_cast<uint8_t>(kLatchModeSub + i), 1, latchMode_[input - 1]);
    Write(static_cast<uint8_t>(kLatchTimeSub + i), 1, latchTime_[input - 1]);
}

void KTB224::ConfigurePdos() {
    const InhibitTimes times = ClassInhibitTimes(io_);
    const AccPdoCommunication communication[] = {
        {2, 1, -1, 255, times.digital, 0},
        {2, 2, -1, 255, times.analog, 0},
        {0, 0, 0, 0, 0, 0},
    };
    device->ConfigurePDOs(communication, nullptr);
}

// Sends every stored setting, changed or not, so the board matches memory whatever it held before.
// The length argument is the size of the object in bytes, 1 or 2, and has to fit the subindex.
void KTB224::WriteSettings() {
    Write(8, 1, io_.dRefresh);
    Write(9, 1, io_.aRefresh);
    Write(10, 1, io_.diFilter);
    Write(11, 1, io_.aiFilter);
    Write(16, 2, io_.aiThreshold[0]);
    Write(17, 2, io_.aiThreshold[1]);
    Write(18, 2, io_.doErrorMode);
    Write(19, 2, io_.doErrorValue);
    Write(20, 1, analogOutputs_[0].errorMode);
    Write(21, 2, analogOutputs_[0].errorValue);
    Write(22, 1, analogOutputs_[1].errorMode);
    Write(23, 2, analogOutputs_[1].errorValue);
    for (int input = 1; input <= kInputs; ++input) WriteLatch(input);
    for (int c = 1; c <= kAnalogChannels; ++c) {
        const ThresholdAction& t = thresholds_[c - 1];
        const auto sub = static_cast<uint8_t>(c);
        Write(static_cast<uint8_t>(kActionSub + sub), 1, t.action);
        Write(static_cast<uint8_t>(kThresholdSub + sub), 2, t.threshold);
        Write(static_cast<uint8_t>(kActionTimeSub + sub), 1, t.time);
        Write(static_cast<uint8_t>(kOptionSub + sub), 1, t.option);
    }
}

int KTB224::Startup() {
    if (device == nullptr) return kKtbStarted;
    if (const int result = StartFamily(); result != kKtbStarted) return result;
    // The lock is held until started_ is set. A setting changed meanwhile on another thread waits,
    // finds started_ true and is written by its own call, so no latch or threshold change falls
    // between the bulk write and the single writes. StartFamily runs before the lock is taken.
    std::lock_guard lock(configMutex_);
    ConfigurePdos();
    WriteSettings();
    started_ = true;
    return kKtbStarted;
}

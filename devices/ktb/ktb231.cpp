/*
 * Drives a temperature controller board whose PID runs on the board itself. The configuration
 * calls only store values; Startup sends them to the board over SDO, and Execute then exchanges
 * set point, run command, alarm reset and status through the PDOs in each cycle. SetPoint, Run and
 * ResetFault may come from other threads and reach the board through atomics that Execute copies
 * out. Changes in the board's error word go through TakeErrorWord, which raises the device error
 * and keeps the code and text that QueryText returns.
 */
#include "devices/ktb/ktb231.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <optional>

#include "fieldbus/access/acc_dev.h"
#include "fieldbus/access/acc_manager.h"

namespace {

constexpr uint16_t kIoObject = 0x2011;
constexpr uint16_t kPidObject = 0x2012;
// Inputs count from 1, so input 1 has its latch mode at subindex 40 and its latch time at 48, and
// input 8 has them at 47 and 55.
constexpr uint8_t kLatchModeSub = 39;  // + input
constexpr uint8_t kLatchTimeSub = 47;  // + input
constexpr uint8_t kConfiguringSub = 37;
constexpr uint8_t kAlarmLimitSub = 25;
constexpr uint16_t kMaxInhibit = 0xFFFF;

// The base identifiers of CANopen's default connection set, seen from the board: its four
// transmitted PDOs here, the two it receives below. The position in each array is the PDO number
// that kInputPdo to kControllerPdo and kOutputPdo and kCommandPdo stand for.
constexpr KtbRxPdo kRx[] = {{0x180, 0}, {0x280, kRxDirect}, {0x380, kRxDirect}, {0x480, kRxDirect}};
constexpr uint16_t kTx[] = {0x200, 0x300};

// The widths have to add up to the bit positions Execute uses. After entry 103 two 16-bit words
// put "Run" at bit 32 and "Alarm" at bit 33, as in kRunBit and kAlarmBit; after 112 the same holds
// for kPidRunBit and kAlarmResetBit.
const IOPoint kIOList[] = {
    {100, "Inputs"},
    {101, nullptr},
    {1, "D.IN:1"},
    {1, "D.IN:2"},
    {1, "D.IN:3"},
    {1, "D.IN:4"},
    {1, "D.IN:5"},
    {1, "D.IN:6"},
    {1, "D.IN:7"},
    {1, "D.IN:8"},
    {1, "D.IN:1-LATCH"},
    {1, "D.IN:2-LATCH"},
    {1, "D.IN:3-LATCH"},
    {1, "D.IN:4-LATCH"},
    {1, "D.IN:5-LATCH"},
    {1, "D.IN:6-LATCH"},
    {1, "D.IN:7-LATCH"},
    {1, "D.IN:8-LATCH"},
    {100, "Status"},
    {1, "Digital Out OK"},
    {1, "PID OK"},
    {6, nullptr},
    {102, nullptr},
    {-16, "T.IN:1"},
    {-16, "T.IN:2"},
    {16, "A.IN:1"},
    {103, nullptr},
    {16, "Errors:"},
    {16, "PID.OUT"},
    {1, "Run"},
    {1, "Alarm"},
    {1, "Valve +"},
    {1, "valve -"},
    {104, nullptr},
    {-16, "Y"},
    {-16, "P"},
    {-16, "I"},
    {-16, "D"},
    {100, "Outputs"},
    {111, nullptr},
    {1, "D.OUT:1"},
    {1, "D.OUT:2"},
    {1, "D.OUT:3"},
    {1, "D.OUT:4"},
    {112, nullptr},
    {16, "T.SETP:"},
    {16, "A.OUT:1"},
    {1, "PID.RUN:1"},
    {1, "PID:AL.RESET:1"},
    {0, nullptr},
};

// The board objects, by the names a failed write is reported with.
const DictionaryEntry kDictionary[] = {
    {0x2011, 9, {}, "A Refresh"},
    {0x2011, 8, {}, "D Refresh"},
    {0x2011, 11, {}, "AI Filter"},
    {0x2011, 16, {}, "AI1 Threshold"},
    {0x2011, 18, {}, "DO Error Mode"},
    {0x2011, 19, {}, "DO Error Value"},
    {0x2011, 40, {}, "DI1 Mode"},
    {0x2011, 41, {}, "DI2 Mode"},
    {0x2011, 42, {}, "DI3 Mode"},
    {0x2011, 43, {}, "DI4 Mode"},
    {0x2011, 44, {}, "DI5 Mode"},
    {0x2011, 45, {}, "DI6 Mode"},
    {0x2011, 46, {}, "DI7 Mode"},
    {0x2011, 47, {}, "DI8 Mode"},
    {0x2011, 48, {}, "DI1 Latch Time"},
    {0x2011, 49, {}, "DI2 Latch Time"},
    {0x2011, 50, {}, "DI3 Latch Time"},
    {0x2011, 51, {}, "DI4 Latch Time"},
    {0x2011, 52, {}, "DI5 Latch Time"},
    {0x2011, 53, {}, "DI6 Latch Time"},
    {0x2011, 54, {}, "DI7 Latch Time"},
    {0x2011, 55, {}, "DI8 Latch Time"},
    {0x2011, 62, {}, "DO Diagnostic"},
    {0x2011, 64, {}, "Module Mode"},
    {0x2012, 1, {}, "Kp"},
    {0x2012, 2, {}, "Ki"},
    {0x2012, 3, {}, "Kd"},
    {0x2012, 4, {}, "ModReg"},
    {0x2012, 5, {}, "Integrative Max Limit"},
    {0x2012, 6, {}, "Integrative Min Limit"},
    {0x2012, 8, {}, "Derivative Max Error"},
    {0x2012, 9, {}, "Proportional Deadband"},
    {0x2012, 14, {}, "Input Channel Selection"},
    {0x2012, 15, {}, "Output Channel Selection"},
    {0x2012, 16, {}, "Valve Actuator Time"},
    {0x2012, 17, {}, "Valve Minimum Pulse Time"},
    {0x2012, 18, {}, "Valve Pulsating Command Band"},
    {0x2012, 19, {}, "Valve Deadband"},
    {0x2012, 20, {}, "Zero preset"},
    {0x2012, 21, {}, "Main Input Scale Max"},
    {0x2012, 22, {}, "Main Input Scale Min"},
    {0x2012, 23, {}, "Aux Input Scale Max"},
    {0x2012, 24, {}, "Aux Input Scale Min"},
    {0x2012, 25, {}, "High Temperature Alarm"},
    {0x2012, 26, {}, "Main Channel Threshold"},
    {0x2012, 27, {}, "Aux Channel Threshold"},
    {0x2012, 28, {}, "Analog Output Configuration"},
    {0x2012, 29, {}, "Analog Input (J14) Configuration"},
    {0x2012, 30, {}, "Analog Input Filter"},
    {0x2012, 31, {}, "Main Channel Input Offset"},
    {0x2012, 32, {}, "Aux Channel Input Offset"},
    {0x2012, 33, {}, "Analog Input (J14) Threshold"},
    {0, 0, {}, ""},
};

// The text of each bit of the board's error word.
constexpr const char* kErrorTexts[KTB231::kErrorBits] = {
    "$u|<Feedback input locked>",
    "$u|<Control input locked>",
    "$u|<Main input>|<Probe shortcut>",
    "$u|<Aux input>|<Probe shortcut>",
    "$u|<Main input>|<Probe disconnected>",
    "$u|<Aux input>|<Probe disconnected>",
    "$u|<Aux input>|<overtemperature>",
    "$u|<PT100 Module>|<init failed>",
    "$u|<Main input PID locked>",
    "$u|<Aux input PID locked>",
    "$u|<Analog out not set>",
    "$u|<Analog out (4-20mA) not connected>",
    "$u|<Analog outovertemperature>",
    "$u|<Motor valves feedback failure>",
    "$u|<Digital out failure>",
};
// Each text in kErrorTexts begins with this prefix. The error registration gets the whole text,
// while TakeErrorWord cuts the prefix off for QueryText.
constexpr std::string_view kUnitPrefix = "$u|";

// The inhibit time of the boards' first transmitted PDO, taken at the first start-up of a board of the
// class in the process and kept for every later one.
uint16_t ClassInputInhibit(uint16_t first) {
    static std::mutex mutex;
    static std::optional<uint16_t> inhibit;
    std::lock_guard lock(mutex);
    // The first caller's value wins: if one board starts with 1000 and a later one with 500, both
    // are configured with 1000, and the later board's own "DI Inhibit Time" has no effect.
    if (!inhibit) inhibit = first;
    return *inhibit;
}

// The period of the working-value log lines, one for every board of the class; the automation thread's.
PerfTimer& LogTimer() {
    static PerfTimer timer;
    return timer;
}

}  // namespace

const KtbClass KTB231::kClass{"KTB231", -1, "KT231", kRx, kTx, KtbUpdateRule::NewerNot999};

std::unique_ptr<KTB231> KTB231::Create(const char* name, int unit, const char* spec) {
    return std::make_unique<KTB231>(AccManager(), name, unit, spec);
}

KTB231::KTB231(ACC_MANAGER& manager, const char* driverName, int unit, const char* spec)
    : KtbBoard(manager, kClass, driverName, unit, spec) {
    // Set here because ConfigurePdos sends the inhibit time even when the "DI Inhibit Time" key
    // was never given.
    io_.diInhibitTime = kDefaultInhibit;
    DescribeImage(kIOList, sizeof kIOList);
    AddDictionary(kDictionary, "ccr");
    RegisterError(kErrBoard, "$u|<Generic error>", 0);
    // Each bit is registered under its own value, 1 to 0x4000, which is the same value
    // TakeErrorWord passes to SetError; the two have to stay in step.
    for (int bit = 0; bit < kErrorBits; ++bit) RegisterError(kErrBoard, 1 << bit, kErrorTexts[bit], 0x20);
}

// ---- Configuration ----

int KTB231::SetConfigText(const char* key, const char* text) {
    // A null text counts as empty, and with an empty name Startup loads no file.
    if (SameKey(key, "ConfigFile")) configFile_ = text != nullptr ? text : "";
    return 1;
}

int KTB231::SetConfigValues(const char* key, std::span<const int32_t> values) {
    // The driver's own keys are tried first, so "AI Threshold" and "DI Inhibit Time" are handled
    // here and never reach the family's handling.
    if (!TakeOwnKey(key, values)) TakeIoKey(key, values);
    return 1;
}

bool KTB231::TakeOwnKey(const char* key, std::span<const int32_t> values) {
    const int32_t first = Value(values, 0);
    if (SameKey(key, "SetPoint")) {
        setPoint_ = static_cast<uint16_t>(first);
    } else if (SameKey(key, "Run")) {
        // The set point has to be non-zero before Execute next runs, since a cycle that finds it 0
        // drops the run request again.
        run_ = first != 0;
    } else if (SameKey(key, "DI Set Latch Time")) {
        SetLatchTime(first, Value(values, 1));
    } else if (SameKey(key, "OUT Diagnostic")) {
        outDiagnostic_ = static_cast<uint8_t>(first);
        used_ |= kOutDiagnostic;
    } else if (SameKey(key, "AO Type")) {
        aoType_ = static_cast<uint8_t>(first);
        used_ |= kAoType;
    } else if (SameKey(key, "AI Threshold")) {  // one threshold: the channel is not looked at
        io_.aiThreshold[0] = Value(values, 1);
        used_ |= kAiThreshold;
    } else if (SameKey(key, "DI Inhibit Time")) {  // milliseconds; the PDO counts 100 microseconds
        // Computed in 64 bits so that a large time cannot overflow before it is limited. 100 ms
        // becomes 1000 units; 6553 ms still fits as 65530, while 6554 ms would give 65540 and is
        // held at 65535.
        const int64_t units = int64_t{std::max(first, 0)} * 10;
        if (units > kMaxInhibit) Log("DI Inhibit Time: %d ms held at %d ms", first, kMaxInhibit / 10);
        io_.diInhibitTime = static_cast<uint16_t>(std::min<int64_t>(units, kMaxInhibit));
    } else {
        // Both tables and gains_ share the index k: "Ki" is k = 1, goes to gains_[1] and marks
        // kKi. A key that matches none of them returns false, which hands it on to TakeIoKey.
        static constexpr const char* kGains[] = {"Kp", "Ki", "Kd"};
        static constexpr Setting kGainSettings[] = {kKp, kKi, kKd};
        for (int k = 0; k < 3; ++k) {
            if (!SameKey(key, kGains[k])) continue;
            gains_[k] = static_cast<int16_t>(first);
            used_ |= kGainSettings[k];
            return true;
        }
        return false;
    }
    return true;
}

void KTB231::TakeIoKey(const char* key, std::span<const int32_t> values) {
    static constexpr std::pair<const char*, Setting> kUsed[] = {{"D Refresh", kDRefresh},
                                                                {"A Refresh", kARefresh},
                                                                {"DI Filter", kDiFilter},
                                                                {"AI Filter", kAiFilter}};
    bool refused = false;
    // A setting is marked as used only if the family knew the key and accepted its values, so a
    // refused value is not written at start-up.
    if (!KtbBoard::TakeIoKey(io_, key, values, KtbIoConfig::kThresholdChannels, &refused) || refused) return;
    for (const auto& [name, setting] : kUsed)
        if (SameKey(key, name)) used_ |= setting;
}

void KTB231::SetLatchTime(int32_t input, int32_t ms) {
    if (input < 1 || input > kInputs) {
        Log("DI Set Latch Time: input %d refused (1-%d)", input, kInputs);
        return;
    }
    // A time of 0 or less turns the latch off but still marks the input as set, so that the off
    // state is written too. The time is cut to whole seconds: 2500 ms gives 2, and 300000 ms is
    // held at 255.
    latchMode_[input - 1] = ms > 0 ? 1 : 0;
    latchTime_[input - 1] = static_cast<uint8_t>(std::clamp(ms, 0, kMaxLatchMs) / 1000);
    latchSet_[input - 1] = true;
}

// ---- Text, reset, mapping ----

bool KTB231::QueryText(const char* key, std::string& text, int axis) {
    if (SameKey(key, "ErrorMessage")) {
        const int32_t code = errorCode_;
        text.clear();
        if (code == 0) return false;
        char head[16];
        // For code 0x0040 the result is "E0040 <Aux input>|<overtemperature>". Even eight
        // hexadecimal digits with the letter, the blank and the terminator fit into the 16
        // characters.
        std::snprintf(head, sizeof head, "E%04X ", static_cast<unsigned>(code));
        std::lock_guard lock(errorTextMutex_);
        text = head + errorText_;
        return true;
    }
    if (SameKey(key, "WarningMessage")) {
        text.clear();
        return false;
    }
    return KtbBoard::QueryText(key, text, axis);
}

bool KTB231::ResetFault(int) {
    // Only leaves a request that Execute sends. It stays set until the errors are gone, the alarm
    // bit drops or the controller runs.
    alarmReset_ = true;
    return true;
}

void KTB231::MapDigitalInput(int, int index, std::atomic<uint8_t>* variable) {
    MapRxBit(kInputPdo, index, variable);
}

void KTB231::MapDigitalOutput(int, int index, std::atomic<uint8_t>* variable) {
    MapTxBit(kOutputPdo, index, variable);
}

void KTB231::MapAnalogInput(int, int index, std::atomic<uint16_t>* variable) {
    constexpr int kWordsPerPdo = 4, kWords = 3 * kWordsPerPdo;  // received PDOs 2-4
    if (index < 1 || index > kWords) {
        Log("MapAnalogInput: input %d refused (1-%d)", index, kWords);
        return;
    }
    // Index 6 gives 5 / 4 = 1 and 5 % 4 + 1 = 2, which is the second word of received PDO 3,
    // "PID.OUT" in the point list.
    MapRxWord(kTemperaturePdo + (index - 1) / kWordsPerPdo, (index - 1) % kWordsPerPdo + 1, variable);
}

void KTB231::MapAnalogOutput(int, int, std::atomic<uint16_t>*) {}

// ---- Cycle ----

void KTB231::TakeErrorWord(uint16_t word) {
    lastErrors_ = word & kErrorMask;
    if (lastErrors_ == 0) {
        errorCode_ = 0;
        std::lock_guard lock(errorTextMutex_);
        errorText_.clear();
        return;
    }
    // The lowest set bit is the one reported: 0x0044 has bits 2 and 6 set and yields code 0x0004,
    // the main input's probe shortcut. The word is not zero here and is masked to 15 bits, so the
    // index stays within kErrorTexts.
    const int bit = std::countr_zero(lastErrors_);
    {
        std::lock_guard lock(errorTextMutex_);
        errorText_ = std::string_view(kErrorTexts[bit]).substr(kUnitPrefix.size());
    }
    // Stored after the text, so that QueryText does not see the code of a fresh error before its
    // text is in place.
    errorCode_ = 1 << bit;
    Log("Error 0x%04X!", word);
    SetError(kErrBoard, 1 << bit, word, 0);
}

void KTB231::LogWorkingValues() {
    // The cast restores the sign of a 16-bit word: 0xFFF6 is logged as -10.
    const auto word = [this](int pdo, int n) { return static_cast<int16_t>(RxField(pdo, 16 * n, 16)); };
    Log("Target: %d, CurTemp:%d, Y:%d, P:%d, I:%d, D:%d", setPoint_.load(),
        static_cast<int>(RxField(kTemperaturePdo, 0, 16)), word(kControllerPdo, 0), word(kControllerPdo, 1),
        word(kControllerPdo, 2), word(kControllerPdo, 3));
}

void KTB231::Execute() {
    const auto word = static_cast<uint16_t>(RxField(kStatusPdo, 0, 16));
    const uint16_t errors = word & kErrorMask;
    // Only a change of the word is reported, so a lasting error does not raise a device error in
    // each cycle.
    if (errors != lastErrors_) TakeErrorWord(word);
    if (errors == 0) {
        alarmReset_ = false;
        errorCode_ = 0;
    }
    const bool running = RxBit(kStatusPdo, kRunBit);
    const bool alarm = RxBit(kStatusPdo, kAlarmBit);
    // With the auxiliary overtemperature bit set, the reset is requested once the probe is more
    // than kResetMargin below the limit: for a limit of 600 that is from 549 down. The margin
    // keeps the alarm from being reset right at its threshold.
    if (running || !alarm) {
        alarmReset_ = false;
    } else if ((errors & kAuxOvertemperature) != 0 &&
               static_cast<int32_t>(RxField(kTemperaturePdo, 16, 16)) < alarmLimit_ - kResetMargin) {
        alarmReset_ = true;
    }
    // Read once, so that the decisions below and the value sent agree even if another thread
    // changes the set point meanwhile.
    const uint16_t setPoint = setPoint_;
    // An alarm cancels the run request for good; after it has cleared, "Run" must be given again.
    if (setPoint == 0 || alarm) run_ = false;
    // Waiting for the run command: the period starts again, and the values are logged once.
    const bool waiting = setPoint != 0 && !alarm && !run_;
    if (waiting) {
        // The timer is shared by the class, so a waiting board also restarts the period for the
        // others.
        LogTimer().Clear();
        if (!idleLogged_ && Logs(2)) {
            LogWorkingValues();
            idleLogged_ = true;
        }
    } else {
        idleLogged_ = false;
    }
    if (Logs(2) && run_ && LogTimer().Expired(kLogPeriodMs)) LogWorkingValues();
    SetTxField(kCommandPdo, 0, 16, setPoint);
    SetTxBit(kCommandPdo, kPidRunBit, run_);
    SetTxBit(kCommandPdo, kAlarmResetBit, alarmReset_);
}

// ---- Start-up ----

bool KTB231::Write(uint16_t index, uint8_t subindex, uint32_t length, int32_t value) {
    return WriteValue(index, subindex, length, value, nullptr);
}

void KTB231::ConfigurePdos() {
    const uint16_t inputs = ClassInputInhibit(io_.diInhibitTime);
    // The call gets no count; the all-zero record closes the list.
    const AccPdoCommunication communication[] = {
        {2, 1, -1, 255, inputs, 0},
        {2, 2, -1, 255, kDefaultInhibit, 0},
        {2, 3, -1, 255, kDefaultInhibit, 0},
        {2, 4, -1, 255, kDefaultInhibit, 0},
        {0, 0, 0, 0, 0, 0},
    };
    device->ConfigurePDOs(communication, nullptr);
}

void KTB231::WriteUsedSettings() {
    // A setting whose key was never given is skipped, which leaves the board with the value it has
    // from Startup's defaults or the configuration file.
    if (Used(kDRefresh)) Write(kIoObject, 8, 1, io_.dRefresh);
    if (Used(kARefresh)) Write(kIoObject, 9, 1, io_.aRefresh);
    if (Used(kDiFilter)) Write(kIoObject, 10, 1, io_.diFilter);
    if (Used(kAiFilter)) Write(kIoObject, 11, 1, io_.aiFilter);
    if (Used(kAiThreshold)) Write(kIoObject, 16, 2, io_.aiThreshold[0]);
    if (io_.set & KtbIoConfig::kSetErrorMode) Write(kIoObject, 18, 2, io_.doErrorMode);
    if (io_.set & KtbIoConfig::kSetErrorValue) Write(kIoObject, 19, 2, io_.doErrorValue);
    if (Used(kAoType)) Write(kPidObject, 28, 1, aoType_);
    if (Used(kKp)) Write(kPidObject, 1, 2, gains_[0]);
    if (Used(kKi)) Write(kPidObject, 2, 2, gains_[1]);
    if (Used(kKd)) Write(kPidObject, 3, 2, gains_[2]);
    for (int i = 1; i <= kInputs; ++i) {
        if (!latchSet_[i - 1]) continue;
        Write(kIoObject, static_cast<uint8_t>(kLatchModeSub + i), 1, latchMode_[i - 1]);
        Write(kIoObject, static_cast<uint8_t>(kLatchTimeSub + i), 1, latchTime_[i - 1]);
    }
    if (Used(kOutDiagnostic)) Write(kIoObject, 62, 1, outDiagnostic_);
}

int KTB231::Startup() {
    if (device == nullptr) return kKtbStarted;
    if (const int result = StartFamily(); result != kKtbStarted) return result;
    ConfigurePdos();
    // Written first, so that the configuration file and then the keys given by the unit can
    // replace these values.
    Write(kPidObject, 1, 2, 100);  // the PID's start values: Kp, Ki, Kd, valve dead band
    Write(kPidObject, 2, 2, 60);
    Write(kPidObject, 3, 2, 0);
    Write(kPidObject, 19, 2, 0);
    Write(kPidObject, kConfiguringSub, 1, 0);
    if (!configFile_.empty()) {
        if (const int result = LoadConfigFile(configFile_.c_str(), false); result != 0) {
            Log("%s: the configuration file failed (%d)", configFile_.c_str(), result);
            return kKtbUpdateStarted;
        }
    }
    WriteUsedSettings();
    Write(kPidObject, kConfiguringSub, 1, 1);
    uint8_t limit[2] = {};
    // The limit arrives low byte first: 0x58, 0x02 gives 0x0258 = 600. If the read fails,
    // alarmLimit_ keeps its previous value.
    if (device->ReadSDO(kPidObject, kAlarmLimitSub, sizeof limit, limit, true) == sizeof limit)
        alarmLimit_ = static_cast<uint16_t>(limit[0] | limit[1] << 8);
    return kKtbStarted;
}

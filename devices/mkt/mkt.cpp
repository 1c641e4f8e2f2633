/*
 * Runs a servo drive over CANopen, with setpoints and feedback in three PDOs each way and the
 * setup done by object reads and writes. Startup brings the drive to a known configuration. After
 * that, ProcessInputs turns received data and emergencies into axis status, and Execute picks one
 * step of a homing, move, jog or idle sequence per call. The configuration calls mostly store
 * values for Startup or leave a flag that Execute takes up later. phase_ carries the sequence from
 * one cycle to the next, and textMutex_ guards the message texts that QueryText copies.
 */
#include "devices/mkt/mkt.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "devices/base/axis_speed.h"
#include "devices/mkt/mkt_tables.h"
#include "fieldbus/access/acc_dev.h"
#include "fieldbus/access/acc_manager.h"

namespace {

constexpr uint16_t kMarkerObject = 0x30B1;
constexpr uint16_t kNameObject = 0x306E;  // 0x306E to 0x3075, two characters each
constexpr int kNameObjects = 8;
constexpr uint32_t kSaveSignature = 0x65766173;  // "save"
constexpr uint16_t kSafeTorqueOffAlarm = 0xFF09;
// With this emergency code the cause isn't the code itself but a bit in the data bytes; see
// HandleEmergency.
constexpr uint16_t kAlarmWordEmergency = 0x1000;
constexpr int32_t kDefaultTimeoutMs = 90000;
// Added to the power timeout while Execute waits for the drive to report that it is off.
constexpr int64_t kPendingExtraMs = 1500;

constexpr uint32_t Map(uint16_t index, uint8_t subindex, uint8_t bits) {
    // The CANopen mapping format: Map(0x6064, 0, 32) is 0x60640020.
    return uint32_t{index} << 16 | uint32_t{subindex} << 8 | bits;
}

// Rows with 2 are sent by the drive and land in rx_, rows with 1 come from tx_. The objects fill
// each PDO from byte 0 upwards, so their order fixes the byte offsets used with rx_ and tx_:
// SetRamps relies on 0x6083 in bytes 0-3 and 0x6084 in bytes 4-7. The bits of a row may not exceed
// 64. A row of zeros ends the table.
const AccPdoMapping kMapping[] = {
    {2, 1, {Map(0x6064, 0, 32), Map(0x6041, 0, 16), Map(0x6061, 0, 8)}},
    {2, 2, {Map(0x6064, 0, 32), Map(0x606C, 0, 32)}},
    {2, 3, {Map(0x60FD, 0, 32), Map(0x603F, 0, 16)}},
    {1, 1, {Map(0x607A, 0, 32), Map(0x6081, 0, 32)}},
    {1, 2, {Map(0x6083, 0, 32), Map(0x6084, 0, 32)}},
    {1, 3, {Map(0x60FF, 0, 32), Map(0x6040, 0, 16), Map(0x6060, 0, 8)}},
    {0, 0, {}},
};

}  // namespace

// ---- Construction ----

std::unique_ptr<MKT> MKT::Create(const char* name, int unit, const char* spec) {
    return std::make_unique<MKT>(AccManager(), name, unit, spec);
}

MKT::MKT(ACC_MANAGER& manager, const char* driverName, int unit, const char* spec) {
    // The name is cut to kNameLength before the device and the state machine receive it, so they
    // use the same one.
    SetName(std::string(driverName ? driverName : "").substr(0, kNameLength));
    unitId = unit;
    device = manager.CreateDevice(name.c_str(), spec ? spec : "", this);
    AddProcessImage();
    axes[0].custom[kMktTimeout] = kDefaultTimeoutMs;
    SetIOList(mkt::kIOList, mkt::kIOListSize);
    if (device != nullptr) device->SetIOList(mkt::kIOList, mkt::kIOListSize);
    // The names are listed in the order jog, homing, move. RunSequence relies on the same order in
    // the state values, where it takes states from MOVE_INIT on as a move.
    phase_.SetStates(name.c_str(),
                     "IDLE,JOG_INIT,JOG_WAIT_POWER1,JOG_WAIT_POWER2,JOG_WAIT_OPMODE,JOG_WAIT_EXEC,"
                     "JOG_WAIT_RELEASE,JOG_WAIT_END,JOG_END,JOG_HALT_ACK,HOME_INIT,HOME_WAIT_POWER1,"
                     "HOME_WAIT_POWER2,HOME_WAIT_OPMODE,HOME_WAIT_EXEC,HOME_WAIT_END,HOME_END,MOVE_INIT,"
                     "MOVE_WAIT_OPMODE,MOVE_WAIT_POWER1,MOVE_WAIT_POWER2,MOVE_START,MOVE_START_ACK,"
                     "MOVE_CHECK_NOT_TARGET,MOVE_WAIT,MOVE_END,MOVE_HALT_ACK,MOVE_QSTOP_ACK");
    RegisterAlarms();
}

MKT::~MKT() = default;

void MKT::AddProcessImage() {
    if (device == nullptr) return;
    device->nodeFlags = kNodeHeartbeat;
    device->AddRxPDO(&rx_[0], 0x180, 0);
    device->AddRxPDO(&rx_[1], 0x280, kRxDirect);
    device->AddRxPDO(&rx_[2], 0x380, kRxDirect);
    device->AddTxPDO(&tx_[0], 0x200);
    device->AddTxPDO(&tx_[1], 0x300);
    device->AddTxPDO(&tx_[2], 0x400);
}

void MKT::RegisterAlarms() {
    RegisterError(kErrDrive, "$u|<Driver error>", 0);
    for (size_t k = 0; k < mkt::kAlarmCount; ++k) {
        const mkt::Alarm& row = mkt::kAlarms[k];
        // A row with flags 0 is registered with 0x12 instead.
        RegisterError(kErrDrive, static_cast<int32_t>(row.code), row.text,
                      static_cast<int32_t>(row.flags != 0 ? row.flags : 0x12));
    }
}

// ---- Process image ----

void MKT::Put(uint64_t& word, int byte, int bytes, uint64_t value) {
    // Eight bytes need their own case, because shifting a 64-bit value by 64 is undefined. The
    // mask also cuts off excess bits of the value: Put(word, 4, 4, v) replaces bits 32-63 and
    // leaves bits 0-31 alone.
    const uint64_t mask = (bytes >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * bytes)) - 1) << (8 * byte);
    word = (word & ~mask) | ((value << (8 * byte)) & mask);
}

int32_t MKT::CountsPerSecond(int32_t rpm) const {
    // The product is formed in 64 bits so that it can't overflow before the division. With 4096
    // counts per revolution, 3000 rpm give 204800 counts per second; fractions are cut towards
    // zero.
    return static_cast<int32_t>(int64_t{rpm} * countsPerRevolution_ / 60);
}

void MKT::SetRamps(int32_t accelerationRpm, int32_t decelerationRpm) {
    // The casts to uint32_t keep a negative number from being widened with sign bits before Put
    // shifts it.
    Put(tx_[1], 0, 4, static_cast<uint32_t>(CountsPerSecond(accelerationRpm)));
    Put(tx_[1], 4, 4, static_cast<uint32_t>(CountsPerSecond(decelerationRpm)));
}

// After a fault reset by SDO the drive holds a control word of 0: transmitted PDO 3 goes out again.
void MKT::ResendControl() {
    if (device == nullptr) return;
    ACC_PDO& entry = device->tx[2];
    // The stored value becomes the complement of what the masks make of tx_[2]. It therefore
    // differs from the current output in every bit, and the unchanged control word counts as new.
    entry.value.store(~((tx_[2] & entry.andMask) | entry.orMask), std::memory_order_relaxed);
}

// ---- Mapping slots ----

void MKT::MapDigitalInput(int, int index, std::atomic<uint8_t>* variable) {
    if (index < 1 || index > 16) return;
    // Points 1-16 are the upper half of object 0x60FD, hence the offset of 2 bytes; the lower half
    // holds the limit and home switches that ProcessInputs reads. Point 9 is bit 0 of byte 3. The
    // module number is ignored, and a point outside 1-16 is dropped without a log line.
    AddInputBit(variable, reinterpret_cast<const uint8_t*>(&rx_[2]) + 2 + (index - 1) / 8, (index - 1) % 8);
}

void MKT::MapDigitalOutput(int, int index, std::atomic<uint8_t>* variable) {
    if (index < 1 || index > 16) return;
    // The outputs are collected in digitalOutputs_, not in a PDO word, since none of the
    // transmitted PDOs maps them.
    AddOutputBit(reinterpret_cast<uint8_t*>(&digitalOutputs_) + (index - 1) / 8, variable, (index - 1) % 8);
}

// ---- Configuration and texts ----

int MKT::SetConfig(const char* key, int32_t value1, int32_t value2) {
    if (SameKey(key, "AdjustJogSpeed")) {
        // The step arrives in the second value and is stored before the flag, because ApplyJogStep
        // reads it as soon as it finds the flag set.
        jogStep_ = value2;
        jogStepPending_ = true;
    } else if (SameKey(key, "EncoderScaling")) {
        shaftRevolutions_ = value1;
        countsPerRevolution_ = value2;
    } else if (SameKey(key, "PowerTimeout")) {
        powerTimeoutMs_ = value1;
    } else if (SameKey(key, "HomePosition")) {
        homePosition_ = value1;
        // Position and request are set before Home is called, so the homing it asks for finds
        // them. This key therefore starts a homing and doesn't just store a setting.
        homePositionRequest_ = true;
        Home(0, kKeep, kKeep);
    } else if (SameKey(key, "PositionWindow")) {
        positionWindow_ = value1;
        positionWindowTime_ = value2;
    } else if (SameKey(key, "SW Inhibit Time")) {
        // Startup passes this on through ConfigureProcessData, so a change made later waits for
        // the next Startup.
        statusInhibitMs_ = value1;
    } else if (SameKey(key, "CAN Address")) {
        // A value other than 0 turns the next Startup into an address change that skips the rest
        // of the setup.
        newNode_ = static_cast<uint32_t>(value1);
    } else if (SameKey(key, "ImmediateSetpoint")) {
        immediateSetpoint_ = value1 != 0;
    } else if (SameKey(key, "HomingMethod")) {
        homingMethod_ = static_cast<uint8_t>(value1);
    }
    // Unknown keys are accepted as well, so the result doesn't tell whether a key was used.
    return 1;
}

int MKT::SetConfigText(const char* key, const char* text) {
    // A null text gives an empty name, and Startup then sends no file.
    if (SameKey(key, "ConfigFile")) configFile_ = std::string(text ? text : "").substr(0, 259);
    return 1;
}

int MKT::SetConfig64(const char* key, int64_t value) {
    if (SameKey(key, "MillimetersPerRound")) millimetersPerRound_ = value;
    return 1;
}

bool MKT::QueryText(const char* key, std::string& text, int) {
    const bool error = SameKey(key, "ErrorMessage");
    if (!error && !SameKey(key, "WarningMessage")) return false;
    std::lock_guard lock(textMutex_);
    // The code decides whether a message exists, not the text. With a code of 0 the caller gets an
    // empty text and false.
    const bool stored = (error ? errorCode_ : warningCode_) != 0;
    text = stored ? (error ? errorText_ : warningText_) : "";
    return stored;
}

bool MKT::ResetFault(int) {
    if (device != nullptr) {
        // Bit 7 of the control word resets a fault on its rising edge, so the second write takes
        // it back to 0 and leaves the next reset an edge to make. Both writes bypass the PDO;
        // controlWritten_ makes Execute send the PDO's control word again.
        device->WriteValue(0x6040, 0, 2, 0x0080, nullptr);
        device->WriteValue(0x6040, 0, 2, 0x0000, nullptr);
        controlWritten_ = true;
    }
    axes[0].warningCode = 0;
    return true;
}

// ---- Start-up ----

int32_t MKT::ReadInt(uint16_t index, uint8_t subindex, uint32_t length) {
    uint8_t bytes[4] = {};
    // A failed read looks the same as a value of 0, and callers have to allow for that. The length
    // may be at most 4, the size of the buffer, and the device must exist.
    if (device->ReadObject(index, subindex, length, bytes, nullptr) == 0) return 0;
    const uint32_t value = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | uint32_t{bytes[3]} << 24;
    // Short values are sign-extended: 0xFF09 comes back as -247. Callers that compare codes or
    // markers therefore cast to uint16_t first.
    if (length == 2) return static_cast<int16_t>(value);
    if (length == 1) return static_cast<int8_t>(value);
    return static_cast<int32_t>(value);
}

void MKT::SaveToEEPROM() {
    if (Level(1)) Log("Saving parms to EEPROM");
    // The marker is cleared before the save, so that kNodeChangedMarker isn't stored and the next
    // Startup doesn't save again. A homed marker in the same object is cleared too.
    device->WriteValue(kMarkerObject, 0, 2, 0, nullptr);
    device->WriteValue(0x3045, 0, 1, 2, nullptr);
    device->WriteValue(0x1010, 1, 4, static_cast<int32_t>(kSaveSignature), nullptr);
    // Blocks the caller for the whole of kSaveWait, so that nothing more is sent from here while
    // the drive stores its parameters.
    device->manager().clock().sleepFor(kSaveWait);
}

int MKT::Startup() {
    if (device == nullptr) return 0;
    if (const uint32_t node = newNode_; node != 0) {
        // The address change takes two starts. This one leaves the marker and the new number in
        // the drive and stops; a later one, with newNode_ at 0, finds the marker and saves the
        // parameters.
        device->WriteValue(kMarkerObject, 0, 2, kNodeChangedMarker, nullptr);
        device->WriteValue(0x3002, 0, 4, static_cast<int32_t>(node), nullptr);
        return 0;
    }
    if (static_cast<uint16_t>(ReadInt(kMarkerObject, 0, 2)) == kNodeChangedMarker) SaveToEEPROM();
    ReadIdentity();
    CheckTermination();
    // Startup may run again, and the check keeps the dictionary from being added twice.
    if (dictionaries[0].table == nullptr) AddDictionary(mkt::kDictionary, "ccr");
    ConfigureProcessData();
    SendStartupDictionary();
    if (static_cast<uint16_t>(ReadInt(kMarkerObject, 0, 2)) == kHomedMarker) axes[0].status[kStRefDone] = 1;
    maxSpeedRead_ = ReadInt(0x301F, 0, 2);
    ResetFault(0);
    if (!configFile_.empty()) {
        // A failed file ends the start here with its result, before the homing method and the
        // switch masks are set.
        if (const int result = SendConfigFile(); result != 0) return result;
    }
    ReadPositionLimits();
    // Comes after the configuration file, so that a forced method replaces whatever the file
    // wrote. 0 leaves the drive's own method in place.
    if (const uint8_t method = homingMethod_; method != 0) {
        if (Level(3)) Log("Forcing homing method to=%d", method);
        device->WriteValue(0x6098, 0, 1, method, nullptr);
    }
    // Bits 0, 1 and 2 of object 0x60FD are the negative limit, positive limit and home switches.
    negativeMask_ = 1;
    positiveMask_ = 2;
    homeMask_ = 4;
    powerOffTimer_.Clear();
    return 0;
}

void MKT::ReadIdentity() {
    const auto hardware = static_cast<uint32_t>(ReadInt(0x1009, 0, 4));
    const auto software = static_cast<uint32_t>(ReadInt(0x100A, 0, 4));
    char text[48];
    std::snprintf(text, sizeof text, "Axor-MKT Hw:%04X Sw:%04X", hardware, software & 0xFFFF);
    SetVersion(text);
}

void MKT::CheckTermination() {
    const bool enabled = ReadInt(0x306D, 0, 4) != 0;
    Log("CAN BUS Termination %s", enabled ? "enabled" : "disabled");
    // The save follows just when termination was found on, so the EEPROM isn't written at each
    // start. A failed read counts as off.
    if (!enabled) return;
    if (Level(1)) Log("Disabling termination");
    device->WriteValue(0x306D, 0, 4, 0, nullptr);
    SaveToEEPROM();
}

void MKT::ConfigureProcessData() {
    const int32_t refresh = axes[0].positionRefreshMs;
    const AccPdoCommunication communication[] = {
        {2, 1, 0x180, 255, statusInhibitMs_ * 10, 0},
        {2, 2, 0x280, 255, refresh * 10, 0},
        {2, 3, 0x380, 255, 0, 0},
        {2, 4, 0, 0, 0, 0},  // disabled
        {1, 1, 0x200, 255, -1, -1},
        {1, 2, 0x300, 255, -1, -1},
        {1, 3, 0x400, 255, -1, -1},
        {1, 4, 0, 0, 0, 0},  // disabled
        {0, 0, 0, 0, 0, 0},
    };
    // Remembering the period keeps ApplyRefreshPeriod from writing it once more in the first
    // cycle.
    refreshApplied_ = refresh;
    device->ConfigurePDOs(communication, kMapping);
}

void MKT::SendStartupDictionary() {
    const int32_t counts = countsPerRevolution_;
    const AccDictionaryEntry dictionary[] = {
        {0x6085, 0, 4, nullptr, static_cast<int32_t>(int64_t{counts} * 5000 / 60), nullptr},
        {0x6083, 0, 4, nullptr, 1, nullptr},
        {0x6084, 0, 4, nullptr, 1, nullptr},
        {0x6092, 1, 4, nullptr, counts, nullptr},
        {0x6092, 2, 4, nullptr, shaftRevolutions_, nullptr},
        {0x6067, 0, 4, nullptr, positionWindow_, nullptr},
        {0x6068, 0, 2, nullptr, positionWindowTime_, nullptr},
        {0x3FFF, 1, 4, nullptr, 1, nullptr},
        {0x6007, 0, 2, nullptr, 3, nullptr},
        {0x605E, 0, 2, nullptr, 2, nullptr},
        {0, 0, 0, nullptr, 0, nullptr},
    };
    device->SendDictionary(dictionary);
}

// The text after the first '/', at most 15 characters, cut at the first '.'.
std::string MKT::FileDictionaryName() const {
    const size_t slash = configFile_.find('/');
    std::string fileName = slash == std::string::npos ? configFile_ : configFile_.substr(slash + 1);
    // "motors/axis7.ccr" gives "axis7". The limit of 15 must match what DriveDictionaryName can
    // return, or a long name would differ at every start and the file would be sent each time.
    fileName = fileName.substr(0, 15);
    return fileName.substr(0, fileName.find('.'));
}

std::string MKT::DriveDictionaryName() {
    char text[2 * kNameObjects + 1] = {};
    for (int k = 0; k < kNameObjects; ++k)
        device->ReadObject(static_cast<uint16_t>(kNameObject + k), 0, 2, text + 2 * k, "2");
    // Eight objects of two characters make 16 bytes; the last is given up for the closing zero. An
    // object that couldn't be read leaves zeros, which end the name early.
    text[15] = '\0';
    return text;
}

void MKT::WriteDictionaryName(const std::string& fileName) {
    char text[2 * kNameObjects] = {};
    // The rest of the buffer stays zero, and all eight objects are written, so a short name leaves
    // no tail of a longer one in the drive.
    std::memcpy(text, fileName.data(), std::min(fileName.size(), sizeof text - 1));
    for (int k = 0; k < kNameObjects; ++k)
        device->WriteObject(static_cast<uint16_t>(kNameObject + k), 0, 2, text + 2 * k, "2");
}

int MKT::SendConfigFile() {
    const std::string fileName = FileDictionaryName();
    const std::string driveName = DriveDictionaryName();
    dictionaryName_ = fileName;
    // The name alone is compared: a file changed under the same name isn't sent again.
    if (fileName == driveName) return 0;
    Log("MKT send dict (%s!=%s)", fileName.c_str(), driveName.c_str());
    Log("MKT send motor dict (%s)", configFile_.c_str());
    if (const int result = LoadConfigFile(configFile_.c_str(), false, nullptr); result != 0) return result;
    // The name is written after the file has loaded. If loading fails, the drive keeps its old
    // name and the next start tries again.
    WriteDictionaryName(fileName);
    SaveToEEPROM();
    return 0;
}

void MKT::ReadPositionLimits() {
    const int32_t maxError = ReadInt(0x302A, 0, 4);
    if (Level(3)) Log("Max error=%d", maxError);
    positionWindowRead_ = static_cast<uint32_t>(ReadInt(0x6067, 0, 4));
    if (Level(3)) Log("Position window=%d", static_cast<int32_t>(positionWindowRead_));
}

// ---- Cycle ----

void MKT::ProcessInputs() {
    if (device == nullptr) return;
    HandleEmergency();
    ZRFaxis& a = axes[0];
    a.status[kStFault] = StatusBit(3);
    a.status[kStReady] = StatusBit(4) && !StatusBit(3);
    // Until a first PDO has arrived, the switches, position and velocity keep their previous
    // values instead of taking the zeros of an empty image.
    if (device->rxReceived == 0) return;
    const uint32_t inputs = InputWord();
    a.switches[kSwHome] = (inputs & homeMask_) != 0;
    a.switches[kSwNegLimit] = (inputs & negativeMask_) != 0;
    a.switches[kSwPosLimit] = (inputs & positiveMask_) != 0;
    bit12_ = StatusBit(12);
    a.actualPosition = Pdo2Position();
    a.reserved = Pdo2Velocity();
}

void MKT::HandleEmergency() {
    const uint16_t code = device->emcyCode;
    // Acts on a change of code, so an emergency that stays is reported once. The change to 0
    // resets a fault still shown and clears the stored codes and texts.
    if (code == lastEmergency_) return;
    lastEmergency_ = code;
    if (code == 0) {
        if (StatusBit(3)) ResetFault(0);
        std::lock_guard lock(textMutex_);
        errorCode_ = 0;
        warningCode_ = 0;
        errorText_.clear();
        warningText_.clear();
        return;
    }
    SetAxisRequest(0);
    axes[0].status[kStFault] = 1;
    if (code != kAlarmWordEmergency) {
        ReportDriveError("Emergency", code);
        return;
    }
    // The alarm word: high half in manufacturer bytes 4-5, low half in bytes 6-7, low byte first.
    const uint32_t word = uint32_t{device->emcyData[1]} << 16 | uint32_t{device->emcyData[2]} << 24 |
                          uint32_t{device->emcyData[3]} | uint32_t{device->emcyData[4]} << 8;
    // Only the lowest set bit is reported, numbered from 1. If emcyData[3] is 0x04 and the other
    // bytes are 0, the word is 4, bit 2 is set and the alarm is number 3. A word of 0 reports
    // nothing.
    for (int bit = 0; bit < 32; ++bit) {
        if ((word >> bit) & 1) {
            ReportDriveError("Fault", static_cast<uint32_t>(bit + 1));
            return;
        }
    }
}

void MKT::ReportDriveError(const char* context, uint32_t code) {
    // Code 0 means that the caller has none, so the drive's error code object is read.
    if (code == 0) {
        code = static_cast<uint16_t>(ReadInt(0x603F, 0, 2));
        axes[0].warningCode = static_cast<int32_t>(code);
    } else {
        axes[0].warningCode = static_cast<int32_t>(code);
    }
    const mkt::Alarm* row = mkt::FindAlarm(code);
    const bool warning = row != nullptr && row->warning;
    {
        std::lock_guard lock(textMutex_);
        // The 3 skips the length of the "$u|" prefix, so that a query gets plain text.
        if (row != nullptr) (warning ? warningText_ : errorText_) = row->text + 3;
    }
    Log("%s error 0x%04X!", context, code);
    // A row marked as a warning stays one only while bit 3 of the control word, enable operation,
    // is off. With operation enabled it raises an axis error like the others. A code missing from
    // the table counts as an error.
    if (!warning || (ControlWord() & 0x0008)) {
        errorCode_ = code;
        if (code == kSafeTorqueOffAlarm)
            SetError(kErrSafeTorqueOff, 0, 0, 0);
        else
            SetError(kErrDrive, static_cast<int32_t>(code), 0, 0);
    } else {
        warningCode_ = code;
    }
}

void MKT::Execute() {
    // The exchange clears the flag before the resend, so a fault reset arriving in between sets it
    // again for the next cycle.
    if (controlWritten_.exchange(false)) ResendControl();
    ApplyJogStep();
    if (logFlags > 3) LogChanges();
    ApplyRefreshPeriod();
    if (powerOffPending_) {
        // Bits 1 and 2 are switched on and operation enabled. No sequence runs until both are gone
        // or the wait runs out, so a new command can't power the drive up halfway through
        // switching off. The cycle that ends the wait also returns; sequences resume in the next
        // one.
        if ((StatusWord() & 0x6) == 0) {
            powerOffPending_ = false;
        } else if (powerOffPendingTimer_.Expired(powerTimeoutMs_ + kPendingExtraMs)) {
            if (Level(1)) Log("---------------------> disable power timeout");
            powerOffPending_ = false;
        }
        return;
    }
    // Cleared while nothing is pending, so that the next wait is timed from its own start.
    powerOffPendingTimer_.Clear();
    RunSequence();
}

void MKT::LogChanges() {
    const int display = ModeDisplay();
    // Bit names depend on the operating mode; a mode outside 0-7, negative ones included, uses row
    // 0.
    const int row = display >= 0 && display <= 7 ? display : 0;
    if (StatusWord() != logStatus_) {
        logStatus_ = StatusWord();
        std::string bits;
        for (int bit = 0; bit < 16; ++bit)
            if ((logStatus_ >> bit) & 1) bits += mkt::StatusBitName(row, bit);
        Log("STATUS: %s", bits.c_str());
    }
    if (display != logMode_) {
        logMode_ = display;
        Log("OPMODE: %s", mkt::ModeName(display));
    }
    if (ControlWord() != logControl_) {
        logControl_ = ControlWord();
        std::string bits;
        for (int bit = 0; bit < 16; ++bit)
            if ((logControl_ >> bit) & 1) bits += mkt::ControlBitName(row, bit);
        Log("CONTROL: %s", bits.c_str());
    }
    if (logFlags > 4 && currentLimit_ != logCurrent_) {
        logCurrent_ = currentLimit_;
        Log("I_MAX %d", logCurrent_);
    }
    if (logFlags > 4 && RequestedMode() != logRequested_) {
        logRequested_ = RequestedMode();
        Log("REQ_OPMODE: %s", mkt::ModeName(logRequested_));
    }
}

void MKT::ApplyRefreshPeriod() {
    const int32_t refresh = axes[0].positionRefreshMs;
    // While the drive is disconnected, refreshApplied_ keeps the old value, so the change is
    // written in the first cycle after the connection returns.
    if (refresh == refreshApplied_ || device == nullptr || !device->connected) return;
    refreshApplied_ = refresh;
    device->WriteValue(0x1801, 5, 2, refresh * 10, nullptr);
    if (logFlags > 1) Log("encoder refresh changed to %d ms", refresh);
}

// "AdjustJogSpeed": the target velocity one step of 5/512 of the maximum speed faster or slower, within
// the minimum and maximum speeds.
void MKT::ApplyJogStep() {
    if (!jogStepPending_.exchange(false)) return;
    jogAdjustTimer_.Clear();
    const int32_t v = TargetVelocity();
    const int32_t maxCounts = CountsPerSecond(axes[0].custom[kMktMaxSpeed]);
    const int32_t minCounts = CountsPerSecond(axes[0].custom[kMktMinSpeed]);
    // The step changes the magnitude and the sign is put back afterwards, so stepping down stops
    // at the minimum and can't reverse the axis. With a maximum of 204800 counts per second one
    // step is 2000: -50000 becomes -52000. A maximum of 0 makes the step 0 and lifts the upper
    // limit.
    int32_t magnitude = std::max(minCounts, std::abs(v) + jogStep_ * (maxCounts * 5 / 512));
    if (maxCounts > 0) magnitude = std::min(maxCounts, magnitude);
    SetTargetVelocity(v < 0 ? -magnitude : magnitude);
}

bool MKT::Halt() const {
    return axes[0].commands[kCmdHalt] != 0 || axes[0].haltRequest != 0;
}

int32_t MKT::ClampSpeed(int32_t speed) const {
    return dev::ClampSpeed(speed, axes[0].custom[kMktMinSpeed], axes[0].custom[kMktMaxSpeed]);
}

int32_t MKT::Signed(int32_t magnitude) const {
    return dev::SignedByDirection(magnitude, axes[0].jogDirection.load());
}

void MKT::RunSequence() {
    // The choices below use this one copy, the state at the start of the cycle.
    const int state = phase_;
    if (state == IDLE) jogRunning_ = false;
    // A jog still stopping ends first: a homing or move asked meanwhile starts after it, not in its
    // place (the jog's stop would end it before it began).
    if (Flag(0, kFlagHome) && !jogRunning_) {
        HomeSequence();
    } else if (Flag(0, kFlagMove) && !jogRunning_) {
        MoveSequence(false);
    } else if (Flag(0, kFlagJog) || state != IDLE) {
        // Once started, a sequence keeps its kind.
        if (state == IDLE) jogRunning_ = true;
        // From IDLE, a jog becomes a positioning move when the axis is referenced and its two
        // limits differ. Later cycles go by the state, so a change of limits or reference during
        // the jog doesn't switch sequences.
        const bool toPosition = state == IDLE
                                    ? axes[0].lowerLimit != axes[0].upperLimit && axes[0].status[kStRefDone]
                                    : state >= MOVE_INIT;
        if (toPosition)
            MoveSequence(true);
        else
            JogSequence();
    } else {
        IdleStep();
    }
}

void MKT::IdleStep() {
    ZRFaxis& a = axes[0];
    a.haltRequest = 0;
    if (a.commands[kCmdPower]) {
        if (a.status[kStFault])
            SetControl(0);
        else if (a.commands[kCmdHalt])
            SetControl(0x0006);
        else
            OrControl(0x000F);
        return;
    }
    if (powerOffTimer_.Expired(powerTimeoutMs_)) {
        // Logged just when bits other than 1 and 2 are still set: 0x000F leaves 0x0009 and is
        // logged, but a word already at 0 isn't.
        if ((ControlWord() & ~0x0006) != 0 && Level(1)) Log("disable power");
        SetControl(0);
        // Makes Execute hold back the sequences until the drive confirms that it is off.
        powerOffPending_ = true;
    }
}

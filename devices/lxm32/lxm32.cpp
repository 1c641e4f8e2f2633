/*
 * Runs one LXM32 servo axis over CANopen. Startup sets up the PDOs, sends the parameter files when
 * the drive holds another set, and reads back the settings the cycle relies on; it can end in a
 * restart of the drive. In the cycle, ProcessInputs turns the received image rx_ into axis flags
 * and positions, and Execute gives the phase to a homing, move, torque or jog sequence, which
 * steers the drive through tx_. Configuration keys arrive separately and leave their values in
 * members for the cycle or the next start-up. The PDO mappings, monitor lists and byte offsets of
 * the accessors must agree.
 */
#include "devices/lxm32/lxm32.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "devices/base/axis_speed.h"
#include "devices/base/zrf_auto.h"
#include "fieldbus/access/acc_dev.h"
#include "fieldbus/access/acc_manager.h"
#include "frameworklib/app/zrf_app.h"

namespace {

using namespace std::chrono_literals;

// Written to 0x3001:0B ahead of the motor data commands and again ahead of the warm start.
constexpr uint32_t kAccessCode = 0x4D51C2A7;
constexpr int32_t kWarmStart = 0xA55A;
// Compared with 0x301C:09 after the parameters are saved; a match makes SendDictionaries restart
// the drive.
constexpr uint16_t kRestartRequiredCode = 0x110E;
// The one drive error code that ReportDriveError raises as kErrSafeTorqueOff instead of kErrDrive.
constexpr uint16_t kSafeTorqueOffCode = 0x1300;

// The start-up dictionary: written as immediate values at every start-up.
const AccDictionaryEntry kStartupDictionary[] = {
    {0x3006, 0x3D, 2, nullptr, 1, nullptr}, {0x3006, 0x03, 2, nullptr, 0, nullptr},
    {0x3041, 0x0B, 2, nullptr, 3, nullptr}, {0x3041, 0x0C, 2, nullptr, 1, nullptr},
    {0x3041, 0x0D, 2, nullptr, 1, nullptr}, {0x3041, 0x0E, 2, nullptr, 7, nullptr},
    {0x300B, 0x02, 2, nullptr, 1, nullptr}, {0x300B, 0x03, 2, nullptr, 1, nullptr},
    {0x300B, 0x0C, 2, nullptr, 2, nullptr}, {0x300B, 0x0D, 2, nullptr, 2, nullptr},
    {0x300B, 0x04, 2, nullptr, 0, nullptr}, {0x300B, 0x05, 2, nullptr, 1, nullptr},
    {0x300B, 0x0E, 2, nullptr, 2, nullptr}, {0x300B, 0x0F, 2, nullptr, 2, nullptr},
    {0x300B, 0x12, 4, nullptr, 0, nullptr}, {0x300B, 0x13, 4, nullptr, 0, nullptr},
    {0x300B, 0x14, 4, nullptr, 0, nullptr}, {0x300B, 0x15, 4, nullptr, 0, nullptr},
    {0, 0, 0, nullptr, 0, nullptr},
};

// Packs a CANopen mapping entry: index in the upper 16 bits, then subindex, then length in bits.
// Map(0x6064, 0, 32) gives 0x60640020.
constexpr uint32_t Map(uint16_t index, uint8_t subindex, uint8_t bits) {
    return uint32_t{index} << 16 | uint32_t{subindex} << 8 | bits;
}

// The first number is the direction, 2 for PDOs that land in rx_ and 1 for those sent from tx_;
// the second is the PDO number, one above the array index. Entries fill the 8 bytes from byte 0
// up, so their order fixes the offsets used by the accessors: in {1, 4} the control word is at
// bytes 0-1, 0x6071 at 2-3 and the target velocity at 4-7. A changed entry needs the same change
// in the accessors, mapping slots and monitor lists.
const AccPdoMapping kBaseMapping[] = {
    {2, 1, {Map(0x6041, 0, 16), Map(0x300B, 1, 16), Map(0x6064, 0, 32)}},
    {2, 2, {Map(0x6061, 0, 8)}},
    {2, 3, {Map(0x6064, 0, 32), Map(0x606C, 0, 32)}},
    {2, 4, {Map(0x3008, 0x0F, 16)}},
    {1, 1, {Map(0x300B, 0x0C, 16), Map(0x300B, 0x0D, 16), Map(0x3008, 0x11, 16)}},
    {1, 2, {Map(0x607A, 0, 32), Map(0x6081, 0, 32)}},
    {1, 3, {Map(0x6083, 0, 32), Map(0x6084, 0, 32)}},
    {1, 4, {Map(0x6040, 0, 16), Map(0x6071, 0, 16), Map(0x60FF, 0, 32)}},
    {0, 0, {}},
};
// Replaces the acceleration and deceleration in transmitted PDO 3 by two position registers, which
// is why the two cannot be sent by PDO together.
const AccPdoMapping kAnticipationMapping[] = {
    {1, 3, {Map(0x300B, 0x08, 32), Map(0x300B, 0x0A, 32)}},
    {0, 0, {}},
};
// Adds the module's words to the two I/O PDOs: digital outputs at bytes 6-7 of transmitted PDO 1,
// digital inputs at bytes 2-3 and two analog inputs at bytes 4-7 of received PDO 4.
const AccPdoMapping kIomMapping[] = {
    {1, 1, {Map(0x300B, 0x0C, 16), Map(0x300B, 0x0D, 16), Map(0x3008, 0x11, 16), Map(0x304F, 0x37, 16)}},
    {2, 4, {Map(0x3008, 0x0F, 16), Map(0x304F, 0x35, 16), Map(0x304F, 0x01, 16), Map(0x304F, 0x05, 16)}},
    {0, 0, {}},
};
// As kIomMapping, but bytes 0-3 of transmitted PDO 1 carry two analog outputs in place of
// 0x300B:0C and 0x300B:0D.
const AccPdoMapping kIomAnalogMapping[] = {
    {1, 1, {Map(0x304F, 0x24, 16), Map(0x304F, 0x2E, 16), Map(0x3008, 0x11, 16), Map(0x304F, 0x37, 16)}},
    {2, 4, {Map(0x3008, 0x0F, 16), Map(0x304F, 0x35, 16), Map(0x304F, 0x01, 16), Map(0x304F, 0x05, 16)}},
    {0, 0, {}},
};

// Monitor lists. Modules: 101 + n for received PDO n + 1, 111 + n for transmitted PDO n + 1.
const IOPoint kStatusList[] = {
    {100, "Status"},       {101, nullptr}, {1, "Ready"},     {1, "On"},       {1, "Enable"},
    {1, "Fault"},          {1, "Vset"},    {1, "QuickStop"}, {1, "Disabled"}, {1, "Warning"},
    {1, "Halt"},           {1, "Remote"},  {1, "Target"},    {1, "Bit11"},    {1, "Steady/NewTarget"},
    {1, "Error"},          {1, "End"},     {1, "Ref.Done"},  {16, "PosReg"},  {-32, "Encoder latch"},
    {102, nullptr},        {8, "OpMode"},  {56, nullptr},    {103, nullptr},  {-32, "Encoder"},
    {-32, "Actual speed"}, {0, nullptr},
};
// The widths in a module have to follow the PDO's bit layout, with nameless entries for the gaps.
// Here module 114 has ten named bits, a gap of 6, then 16 and 32 bits: 64 together.
const IOPoint kCommandList[] = {
    {100, "Parms and cmds"},
    {114, nullptr},
    {1, "On"},
    {1, "Power"},
    {1, "QuickStop"},
    {1, "Enable"},
    {1, "New target"},
    {1, "Immediate"},
    {1, "Relative pos."},
    {1, "Fault reset"},
    {1, "Halt"},
    {1, "Chg on Setp"},
    {6, nullptr},
    {-16, "Torque"},
    {-32, "Jog speed"},
    {112, nullptr},
    {-32, "Move position"},
    {32, "Move speed"},
    {0, nullptr},
};
// Shares module 113 with kRegisterList; the constructor's options let AddMonitorLists take one of
// the two, matching what transmitted PDO 3 carries.
const IOPoint kAccelerationList[] = {
    {113, nullptr}, {-32, "Acceleration"}, {-32, "Deceleration"}, {0, nullptr}};
const IOPoint kRegisterList[] = {{113, nullptr}, {-32, "PosReg 1"}, {-32, "PosReg 2"}, {0, nullptr}};
// The nameless 32 bits in module 111 step over bytes 0-3, so "D.OUT:1" falls on byte 4 bit 0,
// where MapDigitalOutput puts output 1.
const IOPoint kBaseIOList[] = {
    {100, "I/O"},   {104, nullptr}, {1, "D.IN:1"},  {1, "D.IN:2"},  {1, "D.IN:3"}, {1, "D.IN:4"},
    {111, nullptr}, {32, nullptr},  {1, "D.OUT:1"}, {1, "D.OUT:2"}, {0, nullptr},
};
// Five input bits and a gap of 11 fill the first word, so "D.IN:10" begins at byte 2, as in
// MapDigitalInput; the analog inputs follow at bytes 4 and 6.
const IOPoint kIomIOList[] = {
    {100, "I/O"},   {104, nullptr},   {1, "D.IN:1"},    {1, "D.IN:2"},  {1, "D.IN:3"},     {1, "D.IN:4"},
    {1, "D.IN:5"},  {11, nullptr},    {1, "D.IN:10"},   {1, "D.IN:11"}, {1, "D.IN:12"},    {1, "D.IN:13"},
    {12, nullptr},  {-16, "A.IN:11"}, {-16, "A.IN:12"}, {111, nullptr}, {-16, "A.OUT:11"}, {-16, "A.OUT:12"},
    {1, "D.OUT:1"}, {1, "D.OUT:2"},   {1, "D.OUT:3"},   {13, nullptr},  {1, "D.OUT:10"},   {1, "D.OUT:11"},
    {14, nullptr},  {0, nullptr},
};

// Two bytes give 0xFFFF. Eight bytes are handled apart because shifting a 64-bit value by 64 is
// undefined.
uint64_t FieldMask(int bytes) {
    return bytes >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * bytes)) - 1;
}

// Byte 0 is the lowest byte of the word: byte 4 with 2 bytes returns bits 32-47.
uint64_t GetField(uint64_t word, int byte, int bytes) {
    return (word >> (8 * byte)) & FieldMask(bytes);
}

// Replaces the chosen bytes and leaves the rest of the PDO as it was; the mask also cuts off value
// bits that would spill into the neighbouring field.
void PutField(uint64_t& word, int byte, int bytes, uint64_t value) {
    const uint64_t mask = FieldMask(bytes) << (8 * byte);
    word = (word & ~mask) | ((value << (8 * byte)) & mask);
}

}  // namespace

// ---- Construction ----

std::unique_ptr<LXM32> LXM32::CreateLXM32i(const char* name, int unit, const char* spec,
                                           const char* options) {
    return std::make_unique<LXM32>(AccManager(), name, unit, spec, lxm32::kLXM32i, options);
}
std::unique_ptr<LXM32> LXM32::CreateLXM32M(const char* name, int unit, const char* spec,
                                           const char* options) {
    return std::make_unique<LXM32>(AccManager(), name, unit, spec, lxm32::kLXM32M, options);
}
std::unique_ptr<LXM32> LXM32::CreateLXM32A(const char* name, int unit, const char* spec,
                                           const char* options) {
    return std::make_unique<LXM32>(AccManager(), name, unit, spec, lxm32::kLXM32A, options);
}

// The name must be set before CreateDevice, which is given it, and kind and options before
// AddMonitorLists, which picks its lists by them. Options are found by plain substring search, so
// their order and separators do not matter.
LXM32::LXM32(ACC_MANAGER& manager, const char* name, int unit, const char* spec, lxm32::ModelKind kind,
             const char* options)
    : kind_(kind) {
    SetName(name ? name : "");
    unitId = unit;
    const std::string optionText = options ? options : "";
    // Anticipation puts the position registers into transmitted PDO 3, so accelerations then go
    // out as object writes (see UpdateAcceleration).
    if (optionText.find("EnableAnticipation") != std::string::npos) {
        anticipation_ = true;
        accelerationByPdo_ = false;
    }
    iomAnalogOut_ = optionText.find("EnableIOManalogOUT") != std::string::npos;
    device = manager.CreateDevice(this->name.c_str(), spec ? spec : "", this);
    AddProcessImage();
    // Default axis timeout in milliseconds, which AxisTimeoutMs hands to the sequences; being a
    // custom value of the axis, it can be replaced after construction.
    axis().custom[kLxmTimeout] = 90000;
    AddMonitorLists();
    phase_.SetStates(this->name.c_str(), kStateList);
    RegisterDriveErrors();
}

LXM32::~LXM32() = default;

// Registers the image words in PDO order, so that rx_[n] and tx_[n] stand for PDO n + 1. The
// device is given the addresses of these members, so the object has to stay where it is while the
// device uses them.
void LXM32::AddProcessImage() {
    if (device == nullptr) return;
    device->nodeFlags = kNodeGuarding;
    device->AddRxPDO(&rx_[0], 0, 0);
    device->AddRxPDO(&rx_[1], 0, 0);
    device->AddRxPDO(&rx_[2], 0, kRxDirect);
    device->AddRxPDO(&rx_[3], 0, kRxDirect);
    for (uint64_t& image : tx_) device->AddTxPDO(&image, 0);
}

// Each list is appended on its own for the driver, while the device gets them joined into one. The
// loop leaves out the end mark of each list, and a single one closes the joined list; an end mark
// in the middle would cut it short.
void LXM32::AddMonitorLists() {
    std::vector<const IOPoint*> lists = {kStatusList, kCommandList};
    if (accelerationByPdo_) lists.push_back(kAccelerationList);
    if (anticipation_) lists.push_back(kRegisterList);
    lists.push_back(kind_ == lxm32::kLXM32M ? kIomIOList : kBaseIOList);
    std::vector<IOPoint> all;
    for (const IOPoint* list : lists) {
        AppendIOList(list);
        for (const IOPoint* p = list; p->code != 0; ++p) all.push_back(*p);
    }
    all.push_back({0, nullptr});
    if (device != nullptr) device->SetIOList(all.data(), all.size() * sizeof(IOPoint));
}

void LXM32::RegisterDriveErrors() {
    RegisterError(kErrDrive, "$u|<Driver error>", 0);
    for (const lxm32::DriveError& row : lxm32::DriveErrors()) {
        // A row without flags of its own gets 0x12, and 0x10000 is added in both cases: flags 0
        // become 0x10012.
        const int32_t flags = static_cast<int32_t>((row.flags != 0 ? row.flags : 0x12) | 0x10000);
        RegisterError(kErrDrive, static_cast<int32_t>(row.code), row.text, flags);
    }
}

// ---- Process image ----

uint16_t LXM32::RxU16(int pdo, int byte) const {
    // PDOs count from 0 here: RxU16(3, 0) is the first word of received PDO 4, the drive's digital
    // inputs.
    return static_cast<uint16_t>(GetField(rx_[pdo], byte, 2));
}
int32_t LXM32::RxI32(int pdo, int byte) const {
    return static_cast<int32_t>(GetField(rx_[pdo], byte, 4));
}
uint16_t LXM32::TxU16(int pdo, int byte) const {
    return static_cast<uint16_t>(GetField(tx_[pdo], byte, 2));
}
int32_t LXM32::TxI32(int pdo, int byte) const {
    return static_cast<int32_t>(GetField(tx_[pdo], byte, 4));
}
void LXM32::SetTx16(int pdo, int byte, uint16_t value) {
    PutField(tx_[pdo], byte, 2, value);
}
void LXM32::SetTx32(int pdo, int byte, int32_t value) {
    PutField(tx_[pdo], byte, 4, static_cast<uint32_t>(value));
}
// Writes into the received image. ProcessInputs uses it to carry the position of PDO 1 over into
// PDO 3's place.
void LXM32::SetRx32(int pdo, int byte, int32_t value) {
    PutField(rx_[pdo], byte, 4, static_cast<uint32_t>(value));
}

void LXM32::SetRegisterSelectors(uint16_t forward, uint16_t reverse) {
    if (iomAnalogOut_) return;  // bytes 0-3 of transmitted PDO 1 carry the analog outputs
    SetTx16(0, 0, forward);
    SetTx16(0, 2, reverse);
}

// ---- Mapping slots ----

void LXM32::MapDigitalInput(int, int index, std::atomic<uint8_t>* variable) {
    // Inputs 1-9 are the drive's own word at bytes 0-1, inputs 10-25 the module's word at bytes
    // 2-3. Input 9 is byte 1 bit 0, input 10 is byte 2 bit 0 and input 25 is byte 3 bit 7; other
    // numbers map nothing. Addressing the 64-bit image by bytes relies on a little-endian host.
    auto* bytes = reinterpret_cast<const uint8_t*>(&rx_[3]);
    if (index >= 1 && index <= 9) AddInputBit(variable, bytes + (index - 1) / 8, (index - 1) % 8);
    if (index >= 10 && index < 26) AddInputBit(variable, bytes + 2 + (index - 10) / 8, (index - 10) % 8);
}

void LXM32::MapDigitalOutput(int, int index, std::atomic<uint8_t>* variable) {
    // The same numbering as the inputs, shifted by the four bytes in front: output 1 is byte 4 bit
    // 0, output 10 is byte 6 bit 0.
    auto* bytes = reinterpret_cast<uint8_t*>(&tx_[0]);
    if (index >= 1 && index <= 9) AddOutputBit(bytes + 4 + (index - 1) / 8, variable, (index - 1) % 8);
    if (index >= 10 && index < 26) AddOutputBit(bytes + 6 + (index - 10) / 8, variable, (index - 10) % 8);
}

void LXM32::MapAnalogInput(int, int index, std::atomic<uint16_t>* variable) {
    auto* bytes = reinterpret_cast<const uint8_t*>(&rx_[3]);
    if (index == 11) AddInputWord(variable, bytes + 4);
    if (index == 12) AddInputWord(variable, bytes + 6);
}

void LXM32::MapAnalogOutput(int, int index, std::atomic<uint16_t>* variable) {
    // Bytes 0-3 hold the analog outputs when "EnableIOManalogOUT" chose kIomAnalogMapping;
    // otherwise the register selectors are there.
    auto* bytes = reinterpret_cast<uint8_t*>(&tx_[0]);
    if (index == 11) AddOutputWord(bytes, variable);
    if (index == 12) AddOutputWord(bytes + 2, variable);
}

bool LXM32::IsJogging(int axisIndex) {
    if (axisIndex != 0) return ZRFdrv::IsJogging(axisIndex);
    const int state = phase_;
    // The state range keeps a jog reported while it is still halting after its flag is gone. A jog
    // to position runs in the MOVE states and is recognised by the flag.
    return Flag(0, kFlagJog) != 0 || (state >= JOG_INIT && state <= JOG_HALT_WAIT);
}

// ---- Configuration keys ----

int LXM32::SetConfig(const char* key, int32_t value1, int32_t value2) {
    // The two-value form leaves the third value 0, so a position register set this way gets 0 as
    // its second value.
    return SetConfig(key, value1, value2, 0);
}

// Stores the value for later use or starts the matching action. The result is 1 for an unknown key
// too, so callers cannot tell from it whether the key was taken.
int LXM32::SetConfig(const char* key, int32_t value1, int32_t value2, int32_t value3) {
    if (SameKey(key, "AdjustJogSpeed")) {
        AdjustJogSpeed(value2);
    } else if (SameKey(key, "JerkLimitation")) {
        jerk_ = static_cast<uint32_t>(value1);
        jerkGiven_ = true;
    } else if (SameKey(key, "EncoderScaling")) {
        scaleNumerator_ = value1;
        scaleDenominator_ = value2;
    } else if (SameKey(key, "PowerTimeout")) {
        powerTimeoutMs_ = static_cast<uint32_t>(value1);
    } else if (SameKey(key, "HomePosition")) {
        // Position and request mark are in place before Home arms the command, so the homing
        // sequence finds them when it starts.
        homePosition_ = value1;
        homePositionRequest_ = true;
        Home(0, kKeep, kKeep);
    } else if (SameKey(key, "IOM Inhibit Time")) {
        // Used by ConfigureProcessData, so a new value takes effect at the next start-up.
        iomInhibitMs_ = value1;
    } else if (SameKey(key, "ForwardPositionRegister")) {
        forward_.enable = static_cast<uint32_t>(value1);
        forward_.value1 = value2;
        forward_.value2 = value3;
    } else if (SameKey(key, "ReversePositionRegister")) {
        reverse_.enable = static_cast<uint32_t>(value1);
        reverse_.value1 = value2;
        reverse_.value2 = value3;
    } else if (SameKey(key, "MoveToLastPositionIfWithinRange")) {
        MoveToLastPositionIfWithinRange(value1, value2);
    } else if (SameKey(key, "MoveToLastRequestedPosition")) {
        MoveToLastRequestedPosition(value1, value2);
    } else if (SameKey(key, "InvalidateLastRequestedPosition")) {
        lastRequestedValid_ = false;
    } else if (SameKey(key, "AllowAbsolutePositioningWithoutHome")) {
        allowAbsoluteWithoutHome_ = true;
    }
    return 1;
}

int LXM32::SetConfigText(const char* key, const char* text) {
    if (key == nullptr) return 1;
    const std::string value = text ? text : "";
    // Only the first ten characters are compared, so the key may carry a motor type after a colon:
    // "ConfigFile:ABC" files the path under "ABC", and Startup takes it when the drive reports
    // that motor. Without a colon the path is the default for the axis.
    if (strncasecmp(key, "ConfigFile", 10) == 0) {
        const char* colon = std::strchr(key, ':');
        if (colon != nullptr)
            motorConfigs_.emplace(colon + 1, value);  // an existing entry stays
        else
            configFile_ = value.substr(0, 259);
    } else if (SameKey(key, "MotorConfigFile")) {
        motorConfigFile_ = value.substr(0, 259);
    }
    return 1;
}

int LXM32::SetConfig64(const char* key, int64_t value) {
    if (SameKey(key, "MillimetersPerRound")) millimetersPerRound_ = value;
    return 1;
}

void LXM32::AdjustJogSpeed(int32_t step) {
    // The step is stored before the mark is raised, so ApplyJogStep, which takes the mark first,
    // reads the step that belongs to it. Steps do not add up: a second call before the next cycle
    // replaces the first.
    jogStep_ = step;
    jogStepPending_ = true;
}

// The target velocity of "AdjustJogSpeed", on the automation thread that owns the process image.
void LXM32::ApplyJogStep() {
    // The exchange takes the request once, even if a new one arrives at the same moment.
    if (!jogStepPending_.exchange(false)) return;
    jogAdjustTimer_.Clear();
    const int32_t v = TargetVelocity();
    // One step is 5/512 of the maximum speed, in whole numbers: a maximum of 5120 gives 50, one
    // below 103 gives 0. The step works on the magnitude and the sign is put back afterwards, so
    // at -1000 a step of -2 gives -900, slower in the same direction, if the limits allow it.
    const int32_t magnitude = ClampSpeed(std::abs(v) + jogStep_ * (axis().custom[kLxmMaxSpeed] * 5 / 512));
    SetTargetVelocity(v < 0 ? -magnitude : magnitude);
}

int32_t LXM32::ClampSpeed(int32_t speed) const {
    return dev::ClampSpeed(speed, axis().custom[kLxmMinSpeed], axis().custom[kLxmMaxSpeed]);
}

int32_t LXM32::Signed(int32_t magnitude, uint8_t direction) const {
    return dev::SignedByDirection(magnitude, direction);
}

// Goes back to the last end position with a relative move when it is nearer than range; does
// nothing when it is farther or a move is already armed.
void LXM32::MoveToLastPositionIfWithinRange(int32_t range, int32_t speed) {
    const int32_t last = lastEndPosition_;
    const int32_t position = latestPosition_;
    uint32_t difference;
    if (last > 0 || position <= 0) {
        difference = static_cast<uint32_t>(last) - static_cast<uint32_t>(position);
    } else {
        // Reached when the last position is zero or negative and the present one positive: the
        // distance is then taken across the wrap of the encoder range. With 131072 / 4 a turn is
        // 32768 and the positions end at 536870911 (see "EncoderRange"); from 536870900 to
        // -536870900 the sum gives 22, 11 up to the end and 11 beyond it. Unsigned arithmetic lets
        // the intermediate sums wrap without undefined behaviour.
        const int32_t numerator = scaleNumerator_;
        const int32_t turns = numerator != 0 ? scaleDenominator_ / numerator : 0;
        difference = static_cast<uint32_t>(last) - 2u + static_cast<uint32_t>(turns) * 32768u -
                     static_cast<uint32_t>(position);
    }
    const auto signedDifference = static_cast<int32_t>(difference);
    Log("MoveToLastPositionIfWithinRange=%d, range=%d", signedDifference, range);
    // Widened to 64 bits first, because the magnitude of the lowest 32-bit value does not fit in
    // 32 bits.
    if (std::abs(static_cast<int64_t>(signedDifference)) >= range || Flag(0, kFlagMove)) return;
    // Kept across the move and put back after WaitDone, so this move leaves the axis's own setting
    // as it was.
    const int32_t anticipation = axis().moveExtra;
    Move(0, 1, signedDifference, speed, axis().moveAcceleration, axis().moveDeceleration, 0);
    WaitDone(0);
    axis().moveExtra = anticipation;
}

// Unlike the method above, this compares with the position from PDO 1 and moves to an absolute
// target. "InvalidateLastRequestedPosition" turns it off until a sequence marks a requested
// position as valid again.
void LXM32::MoveToLastRequestedPosition(int32_t range, int32_t speed) {
    if (!lastRequestedValid_) return;
    const int32_t target = lastRequested_;
    if (std::abs(static_cast<int64_t>(target) - latestPdo1Position_) >= range) return;
    Move(0, 0, target, speed, axis().moveAcceleration, axis().moveDeceleration, 0);
    WaitDone(0);
}

// ---- Texts ----

bool LXM32::QueryText(const char* key, std::string& text, int) {
    return QueryValue(key, &text) != 0;
}

int64_t LXM32::QueryValue(const char* key, std::string* text, double* resolution) {
    // Local copies keep the zero test and the division on the same value if the scaling is changed
    // meanwhile.
    const int32_t numerator = scaleNumerator_, denominator = scaleDenominator_;
    if (SameKey(key, "EncoderResolution")) {
        const double value = numerator != 0 ? static_cast<double>(denominator) / numerator : 0.0;
        if (resolution != nullptr) *resolution = value;
        return static_cast<int64_t>(value);
    }
    if (SameKey(key, "EncoderRange")) {
        if (numerator == 0) return 0;
        // Half the span of the encoder in user units: 131072 / 4 gives 536870911. The product is
        // formed in 64 bits, since it exceeds 32 bits for nearly any denominator.
        return int64_t{denominator} * 0x7FFFFFFF / numerator / 131072;
    }
    if (SameKey(key, "ErrorMessage")) {
        if (text) text->clear();
        const uint32_t code = driveErrorCode_;
        if (code == 0) return 0;
        char buffer[120];
        {
            // ReportDriveError replaces the text from the automation thread, so it is copied under
            // the lock.
            std::lock_guard lock(textMutex_);
            std::snprintf(buffer, sizeof buffer, "E%04X %s", code, driveErrorText_.c_str());
        }
        if (text) *text = buffer;
        return 1;
    }
    if (SameKey(key, "WarningMessage")) {
        if (text) text->clear();
        // Asked from the pages' threads too: the warning bit from the cycle's copy of the status word.
        if (((shownStatus_.load(std::memory_order_relaxed) >> 7) & 1) == 0) return 0;
        bool ok = false;
        // An object read over the bus, so the caller waits for the drive's answer. If the read
        // fails or the word has no known text, the result is still 1 with an empty text.
        const auto word = static_cast<uint32_t>(ReadInt(0x301C, 0x0C, 4, &ok));
        if (const char* warning = ok ? lxm32::WarningText(word) : nullptr; warning && text) *text = warning;
        return 1;
    }
    if (SameKey(key, "JerkLimitation")) return jerk_;
    if (SameKey(key, "MotorType")) {
        if (text) *text = motorType_;
        return 0;
    }
    return 0;
}

bool LXM32::ResetFault(int) {
    if (device != nullptr) {
        // In CiA 402 the fault reset acts on the rising edge of control bit 7, hence the 0 before
        // and after 0x0080. These writes bypass the image, so controlWritten_ asks Execute to send
        // the image's control word again.
        for (int32_t word : {0x0000, 0x0080, 0x0000}) device->WriteValue(0x6040, 0, 2, word, nullptr);
        controlWritten_ = true;
    }
    driveErrorCode_ = 0;
    return true;
}

// ---- Start-up ----

int32_t LXM32::ReadInt(uint16_t index, uint8_t subindex, uint32_t length, bool* ok) {
    uint8_t bytes[4] = {};
    const bool read = device != nullptr && device->ReadObject(index, subindex, length, bytes, nullptr) > 0;
    if (ok != nullptr) *ok = read;
    uint32_t value = 0;
    for (uint32_t i = 0; i < length && i < 4; ++i) value |= uint32_t{bytes[i]} << (8 * i);
    if (length == 2) return static_cast<int16_t>(value);
    if (length == 1) return static_cast<int8_t>(value);
    return static_cast<int32_t>(value);
}

int LXM32::Fail(const char* what) {
    Log("LXM32 start-up failed: %s", what);
    return kStartupNoAnswer;
}

bool LXM32::ReadIdentity() {
    bool ok1 = false, ok2 = false, ok3 = false;
    const int32_t program = ReadInt(0x3001, 0x01, 4, &ok1);
    const auto version = static_cast<uint16_t>(ReadInt(0x3001, 0x02, 2, &ok2));
    const auto revision = static_cast<uint16_t>(ReadInt(0x3001, 0x04, 2, &ok3));
    if (!ok1 || !ok2 || !ok3) return false;
    char text[128];
    // Program 92112, version 130 and revision 5 show as "PR921.12 V01.30.05".
    std::snprintf(text, sizeof text, "%s PR%d.%02d V%02d.%02d.%02d", lxm32::ModelName(kind_), program / 100,
                  program % 100, version / 100, version % 100, revision);
    SetVersion(text);
    return true;
}

bool LXM32::ConfigureProcessData() {
    const int32_t refresh = axis().positionRefreshMs;
    const AccPdoCommunication communication[] = {
        {2, 1, 0x180, 255, 0, 0},
        {2, 2, 0x280, 255, 0, 0},
        {2, 3, 0x380, 255, refresh * 10, 0},
        {2, 4, 0x480, 255, iomInhibitMs_ * 10, 0},
        {1, 1, 0x200, 255, 0, 0},
        {1, 2, 0x300, 255, 0, 0},
        {1, 3, 0x400, 255, 0, 0},
        {1, 4, 0x500, 255, 0, 0},
        {0, 0, 0, 0, 0, 0},
    };
    // Remembered so that ApplyRefreshPeriod writes the period again only when it changes after the
    // start-up.
    refreshApplied_ = static_cast<uint32_t>(refresh);
    // The base mapping goes first because the tables after it list just the PDOs that differ and
    // replace those entries.
    if (!device->ConfigurePDOs(communication, kBaseMapping)) return false;
    if (anticipation_ && !device->ConfigurePDOs(communication, kAnticipationMapping)) return false;
    if (kind_ == lxm32::kLXM32M &&
        !device->ConfigurePDOs(nullptr, iomAnalogOut_ ? kIomAnalogMapping : kIomMapping))
        return false;
    return true;
}

// Returns 0 when the axis is ready, kStartupNoAnswer when a required step fails, or another result
// passed up from SendDictionaries, such as kStartupRestarted. It runs again on each reconnect, so
// each step has to stand being repeated.
int LXM32::Startup() {
    if (device == nullptr) return kStartupNoAnswer;
    if (!ReadIdentity()) return Fail("no identity");
    if (dictionaries[0].table == nullptr) {  // a reconnect keeps the tables of the first start-up
        AddDictionary(lxm32::kBaseDictionary, "ccr");
        if (kind_ == lxm32::kLXM32M) {
            AddDictionary(lxm32::kInputDictionary, "ccr");
            AddDictionary(lxm32::kEncoderDictionary, "ccr");
            AddDictionary(lxm32::kIomDictionary, "ccr");
            AddDictionary(lxm32::kMotorDictionary, "cfm");
        }
    }
    if (!ConfigureProcessData()) return Fail("PDO configuration");
    device->SendDictionary(kStartupDictionary);
    ResetFault(0);
    if (anticipation_) {
        // Gives the two position registers a wide window to start with, from -1000000 to 1000000.
        SetTx32(2, 0, -1000000);
        SetTx32(2, 4, 1000000);
    }
    bool ok = false;
    const auto motorCode = static_cast<uint32_t>(ReadInt(0x300D, 0x02, 4, &ok));
    if (!ok) return Fail("no motor code");
    motorType_ = lxm32::MotorType(motorCode);
    if (!motorType_.empty()) {
        // A file given for this motor type replaces the default one; this has to happen before
        // SendDictionaries reads configFile_.
        if (auto it = motorConfigs_.find(motorType_); it != motorConfigs_.end()) configFile_ = it->second;
    }
    if (!configFile_.empty()) {
        if (const int result = SendDictionaries(); result != 0) return result;
    }
    // Comes after the dictionaries, so the scaling and limits read here are those the drive holds
    // once the new parameters are in.
    if (!SetPositionScaling() || !ReadDriveLimits()) return Fail("no drive settings");
    powerOffTimer_.Clear();
    if (!ReadInputFunctions()) return Fail("no input functions");
    return 0;
}

std::string LXM32::DriveDictionaryName() {
    // The name is kept in four 4-byte objects, 0x3001:27 to 0x3001:2A, and ends after 15
    // characters at most. A failed read gives an empty name, which SendDictionaries then finds
    // different from the file's name.
    char name[17] = {};
    for (uint8_t k = 0; k < 4; ++k) {
        if (device->ReadObject(0x3001, static_cast<uint8_t>(0x27 + k), 4, name + 4 * k, "4") <= 0) return {};
    }
    name[15] = '\0';
    return name;
}

// The text after the first '/', at most 15 characters, cut at the first '.'; a path without a '/' is
// named by its file name.
std::string LXM32::FileDictionaryName() const {
    // "params/lift_v12.cfg" gives "lift_v12". The cut to 15 characters comes before the search for
    // the dot, so "params/conveyor_left_02.cfg" gives "conveyor_left_0", and files that differ
    // only further on count as the same dictionary.
    const size_t slash = configFile_.find('/');
    std::string name = slash == std::string::npos ? configFile_ : configFile_.substr(slash + 1);
    name = name.substr(0, 15);
    return name.substr(0, name.find('.'));
}

bool LXM32::WriteDictionaryName(const std::string& fileName) {
    // The zero fill matters: all four parts are written, so a shorter name wipes the rest of a
    // longer one stored before.
    char name[16] = {};
    std::memcpy(name, fileName.data(), std::min<size_t>(fileName.size(), 15));
    for (uint8_t k = 0; k < 4; ++k) {
        if (!device->WriteObject(0x3001, static_cast<uint8_t>(0x27 + k), 4, name + 4 * k, "4")) return false;
    }
    return true;
}

// For command objects that read back 0 once the drive is done. The first read comes after a pause,
// a failed read counts as not finished yet, and running past kCommandWaitMs returns false.
bool LXM32::RunDriveCommand(uint16_t index, uint8_t subindex, uint32_t length, int32_t value) {
    if (!device->WriteValue(index, subindex, length, value, nullptr)) return false;
    os::Clock& clock = device->manager().clock();
    const auto deadline = clock.now() + std::chrono::milliseconds(kCommandWaitMs);
    while (clock.now() < deadline) {
        clock.sleepFor(std::chrono::milliseconds(kCommandPollMs));
        bool ok = false;
        if (ReadInt(index, subindex, length, &ok) == 0 && ok) return true;
    }
    Log("LXM32 command 0x%04X:%02X not finished", index, subindex);
    return false;
}

int LXM32::SendMotorDictionary() {
    // The access code must come first; the file is then loaded between the commands 4 and 3 of
    // 0x3004:10, and the command to 0x3004:0F follows as the last step.
    if (!device->WriteValue(0x3001, 0x0B, 4, static_cast<int32_t>(kAccessCode), nullptr) ||
        !RunDriveCommand(0x3004, 0x10, 4, 4))
        return Fail("motor data not writable");
    Log("LXM32 send motor dict (%s)", motorConfigFile_.c_str());
    if (const int result = LoadConfigFile(motorConfigFile_.c_str(), false, nullptr); result != 0)
        return result;
    if (!RunDriveCommand(0x3004, 0x10, 4, 3) || !RunDriveCommand(0x3004, 0x0F, 4, 0x40))
        return Fail("motor data not stored");
    return 0;
}

int LXM32::SendDictionaries() {
    const std::string fileName = FileDictionaryName();
    const std::string driveName = DriveDictionaryName();
    dictionaryName_ = fileName;
    // Only names are compared, not contents: a file edited under its old name is not sent again.
    if (fileName == driveName) return 0;
    Log("LXM32 send dict (%s!=%s)", fileName.c_str(), driveName.c_str());
    bool motorSent = false;
    if (!motorConfigFile_.empty()) {
        if (const int result = SendMotorDictionary(); result != 0) return result;
        motorSent = true;
    }
    if (const int result = LoadConfigFile(configFile_.c_str(), false, nullptr); result != 0) return result;
    // The name is written after the parameters went through, so a load that broke off leaves the
    // old name in the drive and the next start-up tries again. It precedes the save so that it is
    // stored with them.
    if (!WriteDictionaryName(fileName)) return Fail("dictionary name not written");
    if (Level(1)) Log("Saving parms to EEPROM");
    if (!RunDriveCommand(0x3004, 0x01, 2, 1)) return Fail("parameters not saved");
    bool ok = false;
    const auto state = static_cast<uint16_t>(ReadInt(0x301C, 0x09, 2, &ok));
    if (!ok) return Fail("no drive state");
    // New motor data makes the restart necessary whatever state the drive reports.
    if (state != kRestartRequiredCode && !motorSent) return 0;
    char progress[96];
    std::snprintf(progress, sizeof progress, "%s dictionary updated. Restarting...", name.c_str());
    if (ZRFauto::Instance != nullptr) ZRFauto::Instance->ShowProgress(progress);
    if (Level(1)) Log("Restart required");
    if (Level(1)) Log("Set access level");
    device->WriteValue(0x3001, 0x0B, 4, static_cast<int32_t>(kAccessCode), nullptr);
    if (Level(1)) Log("Execute warmstart");
    device->WriteValue(0x3001, 0x1D, 2, kWarmStart, nullptr);
    // The warm start takes the drive off the bus, so the connection is dropped on purpose. At the
    // next start-up the drive's name equals the file's and this method returns at its comparison,
    // which keeps the restart from repeating.
    device->manager().Disconnect();
    return kStartupRestarted;
}

bool LXM32::SetPositionScaling() {
    const int32_t numerator = scaleNumerator_, denominator = scaleDenominator_;
    // With both values configured they are written to the drive; if either is 0, the pair is taken
    // from the drive, and later calculations use those values.
    if (numerator != 0 && denominator != 0) {
        if (!device->WriteValue(0x3006, 0x07, 4, denominator, nullptr) ||
            !device->WriteValue(0x3006, 0x08, 4, numerator, nullptr))
            return false;
    } else {
        bool ok1 = false, ok2 = false;
        scaleDenominator_ = ReadInt(0x3006, 0x07, 4, &ok1);
        scaleNumerator_ = ReadInt(0x3006, 0x08, 4, &ok2);
        if (!ok1 || !ok2) return false;
    }
    // Written last, after both factors are in place or known.
    return device->WriteValue(0x3006, 0x06, 2, 1, nullptr);
}

bool LXM32::ReadDriveLimits() {
    bool ok = false;
    standstillWindow_ = static_cast<uint32_t>(ReadInt(0x3006, 0x40, 4, &ok));
    if (!ok) return false;
    if (Level(3)) Log("MON_p_win_usr=%d (standstill window)", static_cast<int32_t>(standstillWindow_));
    motorMaxCurrent_ = static_cast<uint16_t>(ReadInt(0x300D, 0x06, 2, &ok));
    if (!ok) return false;
    const auto limit = static_cast<uint16_t>(axis().custom[kLxmCurrentLimit]);
    currentLimitSent_ = limit;
    // The axis value is ten times the drive's: 125 is sent as 12. A limit of 0 means no limit of
    // its own, and the motor's maximum current is used.
    device->WriteValue(0x3011, 0x0C, 2, limit != 0 ? limit / 10 : motorMaxCurrent_, nullptr);
    // A jerk given by "JerkLimitation" is written to the drive; otherwise the drive's own is read,
    // so the query answers with the value in force.
    if (jerkGiven_) {
        device->WriteValue(0x3006, 0x0D, 2, static_cast<int32_t>(jerk_.load()), nullptr);
    } else {
        jerk_ = static_cast<uint16_t>(ReadInt(0x3006, 0x0D, 2, &ok));
        if (!ok) return false;
    }
    if (Level(3)) Log("M_I_max=%d, CTRL_I_max=%d", motorMaxCurrent_, limit / 10);
    return true;
}

// Finds which of the drive's four inputs has which function, so ProcessInputs can pick the
// switches out of the input word. Function 22 on input 3 gives positiveMask_ = 4. If two inputs
// share a function, the higher one counts; a function found on none leaves its mask unchanged.
bool LXM32::ReadInputFunctions() {
    for (uint8_t input = 1; input <= 4; ++input) {
        bool ok = false;
        const int32_t function = ReadInt(0x3007, input, 2, &ok);
        if (!ok) return false;
        const uint32_t bit = 1u << (input - 1);
        if (function == 21) referenceMask_ = bit;
        if (function == 22) positiveMask_ = bit;
        if (function == 23) negativeMask_ = bit;
        if (function == 4) function4Mask_ = bit;
    }
    return true;
}

// ---- Cycle ----

void LXM32::ProcessInputs() {
    if (device == nullptr) return;
    if (device->emcyCode != 0) {
        bool ok = false;
        const int32_t latched = ReadInt(0x301C, 0x08, 4, &ok);
        if (Level(1)) Log("EMCY _SigLatched: %X", static_cast<uint32_t>(latched));
        // Cleared after the read, so one emergency message is logged once.
        device->emcyCode = 0;
    }
    // Bit n stands for received PDO n + 1. With nothing received the image holds no drive data, so
    // the axis keeps its flags and positions.
    const uint32_t arrived = device->rxReceived;
    if (arrived == 0) return;
    shownStatus_.store(StatusWord(), std::memory_order_relaxed);
    const uint16_t inputs = RxU16(3, 0);
    ZRFaxis& a = axis();
    a.switches[kSwHome] = (inputs & referenceMask_) != 0;
    a.switches[kSwNegLimit] = (inputs & negativeMask_) != 0;
    a.switches[kSwPosLimit] = (inputs & positiveMask_) != 0;
    const uint16_t status = Status();
    // Ready means neither bit 3 (fault) nor bit 7 (warning) is set.
    a.status[kStReady] = (status & 0x0088) == 0;
    a.status[kStRefDone] = (status >> 15) & 1;
    motionEnded_ = (status >> 14) & 1;
    bit12_ = (status >> 12) & 1;
    const bool fault = (status >> 3) & 1;
    // Compared before the flag is overwritten below, so the error is read and raised once per
    // fault, not in each cycle the fault lasts.
    const bool rising = fault && !a.status[kStFault];
    a.status[kStFault] = fault;
    if (rising) ReportDriveError("Fault");
    latestPdo1Position_ = Pdo1Position();
    if (arrived & 0x1) {
        // PDO 1 carries the position as well, so it is copied over PDO 3's, and readers of either
        // see the same value.
        SetRx32(2, 0, Pdo1Position());
        a.actualPosition = Pdo1Position();
        positionFromPdo1_ = true;
    } else if (arrived & 0x4) {
        // The first PDO 3 that comes alone after a PDO 1 is passed over for the actual position,
        // and the one after it counts. With PDO 3 arriving alone in two cycles after a PDO 1, the
        // position changes in the second.
        if (!positionFromPdo1_) a.actualPosition = Pdo3Position();
        positionFromPdo1_ = false;
    }
    // The speed is kept in the axis's reserved field, the same one Lxm32SpeedZero tests for other
    // drives.
    a.reserved = Pdo3Velocity();
    latestPosition_ = Pdo3Position();
}

void LXM32::Execute() {
    // After a fault reset the drive holds a control word of 0: the image's transmitted PDO 4 goes out
    // again even when it equals the one last sent.
    if (controlWritten_.exchange(false) && device != nullptr) ResendPdo(3);
    ApplyJogStep();
    if (logFlags > 3) LogChanges();
    ApplyRefreshPeriod();
    // After the idle switch-off no sequence is stepped until status bits 1 and 2 (switched on,
    // operation enabled) are both gone, so a new command cannot meet a drive that is still
    // powering down.
    if (powerOffPending_) {
        if ((Status() & 0x6) == 0) powerOffPending_ = false;
        return;
    }
    RunSequence();
}

// Steps one sequence per cycle. Homing goes before a move, a move before torque, and torque before
// a jog; torque also holds on by its state range, so it can finish halting after its flag is
// cleared.
void LXM32::RunSequence() {
    const int state = phase_;
    if (state == IDLE) jogRunning_ = false;
    // A jog still running or stopping ends first: a homing or move asked meanwhile starts after it, not
    // in its place (the jog's state is none of theirs, and they would end at once unrun).
    if (Flag(0, kFlagHome) && !jogRunning_) {
        HomeSequence();
    } else if (Flag(0, kFlagMove) && !jogRunning_) {
        MoveSequence(false);
    } else if (Flag(0, kFlagTorque) || (state >= TORQUE_INIT && state <= TORQUE_HALT_WAIT)) {
        TorqueSequence();
    } else if (Flag(0, kFlagJog) || state != IDLE) {
        // A jog becomes a jog to position on a homed axis with software limits; once started, the
        // sequence keeps its kind.
        if (state == IDLE) jogRunning_ = true;
        // Equal limits, such as 0 and 0, count as no software limits; bit 15 is the status bit
        // also shown as the axis's reference done.
        const bool toPosition = state == IDLE ? axis().lowerLimit != axis().upperLimit && StatusBit(15)
                                              : state >= MOVE_INIT && state <= MOVE_QUICKSTOP_WAIT;
        if (toPosition)
            MoveSequence(true);
        else
            JogSequence();
    } else {
        IdleStep();
    }
}

void LXM32::IdleStep() {
    ZRFaxis& a = axis();
    // A halt request is meant for the sequence that was running; left standing, it would stop the
    // next one through Halt().
    a.haltRequest = 0;
    if (a.commands[kCmdPower]) {
        if (!a.status[kStFault] && !a.commands[kCmdHalt])
            OrControl(0x000F);
        else
            SetControl(0);
        return;
    }
    // Leaves the control word as the last sequence left it, so the drive stays powered with no
    // time limit.
    if (a.keepPowered) return;
    if (powerOffTimer_.Expired(powerTimeoutMs_)) {
        if (ControlWord() != 0 && Level(1)) Log("disable power");
        SetControl(0);
        powerOffPending_ = true;
    }
}

void LXM32::ResendPdo(int pdo) {
    ACC_PDO& entry = device->tx[pdo];
    // Stores the complement of what would be sent, masks included, as the value last sent. It
    // differs from the outgoing value in all bits, so the comparison for changes is sure to send
    // the PDO.
    entry.value.store(~((tx_[pdo] & entry.andMask) | entry.orMask), std::memory_order_relaxed);
}

void LXM32::ApplyRefreshPeriod() {
    const auto refresh = static_cast<uint32_t>(axis().positionRefreshMs.load());
    if (refresh == refreshApplied_ || device == nullptr) return;
    refreshApplied_ = refresh;
    device->WriteValue(0x1802, 0x05, 2, static_cast<int32_t>(refresh * 10), nullptr);
    if (logFlags > 1) Log("encoder refresh changed to %d ms", static_cast<int32_t>(refresh));
}

void LXM32::LogChanges() {
    // The same status and control bits have different names in different operation modes, so the
    // mode is read first and used for both.
    const int mode = OpModeDisplay();
    if (Status() != logStatus_) {
        logStatus_ = Status();
        std::string bits;
        for (int bit = 0; bit < 16; ++bit) {
            if ((logStatus_ >> bit) & 1) bits += lxm32::StatusBitName(mode, bit);
        }
        Log("STATUS: %sENC:%d", bits.c_str(), Pdo1Position());
    }
    if (mode != logMode_) {
        logMode_ = mode;
        const char* modeName = lxm32::OperationModeName(mode);
        Log("OPMODE: %s", modeName ? modeName : std::to_string(mode).c_str());
    }
    if (anticipation_ && logFlags > 4 && RxU16(0, 2) != logRegister_) {
        logRegister_ = RxU16(0, 2);
        Log("POSREG: %d < %d < %d - Status %d", TxI32(2, 0), Pdo3Position(), TxI32(2, 4), logRegister_);
    }
    if (ControlWord() != logControl_) {
        logControl_ = ControlWord();
        std::string bits;
        for (int bit = 0; bit < 16; ++bit) {
            if ((logControl_ >> bit) & 1) bits += lxm32::ControlBitName(mode, bit);
        }
        Log("CONTROL: %s", bits.c_str());
    }
    if (logFlags > 4 && currentLimitSent_ != logCurrent_) {
        logCurrent_ = currentLimitSent_;
        Log("I_MAX %d", logCurrent_);
    }
}

void LXM32::ReportDriveError(const char* context) {
    bool ok = false;
    // Cast to 16 bits because ReadInt sign-extends: codes from 0x8000 up would come out negative.
    const auto code = static_cast<uint16_t>(ReadInt(0x603F, 0, 2, &ok));
    axis().warningCode = code;
    // Without a readable code no axis error is raised, though the fault flag set by ProcessInputs
    // remains.
    if (!ok || code == 0) return;
    const lxm32::DriveError* row = lxm32::FindDriveError(code);
    {
        std::lock_guard lock(textMutex_);
        // Drops the first three characters of the table text, which the general entry in
        // RegisterDriveErrors has as the prefix "$u|"; shorter texts become empty.
        driveErrorText_ = row != nullptr && row->text.size() >= 3 ? row->text.substr(3) : "";
    }
    Log("%s error 0x%04X!", context, code);
    // Set after the text, so a query that sees the new code finds its text already in place.
    driveErrorCode_ = code;
    SetError(code == kSafeTorqueOffCode ? kErrSafeTorqueOff : kErrDrive, code, 0, 0);
}

void LXM32::SetOperationMode(int8_t mode) {
    // Compares with the mode the drive reports, not the one last asked for, so repeated calls
    // write again until the drive has taken it over.
    if (OpModeDisplay() != mode && device != nullptr) device->WriteValue(0x6060, 0, 1, mode, nullptr);
}

// Lets a changed current limit take effect without a new start-up; called with an unchanged one it
// puts nothing on the bus.
void LXM32::UpdateCurrentLimit() {
    const auto limit = static_cast<uint16_t>(axis().custom[kLxmCurrentLimit]);
    if (limit == currentLimitSent_ || device == nullptr) return;
    currentLimitSent_ = limit;
    device->WriteValue(0x3011, 0x0C, 2, limit != 0 ? limit / 10 : motorMaxCurrent_, nullptr);
}

void LXM32::UpdateAcceleration(int32_t acceleration, int32_t deceleration, int logAbove, const char* accText,
                               const char* decText) {
    // Writing the image costs no object access, so it is done without comparing. The object writes
    // below wait for the drive and are made only for a value that changed.
    if (accelerationByPdo_) {
        SetTx32(2, 0, acceleration);
        SetTx32(2, 4, deceleration);
        return;
    }
    if (device == nullptr) return;
    if (acceleration != accelerationSent_) {
        // The caller supplies the format, which has to take two integers, the old value and then
        // the new one; so the old one must not be overwritten before this.
        if (logFlags > logAbove) Log(accText, accelerationSent_, acceleration);
        accelerationSent_ = acceleration;
        device->WriteValue(0x6083, 0, 4, acceleration, nullptr);
    }
    if (deceleration != decelerationSent_) {
        if (logFlags > logAbove) Log(decText, decelerationSent_, deceleration);
        decelerationSent_ = deceleration;
        device->WriteValue(0x6084, 0, 4, deceleration, nullptr);
    }
}

bool LXM32::Halt() const {
    // Either source is enough: the halt command, which lasts as long as it is set, or the request,
    // which IdleStep clears.
    return axis().commands[kCmdHalt] != 0 || axis().haltRequest != 0;
}

int32_t LXM32::AxisTimeoutMs() {
    return axis().custom[kLxmTimeout];
}

// For an LXM32 this is status bit 14 as of the last processed inputs; another drive counts as
// ended when it is not busy, and a null pointer counts as ended.
bool Lxm32MotionEnded(ZRFdrv* drive) {
    if (auto* lexium = dynamic_cast<LXM32*>(drive)) return lexium->MotionEnded();
    return drive == nullptr || !drive->IsBusy(0);
}

bool Lxm32SpeedZero(ZRFdrv* drive) {
    // In CiA 402 bit 12 means zero speed in profile velocity mode but acknowledges a new set-point
    // in profile position mode, so the answer holds for velocity moves.
    if (auto* lexium = dynamic_cast<LXM32*>(drive)) return lexium->Bit12();
    return drive == nullptr || drive->axes[0].reserved == 0;
}

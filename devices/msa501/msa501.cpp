/*
 * Drives the encoder from two sides: Startup checks and configures the node over the object
 * dictionary, and ProcessInputs evaluates its PDO and emergency code in each cycle. The
 * constructor first creates the device, maps the receive PDO and registers the error texts.
 * Startup resets the ready, position and PDO count state from which ProcessInputs derives the
 * Ready status. The error text is shared with callers on other threads under textMutex_.
 */
#include "devices/msa501/msa501.h"

#include <cstdio>
#include <cstring>

#include "fieldbus/access/acc_dev.h"
#include "fieldbus/access/acc_manager.h"

namespace {

constexpr int32_t kEmergencyFlags = 0x10020;
// Sent low byte first, as CANopen does, the bytes are s, a, v, e.
constexpr uint32_t kSaveSignature = 0x65766173;  // "save"

struct EmergencyRow {
    uint16_t code;
    const char* text;
};
constexpr EmergencyRow kEmergencies[] = {
    {0x8120, "$u|CAN Bus passive mode"},    {0x8140, "$u|Recovered from Bus Off"},
    {0xFF10, "$u|Magnetic tape error"},     {0xFF12, "$u|Velocity error"},
    {0xFF13, "$u|Plausibility error"},      {0xFF14, "$u|Alignment activated?"},
    {0xFF15, "$u|Faulty values detected"},  {0xFF16, "$u|EEPROM Checksum error"},
    {0xFF17, "$u|EEPROM read/write error"},
};

const IOPoint kIOList[] = {
    {100, "Input"}, {101, nullptr}, {-32, "Position:"}, {16, "Speed (mm/s):"}, {0, nullptr},
};

}  // namespace

std::unique_ptr<MSA501> MSA501::Create(const char* name, int unit, const char* spec) {
    return std::make_unique<MSA501>(AccManager(), name, unit, spec);
}

MSA501::MSA501(ACC_MANAGER& manager, const char* driverName, int unit, const char* spec) {
    // The name must be set before CreateDevice reads it. A null device is tolerated: the process
    // image is skipped, and ProcessInputs and Startup return at once.
    SetName(driverName ? driverName : "");
    unitId = unit;
    device = manager.CreateDevice(name.c_str(), spec ? spec : "", this);
    AddProcessImage();
    axes[0].positionRefreshMs = kDefaultRefreshMs;
    SetIOList(kIOList, sizeof kIOList);
    if (device != nullptr) device->SetIOList(kIOList, sizeof kIOList);
    RegisterError(kErrDevice, "$u|<Device error>", 0);
    for (const EmergencyRow& row : kEmergencies)
        RegisterError(kErrDevice, row.code, row.text, kEmergencyFlags);
}

void MSA501::AddProcessImage() {
    if (device == nullptr) return;
    device->nodeFlags = kNodeGuarding;
    // The device gets the address of rx_, so received data lands there without a call into this
    // class; ProcessInputs decodes it.
    device->AddRxPDO(&rx_, 0x180, kRxDirect);
}

std::string MSA501::ErrorText(uint16_t code) {
    // The offset of 3 skips the "$u|" prefix, which every row must therefore have.
    for (const EmergencyRow& row : kEmergencies)
        if (row.code == code) return row.text + 3;
    return {};
}

// ---- Configuration and texts ----

int MSA501::SetConfig(const char* key, int32_t value, int32_t) {
    if (SameKey(key, "Node_ID")) {
        // Only remembered here; Startup writes it to the node, and 0 leaves the node's number as
        // it is.
        nodeNumber_ = static_cast<uint8_t>(value);
    } else if (SameKey(key, "Bus_Terminator")) {
        busTerminator_ = value != 0;
    } else if (SameKey(key, "Value") && device != nullptr) {
        device->WriteValue(0x6003, 0, 4, value, nullptr);
        device->WriteValue(0x5115, 0, 1, 1, nullptr);
    }
    return 1;
}

bool MSA501::QueryText(const char* key, std::string& text, int) {
    if (SameKey(key, "ErrorMessage")) {
        text.clear();
        if (currentError_ != 0) {
            // The automation thread may replace the string at the same moment, so it is copied
            // under the lock.
            std::lock_guard lock(textMutex_);
            text = errorText_;
        }
    } else if (SameKey(key, "WarningMessage")) {
        text.clear();
    }
    return false;
}

int64_t MSA501::QueryValue(const char* key) const {
    return SameKey(key, "Serial") ? int64_t{serial_} : 0;
}

// ---- Cycle ----

// The encoder counts as Ready once its position has arrived after the start-up: a position of 0 read
// before the first PDO is no position.
void MSA501::ProcessInputs() {
    if (device == nullptr) return;
    ZRFaxis& a = axes[0];
    const uint16_t code = device->emcyCode;
    if (code != 0) {
        // ready_ falls with the first code, so a code that stays is raised once and not in each
        // cycle. errorPending_ lets the first code through when the encoder was already in error
        // at start-up. Clearing the timer in every cycle with a code makes the delay run from the
        // last of them.
        if (ready_ || errorPending_) HandleEmergency(code);
        ready_ = false;
        readyTimer_.Clear();
    } else if (!ready_ && device->connected && readyTimer_.Expired(kReadyDelayMs)) {
        ready_ = true;
    }
    ApplyRefreshPeriod();
    // The position's PDO is taken as it comes: the cycle only flags it when its value changed, so an
    // encoder that stands at 0 is seen to have sent by the device's count of received PDOs. That count
    // is the one read in the previous cycle: a PDO counted after this cycle's receive step has its value
    // in rx_ only from the next receive step on.
    const bool counted = pdosSeen_ != pdosAtStart_;
    // Updated after the comparison. If the start count is 40 and this cycle reads 41, counted is
    // still false now and becomes true in the next cycle, when rx_ holds the value.
    pdosSeen_ = device->rxPdoCount.load(std::memory_order_acquire);
    if (device->connected && ((device->rxReceived & 1) || counted)) {
        // The low 32 bits are the signed position, the next 16 the signed speed:
        // 0x0000FFF6FFFFFFFE gives position -2 and speed -10.
        a.actualPosition = static_cast<int32_t>(static_cast<uint32_t>(rx_));
        a.reserved = static_cast<int16_t>(static_cast<uint16_t>(rx_ >> 32));
        positionValid_ = true;
    }
    a.status[kStReady] = ready_ && positionValid_;
}

// A code missing from the table is still raised and logged, with an empty text.
void MSA501::HandleEmergency(uint16_t code) {
    const std::string text = ErrorText(code);
    {
        std::lock_guard lock(textMutex_);
        errorText_ = text;
    }
    axes[0].warningCode = code;
    Log("error 0x%04X %s", code, text.c_str());
    // Set after the text, because QueryText tests the code first and then expects the matching
    // text.
    currentError_ = code;
    SetError(kErrDevice, code, 0, 0);
    errorPending_ = false;
}

void MSA501::ApplyRefreshPeriod() {
    const int32_t refresh = axes[0].positionRefreshMs;
    // While disconnected a change stays unsent; Startup writes the current period when the node
    // connects.
    if (refresh == refreshSent_ || !device->connected) return;
    refreshSent_ = refresh;
    // The node gets ten times the milliseconds in two bytes: 500 is sent as 5000, and 6553 is the
    // largest period that fits.
    device->WriteValue(0x1800, 5, 2, refresh * 10, nullptr);
    if (Level(2)) Log("encoder refresh changed to %d ms", refresh);
}

// ---- Start-up ----

int MSA501::Startup() {
    if (device == nullptr) return 0;
    char deviceName[18] = {};
    // At most 17 of the 18 zeroed bytes are read, so the name always ends in a zero. If nothing is
    // read, the empty name counts as a mismatch.
    device->ReadObject(0x1008, 0, 17, deviceName, nullptr);
    if (std::strncmp(deviceName, "MSA501", 6) != 0) {
        Log("MSA501: the node is \"%s\"", deviceName);
        device->manager().Disconnect();
        return kStartupMismatch;
    }
    uint8_t hardware[4] = {}, software[4] = {};
    device->ReadObject(0x1009, 0, 4, hardware, nullptr);
    device->ReadObject(0x100A, 0, 4, software, nullptr);
    char version[32];
    // The first hardware byte is left out. A byte of 0 ends the version text early, since %c
    // writes it as it is.
    std::snprintf(version, sizeof version, "MSA501-%c%c%c %c%c%c%c", hardware[1], hardware[2], hardware[3],
                  software[0], software[1], software[2], software[3]);
    SetVersion(version);

    // Remembering the sent value keeps ApplyRefreshPeriod from writing it again in the first
    // cycle.
    refreshSent_ = axes[0].positionRefreshMs;
    device->WriteValue(0x1800, 5, 2, refreshSent_ * 10, nullptr);
    const uint8_t node = nodeNumber_;
    const bool nodeChanged = node != 0 && node != device->node;
    if (nodeChanged) device->WriteValue(0x5F0A, 1, 1, node, nullptr);
    // The emergency inhibit time counts in units of 100 microseconds, so 1000 is 100 ms between
    // emergency messages.
    device->WriteValue(0x1015, 0, 2, 1000, nullptr);
    if (nodeChanged) {
        // Saving comes after the writes above so that they are stored too. The connection still
        // uses the old node number, so it is dropped, and the rest of the start-up is left to the
        // next connect.
        device->WriteValue(0x1010, 1, 4, static_cast<int32_t>(kSaveSignature), nullptr);
        device->manager().Disconnect();
        return kStartupReconnect;
    }

    uint8_t errorState = 0;
    int32_t offset = 0;
    uint32_t serial = 0;
    device->ReadObject(0x5122, 1, 1, &errorState, nullptr);
    device->ReadObject(0x6509, 0, 4, &offset, nullptr);
    device->ReadObject(0x650B, 0, 4, &serial, nullptr);
    serial_ = serial;
    // An encoder without an error is ready at once, without the one second delay, but the Ready
    // status still waits for a position.
    ready_ = errorState == 0;
    positionValid_ = false;
    // Both counts start equal, so PDOs counted before this point do not pass for a new position.
    pdosAtStart_ = device->rxPdoCount.load(std::memory_order_acquire);
    pdosSeen_ = pdosAtStart_;
    axes[0].status[kStReady] = 0;
    errorPending_ = errorState != 0;
    Log("Serial: %d, Error: %d, Offset: %d", static_cast<int32_t>(serial), errorState, offset);
    return 0;
}

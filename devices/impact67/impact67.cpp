/*
 * Maps digital inputs and outputs onto the bits of the PDO words and turns the module's
 * emergencies and its supply bit into held errors with a readable text. In the cycle ProcessInputs
 * takes a pending emergency and Execute judges the diagnostic byte; both raise errors through
 * HoldError. They share the warning code of axis 0: while it is not zero, neither raises another
 * error. The texts are kept apart from that code, under a mutex, for QueryText. Startup reads name
 * and version and sends the PDO settings with the inhibit time configured by then.
 */
#include "devices/impact67/impact67.h"

#include <strings.h>

#include <cstdio>
#include <vector>

#include "fieldbus/access/acc_dev.h"
#include "fieldbus/access/acc_manager.h"

namespace {

constexpr int32_t kErrorFlags = 0x10020;
constexpr uint8_t kSupplyBit = 0x04;

struct EmergencyRow {
    uint16_t code;
    // The text proper starts after the three characters "$u|", which the code skips with + 3 when
    // it fills the texts for QueryText.
    const char* text;
    bool fromEmergency;  // false: raised from the status byte
};
constexpr EmergencyRow kEmergencies[] = {
    {0x1000, "$u|Generic error", true},
    {0x2100, "$u|Input power overcurrent", true},
    {0x2320, "$u|Output short circuit", true},
    {0x3120, "$u|Input voltage too low", true},
    {IMPACT67::kActuatorSupplyLow, "$u|Actuator power supply too low", false},
};

const EmergencyRow* FindEmergency(uint16_t code) {
    for (const EmergencyRow& row : kEmergencies)
        if (row.code == code) return &row;
    return nullptr;
}

// "Inputs" with D.IN:1-16 and "Outputs" with D.OUT:1-16.
std::vector<IOPoint> IOList() {
    // Static because the points hold pointers into these strings. Entries 0-15 are the inputs and
    // 16-31 the outputs, the order the two loops below rely on.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        for (const char* kind : {"D.IN:", "D.OUT:"})
            for (int n = 1; n <= 16; ++n) all.push_back(kind + std::to_string(n));
        return all;
    }();
    std::vector<IOPoint> list = {{100, "Inputs"}, {101, nullptr}};
    for (int n = 0; n < 16; ++n) list.push_back({1, names[n].c_str()});
    list.push_back({100, "Outputs"});
    list.push_back({111, nullptr});
    for (int n = 16; n < 32; ++n) list.push_back({1, names[n].c_str()});
    list.push_back({0, nullptr});
    return list;
}

}  // namespace

std::unique_ptr<IMPACT67> IMPACT67::Create(const char* name, int unit, const char* spec) {
    return std::make_unique<IMPACT67>(AccManager(), name, unit, spec);
}

IMPACT67::IMPACT67(ACC_MANAGER& manager, const char* driverName, int unit, const char* spec) {
    SetName(driverName ? driverName : "");
    unitId = unit;
    device = manager.CreateDevice(name.c_str(), spec ? spec : "", this);
    if (device != nullptr) {
        device->nodeFlags = kNodeGuarding;
        device->AddRxPDO(&rx_[0], 0x180, 0);
        device->AddRxPDO(&rx_[1], 0x280, 0);
        device->AddTxPDO(&tx_, 0x200);
    }
    const std::vector<IOPoint> list = IOList();
    SetIOList(list.data(), list.size() * sizeof(IOPoint));
    if (device != nullptr) device->SetIOList(list.data(), list.size() * sizeof(IOPoint));
    RegisterError(kErrModule, "$u|Module error", kErrorFlags);
    for (const EmergencyRow& row : kEmergencies) RegisterError(kErrModule, row.code, row.text, kErrorFlags);
}

int IMPACT67::SetConfig(const char* key, int32_t value, int32_t) {
    // Takes effect at the next Startup, which reads the value when it configures the PDOs.
    if (SameKey(key, "DI Inhibit Time")) inhibitTime_ = value;
    return 1;
}

bool IMPACT67::QueryText(const char* key, std::string& text, int) {
    const bool error = SameKey(key, "ErrorMessage");
    if (!error && !SameKey(key, "WarningMessage")) return false;
    std::lock_guard lock(textMutex_);
    text = error ? errorText_ : warningText_;
    return !text.empty();
}

void IMPACT67::MapDigitalInput(int, int index, std::atomic<uint8_t>* variable) {
    // Index 10 is bit 1 of byte 1: (10 - 1) / 8 = 1 and (10 - 1) % 8 = 1. An index outside 1-16
    // binds nothing.
    if (index >= 1 && index <= 16) AddInputBit(variable, Bytes(rx_[0]) + (index - 1) / 8, (index - 1) % 8);
}

void IMPACT67::MapDigitalOutput(int, int index, std::atomic<uint8_t>* variable) {
    if (index >= 1 && index <= 16) AddOutputBit(Bytes(tx_) + (index - 1) / 8, variable, (index - 1) % 8);
}

// A null argument leaves that text as it is; an empty string clears it.
void IMPACT67::SetTexts(const std::string* error, const std::string* warning) {
    std::lock_guard lock(textMutex_);
    if (error != nullptr) errorText_ = *error;
    if (warning != nullptr) warningText_ = *warning;
}

void IMPACT67::HoldError(uint16_t code) {
    // A non-zero warning code marks an error as held, which blocks both ProcessInputs and the
    // supply check in Execute.
    axes[0].warningCode = code;
    SetError(kErrModule, code, 0, 0);
}

// An emergency is taken once, when no error is held: a module that keeps an emergency active reports it
// again only with a new emergency message.
void IMPACT67::ProcessInputs() {
    // While an error is held, the emergency code stays in the device and is looked at again once
    // the warning code is back to zero.
    if (device == nullptr || device->emcyCode == 0 || axes[0].warningCode != 0) return;
    const uint16_t code = device->emcyCode.exchange(0);
    const EmergencyRow* row = FindEmergency(code);
    // The code has already been taken from the device, so an unknown one is dropped here. So is
    // the supply code, which only Execute may raise, from the status byte.
    if (row == nullptr || !row->fromEmergency) return;
    HoldError(code);
    const std::string text = row->text + 3;
    SetTexts(&text, nullptr);
}

void IMPACT67::Execute() {
    const uint8_t status = DiagnosticStatus();
    ZRFaxis& a = axes[0];
    if (status & kSupplyBit) {
        // The timer is asked only while no error is held. The supply bit must stay set for
        // kSupplyDelayMs, 3000 ms, before the error is raised.
        if (a.warningCode == 0 && supplyTimer_.Expired(kSupplyDelayMs)) {
            HoldError(kActuatorSupplyLow);
            // The lookup can't return null as long as the table keeps its row for this code.
            const std::string text = FindEmergency(kActuatorSupplyLow)->text + 3;
            SetTexts(nullptr, &text);
        }
    } else {
        // A clear supply bit releases the held code whichever source raised it, and clears the
        // timer so that the next low supply is timed afresh.
        a.warningCode = 0;
        supplyTimer_.Clear();
    }
    // The texts need the whole byte to be zero. With a status of 0x01 the warning code is
    // released, yet the texts stay and Ready is off.
    if (status == 0) {
        const std::string empty;
        SetTexts(&empty, &empty);
    }
    a.status[kStReady] = status == 0;
}

int IMPACT67::Startup() {
    if (device == nullptr) return 0;
    char moduleName[32] = {};
    char version[4] = {};
    device->ReadObject(0x1008, 0, sizeof moduleName - 1, moduleName, nullptr);
    // Cuts the name to 15 characters, exactly the length of "IMPACT67 C DO16", the longer of the
    // two names compared below.
    moduleName[15] = '\0';
    device->ReadObject(0x100A, 0, sizeof version, version, nullptr);
    char text[48];
    std::snprintf(text, sizeof text, "%s V%c%c%c%c", moduleName, version[0], version[1], version[2],
                  version[3]);
    SetVersion(text);
    // For these two modules the start-up ends here, without the PDO configuration that carries the
    // inhibit time.
    if (strcasecmp(moduleName, "IMPACT67 C DO16") == 0 || strcasecmp(moduleName, "IMPACT67 C DO8") == 0)
        return 0;
    const int32_t inhibit = inhibitTime_;
    // The identifiers match the receive PDOs registered in the constructor, and the row of zeros
    // ends the table.
    const AccPdoCommunication communication[] = {
        {2, 1, 0x180, 255, inhibit, 0},
        {2, 6, 0x280, 255, inhibit, 0},
        {0, 0, 0, 0, 0, 0},
    };
    device->ConfigurePDOs(communication, nullptr);
    return 0;
}

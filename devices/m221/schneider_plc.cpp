/*
 * Drives a Modbus PLC through a CANopen-style access device: rx_ and tx_ are the process image,
 * fixed tables tell the device which registers belong to each 8-byte word, and the mapping slots
 * tie the program's variables to bits and words of the image. The constructor creates the device
 * and hands it the image; Startup then sends the tables and reads the alarm registers once.
 * Without a device the object still exists, but Startup does nothing. The alarm text is guarded by
 * alarmMutex_, because a query may copy it while ReadAlarms replaces it.
 */
#include "devices/m221/schneider_plc.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "fieldbus/access/acc_dev.h"
#include "fieldbus/access/acc_manager.h"
#include "frameworklib/app/zrf_app.h"

namespace {

constexpr int32_t kDefaultNetAddress = 1;
// The ids must agree with the third column of kCommunication: entry 0 here is 0x180, as in the row
// of PDO 1 there.
constexpr uint16_t kRxCobIds[] = {0x180, 0x280, 0x380};
constexpr uint16_t kTxCobIds[] = {0x200, 0x300, 0x400};

// The third number of the address from "NetAddress:<n>" in the options; 1 without one, or when the
// number is not an address byte.
int32_t NetAddressOption(const char* options) {
    static constexpr char kKey[] = "NetAddress:";
    const char* at = options != nullptr ? std::strstr(options, kKey) : nullptr;
    if (at == nullptr) return kDefaultNetAddress;
    char* end = nullptr;
    // sizeof counts the closing zero, so minus 1 skips the 11 characters of the key. Parsing stops
    // at the first character that is no digit: "NetAddress:12;x" gives 12. "NetAddress:" leaves
    // end where it started and "NetAddress:300" is out of range, so both give 1.
    const long value = std::strtol(at + sizeof kKey - 1, &end, 10);
    return end != at + sizeof kKey - 1 && value >= 0 && value <= 255 ? static_cast<int32_t>(value)
                                                                     : kDefaultNetAddress;
}

// The PLC's PDOs, configured through the access device's CANopen objects: the poll of each RxPDO (its
// period is the event timer) and the register requests of every PDO. Poll transaction ids begin with
// 0xE0 + n, so that the answers find their RxPDO; writes begin with 0xF0 + n.
constexpr uint32_t PollHeader(int n) {
    // For n = 1 this is 0xE101FF03; the last byte, 3, is the Modbus function that reads holding
    // registers.
    return (0xE0u + n) << 24 | uint32_t(n) << 16 | 0xFFu << 8 | 0x03u;
}
constexpr uint32_t WriteHeader(int n) {
    // For n = 2 this is 0xF202FF10; 0x10 is the Modbus function that writes multiple registers.
    return (0xF0u + n) << 24 | uint32_t(n) << 16 | 0xFFu << 8 | 0x10u;
}
constexpr uint32_t Registers(uint16_t first, int n) {
    // The first register goes in the high half and the count of 4 in the low half, four 16-bit
    // registers filling one 8-byte PDO. Registers(100, 3) is register 108, so 0x006C0004.
    return uint32_t(first + 4 * (n - 1)) << 16 | 4u;
}

// The last column is the poll period, staggered so that the three polls don't share one rhythm. A
// row of zeros ends the table.
const AccPdoCommunication kCommunication[] = {
    {2, 1, 0x180, 0xFF, 0, 500},
    {2, 2, 0x280, 0xFF, 0, 700},
    {2, 3, 0x380, 0xFF, 0, 800},
    {0, 0, 0, 0, 0, 0},
};
// Rows that start with 2 are the PDOs received here, rows that start with 1 the transmitted ones.
// The number passed to the header and to Registers must match the row's PDO number, or the data
// lands in another part of the image.
const AccPdoMapping kMapping[] = {
    {2, 1, {PollHeader(1), Registers(SchneiderPLC::kInputRegister, 1)}},
    {2, 2, {PollHeader(2), Registers(SchneiderPLC::kInputRegister, 2)}},
    {2, 3, {PollHeader(3), Registers(SchneiderPLC::kInputRegister, 3)}},
    {1, 1, {WriteHeader(1), Registers(SchneiderPLC::kOutputRegister, 1)}},
    {1, 2, {WriteHeader(2), Registers(SchneiderPLC::kOutputRegister, 2)}},
    {1, 3, {WriteHeader(3), Registers(SchneiderPLC::kOutputRegister, 3)}},
    {0, 0, {}},
};

// The order follows the image, and the widths, unnamed gaps included, must fill it. For the
// inputs, 9 bits and a gap of 7 make bytes 0-1, two words make bytes 2-5 and 16 bits make bytes
// 6-7. A point added here without shrinking a gap would shift the names after it away from the
// offsets in FindArea.
const IOPoint kIOList[] = {
    {100, "Inputs"},   {101, nullptr},    {1, "D.IN:1"},     {1, "D.IN:2"},     {1, "D.IN:3"},
    {1, "D.IN:4"},     {1, "D.IN:5"},     {1, "D.IN:6"},     {1, "D.IN:7"},     {1, "D.IN:8"},
    {1, "D.IN:9"},     {7, nullptr},      {16, "A.IN:1"},    {16, "A.IN:2"},    {1, "D.IN:1:1"},
    {1, "D.IN:1:2"},   {1, "D.IN:1:3"},   {1, "D.IN:1:4"},   {1, "D.IN:1:5"},   {1, "D.IN:1:6"},
    {1, "D.IN:1:7"},   {1, "D.IN:1:8"},   {1, "D.IN:1:9"},   {1, "D.IN:1:10"},  {1, "D.IN:1:11"},
    {1, "D.IN:1:12"},  {1, "D.IN:1:13"},  {1, "D.IN:1:14"},  {1, "D.IN:1:15"},  {1, "D.IN:1:16"},
    {102, nullptr},    {16, "A.IN:3:1"},  {16, "A.IN:3:2"},  {16, "A.IN:3:3"},  {16, "A.IN:3:4"},
    {103, nullptr},    {16, "A.IN:4:1"},  {16, "A.IN:4:2"},  {16, "A.IN:4:3"},  {16, "A.IN:4:4"},
    {100, "Outputs"},  {111, nullptr},    {1, "D.OUT:1"},    {1, "D.OUT:2"},    {1, "D.OUT:3"},
    {1, "D.OUT:4"},    {1, "D.OUT:5"},    {1, "D.OUT:6"},    {1, "D.OUT:7"},    {1, "D.OUT:8"},
    {8, nullptr},      {16, "A.OUT:1"},   {16, "A.OUT:2"},   {1, "D.OUT:2:1"},  {1, "D.OUT:2:2"},
    {1, "D.OUT:2:3"},  {1, "D.OUT:2:4"},  {1, "D.OUT:2:5"},  {1, "D.OUT:2:6"},  {1, "D.OUT:2:7"},
    {1, "D.OUT:2:8"},  {1, "D.OUT:2:9"},  {1, "D.OUT:2:10"}, {1, "D.OUT:2:11"}, {1, "D.OUT:2:12"},
    {1, "D.OUT:2:13"}, {1, "D.OUT:2:14"}, {1, "D.OUT:2:15"}, {1, "D.OUT:2:16"}, {112, nullptr},
    {16, "A.OUT:5:1"}, {16, "A.OUT:5:2"}, {16, "A.OUT:5:3"}, {16, "A.OUT:5:4"}, {113, nullptr},
    {16, "A.OUT:6:1"}, {16, "A.OUT:6:2"}, {16, "A.OUT:6:3"}, {16, "A.OUT:6:4"}, {0, nullptr},
};

}  // namespace

// ---- Construction ----

std::unique_ptr<SchneiderPLC> SchneiderPLC::Create(const char* name, int, const char* spec,
                                                   const char* options) {
    return std::make_unique<SchneiderPLC>(AccManager(), name, spec, options);
}

SchneiderPLC::SchneiderPLC(ACC_MANAGER& manager, const char* driverName, const char* spec,
                           const char* options)
    : ModbusPlcLink(driverName, NetAddressOption(options)) {
    SetName(driverName ? driverName : "");
    plcName = name;
    unitId = 0;
    // SetName must come first, since the device is created under that name. A null result is kept,
    // and the later uses of the device check for it.
    device = manager.CreateDevice(name.c_str(), spec ? spec : "", this);
    // Must precede RegisterErrors, which files the system texts under this number.
    if (device != nullptr) plcNumber = device->node;
    AddProcessImage();
    SetIOList(kIOList, sizeof kIOList);
    if (device != nullptr) device->SetIOList(kIOList, sizeof kIOList);
    RegisterErrors();
    // Until Startup has read the registers, a query gets 18 zeros.
    alarmText_.assign(kAlarmCount, '0');
}

void SchneiderPLC::AddProcessImage() {
    if (device == nullptr) return;
    device->nodeFlags = 0;
    // The device gets the addresses of the elements of rx_ and tx_, the same memory the mapping
    // slots point into.
    for (int n = 0; n < kPdos; ++n) device->AddRxPDO(&rx_[n], kRxCobIds[n], kRxDirect);
    for (int n = 0; n < kPdos; ++n) device->AddTxPDO(&tx_[n], kTxCobIds[n]);
}

void SchneiderPLC::RegisterErrors() {
    static constexpr std::pair<int32_t, const char*> kDriverTexts[] = {
        {3, "$u|ModBus Unable to create the socket"},
        {4, "$u|ModBus not connect"},
        {5, "$u|ModBus timeout"},
        {6, "$u|digital/analog out sending Error"},
    };
    static constexpr std::pair<int32_t, const char*> kSystemTexts[] = {
        {460, "<Modbus connection with PLC lost>"},
        {461, "<Modbus connection with PLC failed>"},
        {462, "<Unknown Modbus error>"},
        {463, "<Not connected with modbus PLC>"},
        {464, "<PDO write failure on PLC modbus>"},
        {465, "<sDO read failure on PLC modbus>"},
    };
    constexpr int32_t kFlags = 18;
    RegisterError(kErrDriver, "$u|<Driver error>", 0);
    for (const auto& [sub, text] : kDriverTexts) RegisterError(kErrDriver, sub, text, kFlags);
    // Without an application object there is no system list to fill, so just the driver's own
    // texts are registered.
    if (ZRFapp::Instance == nullptr) return;
    for (const auto& [code, text] : kSystemTexts)
        ZRFapp::Instance->errors.RegisterError(code, plcNumber, text, kFlags);
}

// ---- Texts ----

bool SchneiderPLC::QueryText(const char* key, std::string& text, int) {
    if (key == nullptr || strcasecmp(key, "IO_Alarms") != 0) return false;
    text = AlarmText();
    return true;
}

std::string SchneiderPLC::AlarmText() const {
    std::lock_guard lock(alarmMutex_);
    return alarmText_;
}

// ---- Mapping slots ----

const SchneiderPLC::Area* SchneiderPLC::FindArea(const char* slot, int module, int index, bool input,
                                                 bool digital) {
    // Columns: input, digital, module, first image byte, number of points. The table is static, so
    // the pointer returned from it stays valid after the call.
    static constexpr Area kAreas[] = {
        {true, true, 0, 0, 9},   {true, true, 1, 6, 16},   {false, true, 0, 0, 8},  {false, true, 2, 6, 16},
        {true, false, 0, 2, 2},  {true, false, 3, 8, 4},   {true, false, 4, 16, 4}, {false, false, 0, 2, 2},
        {false, false, 5, 8, 4}, {false, false, 6, 16, 4},
    };
    for (const Area& area : kAreas) {
        if (area.input == input && area.digital == digital && area.module == module && index >= 1 &&
            index <= area.points)
            return &area;
    }
    Log("%s: module %d has no point %d", slot, module, index);
    return nullptr;
}

int SchneiderPLC::PointByte(const Area& area, int index) {
    // Eight digital points share a byte, while an analog point takes two. Digital input 10 of
    // module 1 lies in byte 6 + 9 / 8 = 7, at bit 1; analog output 3 of module 5 starts at byte 8
    // + 4 = 12, the third word of TxPDO 2.
    return area.byte + (area.digital ? (index - 1) / 8 : 2 * (index - 1));
}

void SchneiderPLC::MapDigitalInput(int module, int index, std::atomic<uint8_t>* variable) {
    // A point FindArea doesn't know leaves the variable unmapped; the log line is the sole sign of
    // it. The other three slots work the same way.
    if (const Area* area = FindArea("MapDigitalInput", module, index, true, true))
        AddInputBit(variable, reinterpret_cast<const uint8_t*>(rx_.data()) + PointByte(*area, index),
                    (index - 1) % 8);
}

void SchneiderPLC::MapDigitalOutput(int module, int index, std::atomic<uint8_t>* variable) {
    if (const Area* area = FindArea("MapDigitalOutput", module, index, false, true))
        AddOutputBit(reinterpret_cast<uint8_t*>(tx_.data()) + PointByte(*area, index), variable,
                     (index - 1) % 8);
}

void SchneiderPLC::MapAnalogInput(int module, int index, std::atomic<uint16_t>* variable) {
    if (const Area* area = FindArea("MapAnalogInput", module, index, true, false))
        AddInputWord(variable, reinterpret_cast<const uint8_t*>(rx_.data()) + PointByte(*area, index));
}

void SchneiderPLC::MapAnalogOutput(int module, int index, std::atomic<uint16_t>* variable) {
    if (const Area* area = FindArea("MapAnalogOutput", module, index, false, false))
        AddOutputWord(reinterpret_cast<uint8_t*>(tx_.data()) + PointByte(*area, index), variable);
}

// ---- Start-up ----

int SchneiderPLC::Startup() {
    if (device == nullptr) return 0;
    device->ConfigurePDOs(kCommunication, kMapping);
    ReadAlarms();
    return 0;
}

// Character k of the alarm text is the low byte of alarm register k plus '0': the states 0 and 1 read
// as the digits. A failed read leaves every register 0. A value beyond the printable characters reads
// as '?', so the text stays plain ASCII.
void SchneiderPLC::ReadAlarms() {
    std::array<uint8_t, 2 * kAlarmCount> registers{};
    device->ReadObject(kAlarmRegister, 0, static_cast<uint32_t>(registers.size()), registers.data(), nullptr);
    std::string text(kAlarmCount, '0');
    for (size_t k = 0; k < kAlarmCount; ++k) {
        // The high byte plays no part. A low byte of 78 gives '~', the last printable character;
        // 79 would give 127 and becomes '?'.
        const int character = '0' + registers[2 * k + 1];  // each register high byte first
        text[k] = character <= '~' ? static_cast<char>(character) : '?';
    }
    {
        // The text is built outside the lock and swapped in whole, so AlarmText can't see a
        // half-filled one and doesn't wait for the fieldbus read.
        std::lock_guard lock(alarmMutex_);
        alarmText_ = text;
    }
    if (logFlags != 0) Log("Diagnostica analog i/o M221 n.%d = %s", plcNumber, text.c_str());
}

#pragma once
// The CAN adapter library the main program links for the firmware update of a node: a device list,
// devices, their CAN controller (bit timing, start/stop, acceptance filter) and message channels
// with receive and transmit queues, over the virtual bus (boards and bus: see adapter.h).
//
// Every call returns VCI3_OK (0) or an error code; Vci3FormatError gives its text.
#include <cstdint>

inline constexpr uint32_t VCI3_OK = 0;
inline constexpr uint32_t VCI3_E_FAIL = 0xE0010001;
inline constexpr uint32_t VCI3_E_INVALID_HANDLE = 0xE0010002;
inline constexpr uint32_t VCI3_E_INVALID_ARG = 0xE0010003;
inline constexpr uint32_t VCI3_E_NO_MORE_ITEMS = 0xE0010004;
inline constexpr uint32_t VCI3_E_NOT_READY = 0xE0010005;  // controller not started or channel not active
inline constexpr uint32_t VCI3_E_NOT_FOUND = 0xE0010006;  // the device is not there (bus unreachable)
inline constexpr uint32_t VCI3_E_ACCESS_DENIED = 0xE0010007;
inline constexpr uint32_t VCI3_E_RX_QUEUE_EMPTY = 0xE0010012;
inline constexpr uint32_t VCI3_E_TX_QUEUE_FULL = 0xE0010013;

using Vci3Handle = uint64_t;  // 0 is no handle

struct Vci3DeviceInfo {
    uint32_t deviceId = 0;
    char description[64] = {};
};

// Message types (low byte of info) and flags.
inline constexpr uint32_t VCI3_MSG_DATA = 0;
inline constexpr uint32_t VCI3_MSG_INFO = 1;
inline constexpr uint32_t VCI3_MSG_ERROR = 2;  // data[0]: 1 error frame seen on the bus
inline constexpr uint32_t VCI3_INFO_TYPE_MASK = 0xFF;
inline constexpr int VCI3_INFO_LENGTH_SHIFT = 16;  // bits 16-19: data length
inline constexpr uint32_t VCI3_INFO_LENGTH_MASK = 0xFu << VCI3_INFO_LENGTH_SHIFT;
inline constexpr uint32_t VCI3_INFO_EXTENDED = 1u << 20;
inline constexpr uint32_t VCI3_INFO_OVERRUN = 1u << 21;  // messages were lost before this one
inline constexpr uint32_t VCI3_INFO_SELF = 1u << 22;     // on send: also deliver to this channel (ignored)
inline constexpr uint32_t VCI3_INFO_RTR = 1u << 23;

struct Vci3Message {
    uint32_t timestamp = 0;  // bus time, microseconds
    uint32_t id = 0;
    uint32_t info = 0;
    uint8_t data[8] = {};
};

uint32_t Vci3Initialize();
// Text of a result code into text (size bytes, always terminated).
uint32_t Vci3FormatError(uint32_t code, char* text, uint32_t size);

uint32_t Vci3OpenDeviceList(Vci3Handle* list);
// VCI3_E_NO_MORE_ITEMS after the last device.
uint32_t Vci3NextDevice(Vci3Handle list, Vci3DeviceInfo* info);
uint32_t Vci3CloseDeviceList(Vci3Handle list);
uint32_t Vci3OpenDevice(uint32_t deviceId, Vci3Handle* device);
uint32_t Vci3CloseDevice(Vci3Handle device);

uint32_t Vci3OpenController(Vci3Handle device, uint32_t number, Vci3Handle* controller);
uint32_t Vci3CloseController(Vci3Handle controller);
// mode 5: standard identifiers and error frames; btr0/btr1: bus-timing registers of an 8 MHz
// controller (0x00/0x1C: 500 kbit/s). Leaves the controller stopped.
uint32_t Vci3InitController(Vci3Handle controller, uint8_t mode, uint8_t btr0, uint8_t btr1);
uint32_t Vci3StartController(Vci3Handle controller, bool start);
// Standard identifiers: code and mask hold identifier << 1 | remote bit; a message passes when
// (its code & mask) == (code & mask). Only while the controller is stopped.
uint32_t Vci3SetAcceptance(Vci3Handle controller, uint32_t code, uint32_t mask);

uint32_t Vci3OpenChannel(Vci3Handle device, uint32_t number, bool exclusive, Vci3Handle* channel);
uint32_t Vci3CloseChannel(Vci3Handle channel);
uint32_t Vci3InitChannel(Vci3Handle channel, uint16_t rxSize, uint16_t rxThreshold, uint16_t txSize,
                         uint16_t txThreshold);
uint32_t Vci3ActivateChannel(Vci3Handle channel, bool active);
// Waits at most timeoutMs for a message; VCI3_E_RX_QUEUE_EMPTY when none came.
uint32_t Vci3ReadMessage(Vci3Handle channel, uint32_t timeoutMs, Vci3Message* message);
// VCI3_E_TX_QUEUE_FULL when the frame cannot be queued now.
uint32_t Vci3SendMessage(Vci3Handle channel, const Vci3Message* message);

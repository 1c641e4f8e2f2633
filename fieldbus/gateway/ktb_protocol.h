#pragma once
// The wire formats of the KTB204 Ethernet-to-CAN gateway, seen from the host:
//   - port 50000: 64-byte commands, each answered by a 64-byte reply (byte 0 = status, 0 = success),
//     and the master heartbeat (KTB_ETH_WATCHDOG frames);
//   - port 50001, gateway to host: frames of a uint16 length (at most 1500) and records {code, length
//     with header, payload} that fill the frame exactly;
//   - port 50001, host to gateway: 16-byte PDO records, back to back;
//   - a separate port-50001 connection: the firmware transfer (start request, packets of S-record
//     lines with their echo, end request with the 8-bit running sum).
// Every field is little-endian at a fixed offset and is read and written one by one.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ktb {

inline constexpr uint16_t kCommandPort = 50000;
inline constexpr uint16_t kEventPort = 50001;
inline constexpr size_t kCommandSize = 64;
inline constexpr size_t kMaxFrame = 1500;
inline constexpr size_t kPdoRecordSize = 16;
inline constexpr uint8_t kFunctionBlockLine = 5;
inline constexpr uint8_t kAllFunctionBlockValues = 255;  // RD_PDO_OBJECT PDO number: all four values

using Frame64 = std::array<uint8_t, kCommandSize>;
static_assert(sizeof(Frame64) == 64);

enum Command : uint32_t {
    KTB_GET_VERSION = 0,
    KTB_LCAN_NODE_CONFIG = 1,
    KTB_WRITE_SDO = 2,
    KTB_READ_SDO = 3,
    KTB_LCAN_OPERATIONAL = 4,
    KTB_LCAN_REINIT_ALL = 5,
    KTB_LCAN_CONFIG_DONE = 6,
    KTB_LCAN_GET_STATUS = 7,
    KTB_LCAN_GET_ERROR_DETAILS = 8,
    KTB_CONF_MAPPED_IN = 10,
    KTB_ETH_WATCHDOG = 13,
    KTB_UPDATE_MAIN_FIRMWARE = 14,
    KTB_LCAN_NET_CONFIG = 15,
    KTB_RESET_BOARD = 16,
    KTB_FB_NEW = 18,
    KTB_REFRESH_MAPPED_OBJECT = 24,
    KTB_STOP_CONNECTION = 25,
    KTB_PDO_TO_PDO_MAP = 26,
    kLastNamedCommand = 30,
};

// The name of a command code in the log; a name beginning with '#' is not traced. Null above 30.
const char* CommandName(uint32_t code);

uint32_t CommandCode(std::span<const uint8_t, kCommandSize> frame);
Frame64 MakeCommand(uint32_t code);

// --- Requests ---
struct NodeConfig {
    uint8_t line = 0;
    uint8_t node = 0;
    std::array<uint8_t, 8> kindAndPdos{};  // the node's kind byte and its 7 PDO bytes
    uint8_t supervision = 0;
    uint16_t guardTime = 0;
    uint8_t lifeTimeFactor = 0;
    uint32_t heartbeat1 = 0;
    uint32_t heartbeat2 = 0;
    uint8_t consumerNode = 0;
};
Frame64 NodeConfigRequest(const NodeConfig& c);

inline constexpr size_t kMaxSdoData = kCommandSize - 12;  // bytes of SDO data a write carries
// Null when the data does not fit into the frame.
std::optional<Frame64> WriteSdoRequest(uint8_t line, uint8_t node, uint16_t index, uint8_t subindex,
                                       std::span<const uint8_t> data);
Frame64 ReadSdoRequest(uint8_t line, uint8_t node, uint16_t index, uint8_t subindex, uint8_t length);
Frame64 ReinitAllRequest();
Frame64 ErrorDetailsRequest(uint8_t line);

struct MappedInput {
    uint8_t entry = 0;  // position + 1 in the gateway's list
    bool enable = false;
    uint8_t line = 0;
    uint8_t node = 0;
    uint8_t pdo = 0;  // 15 goes out as 255
    uint8_t kind = 0;
    uint8_t size = 14;
    uint32_t parameter = 0;
    bool functionBlock = false;  // the parameter is 16 bits wide for function blocks
};
Frame64 MappedInputRequest(const MappedInput& m);

// The master heartbeat; the last one before a disconnect carries 0 in its words at +8 and +12.
Frame64 WatchdogRequest(bool last);
// Bit rate of the gateway lines in kbit/s from the selector: 1 125, 2 250, 4 1000, otherwise 500.
uint16_t BaudKbit(int32_t selector);
Frame64 NetConfigRequest(bool line0Used, bool line1Used, uint16_t kbit);
Frame64 ResetBoardRequest();
Frame64 StopConnectionRequest();
Frame64 FbNewRequest(int32_t kind);
Frame64 PdoToPdoMapRequest(uint32_t source, uint32_t destination);

// --- Replies ---
inline bool ReplyOk(std::span<const uint8_t, kCommandSize> reply) {
    return reply[0] == 0;
}

struct Version {
    uint32_t cpu = 0;
    uint32_t can = 0;
};
Version ParseVersion(std::span<const uint8_t, kCommandSize> reply);
// The first four decimal digits of a reported CAN firmware number (which may carry more).
uint32_t LeadingDigits(uint32_t value, int digits);

// Copies the data of a KTB_READ_SDO reply into out (at most out.size() bytes and never beyond the
// reply) and answers the byte count the gateway reported.
uint8_t CopySdoData(std::span<const uint8_t, kCommandSize> reply, std::span<uint8_t> out);

inline constexpr uint32_t kLineErrorBit = 0x20;
struct LineStatus {
    uint8_t system = 0;
    uint32_t line0 = 0;
    uint32_t line1 = 0;
};
LineStatus ParseLineStatus(std::span<const uint8_t, kCommandSize> reply);

inline constexpr uint32_t kDetailLineError = 1001;
inline constexpr uint32_t kDetailNodeError = 1002;
struct ErrorDetails {
    uint32_t code = 0;   // +4: 1001 line error, 1002 node error
    uint32_t word8 = 0;  // +8
    uint32_t word12 = 0;
    uint8_t node = 0;
    uint8_t module = 0;
    std::array<uint8_t, 5> counters{};
};
ErrorDetails ParseErrorDetails(std::span<const uint8_t, kCommandSize> reply);

// --- Event stream (gateway to host) ---
enum EventCode : uint8_t {
    HEARTBEAT = 91,
    LCAN_STATE_CHANGED = 94,
    BRIDGE_STATE_CHANGED = 95,
    EMCY_OBJECT = 96,
    RD_PDO_OBJECT = 97,
};

struct RawRecord {
    uint8_t code = 0;
    uint8_t length = 0;
    std::span<const uint8_t> bytes;  // the whole record, header included
};

enum class RecordStep {
    Record,      // `out` holds the next record
    End,         // the frame was walked exactly
    ZeroLength,  // a record length of 0: the rest of the frame is dropped
    Overrun,     // a record claims more bytes than the frame has left: the rest is dropped
};
// Takes the record at `offset` of the frame body and moves `offset` past it.
RecordStep NextRecord(std::span<const uint8_t> frame, size_t& offset, RawRecord& out);

struct HeartbeatEvent {
    bool failure = false;
    std::array<uint32_t, 8> failureWords{};  // +8 ... +36
    std::array<uint32_t, 9> status{};        // +12, +16 ... +44
    uint32_t statusWord1 = 0;                // +48
    uint32_t statusWord2 = 0;                // +52
    uint16_t resetCounter = 0;               // +56
};
struct LcanStateEvent {
    uint8_t system = 0;
    uint32_t line0Status = 0, line0Error = 0, line1Status = 0, line1Error = 0;
    std::array<uint32_t, 3> info{};
};
struct BridgeStateEvent {
    uint8_t error = 0;
    uint32_t status = 0;
    uint32_t powerError = 0;
};
struct EmcyEvent {
    uint8_t line = 0;
    uint8_t node = 0;
    uint16_t code = 0;
    uint8_t errorRegister = 0;
    std::array<uint8_t, 5> data{};
};
struct PdoEvent {
    uint8_t line = 0;
    uint8_t node = 0;
    uint8_t pdo = 0;  // from 1; 255: all four values of a function block
    uint8_t direction = 0;
    std::array<uint64_t, 4> values{};  // values[0] unless pdo is 255
    std::optional<uint32_t> timestamp;
};

// Each decoder answers nothing when the record is too short for its fields.
std::optional<HeartbeatEvent> DecodeHeartbeat(const RawRecord& r);
std::optional<LcanStateEvent> DecodeLcanState(const RawRecord& r);
std::optional<BridgeStateEvent> DecodeBridgeState(const RawRecord& r);
std::optional<EmcyEvent> DecodeEmcy(const RawRecord& r);
std::optional<PdoEvent> DecodePdo(const RawRecord& r);

// --- PDO records (host to gateway) ---
inline constexpr uint8_t kPdoRecordCode = 98;
struct PdoRecord {
    uint8_t line = 0;
    uint8_t node = 0;
    uint8_t pdo = 0;  // from 1
    uint64_t value = 0;
};
void EncodePdoRecord(const PdoRecord& r, std::span<uint8_t, kPdoRecordSize> out);
std::optional<PdoRecord> DecodePdoRecord(std::span<const uint8_t, kPdoRecordSize> in);

// --- Firmware transfer ---
inline constexpr uint32_t kFirmwareCpu = 14;
inline constexpr uint32_t kFirmwareCan = 42;
inline constexpr uint32_t kFirmwareNode = 48;
inline constexpr uint8_t kLastPacketEcho = 0xFE;

Frame64 FirmwareStartRequest(uint32_t command, uint32_t lineCount, uint8_t line, uint8_t node);
Frame64 FirmwareEndRequest(uint32_t startCommand, uint8_t sum);
inline bool FirmwareAccepted(std::span<const uint8_t, kCommandSize> reply) {
    return reply[0] == 1;
}

// The lines of a firmware file without their line ends (LF or CR LF), read without blocking: nothing for
// a file that cannot be read or is larger than any firmware, a pipe in its place too.
std::optional<std::vector<std::string>> ReadFirmwareLines(const std::string& file);
// Lines per packet: 10, or 9 when the number of lines is a multiple of 10.
size_t LinesPerPacket(size_t lineCount);
// One packet: its line count, then each line with CR LF.
std::vector<uint8_t> BuildPacket(std::span<const std::string> lines);
// The running sum of a packet: every byte of its lines plus its line count.
uint8_t PacketSum(std::span<const uint8_t> packet);
// Whether the gateway's echo answers the packet (0xFE in place of the count for the last one).
bool EchoMatches(std::span<const uint8_t> packet, std::span<const uint8_t> echo, bool last);
// The record type digit of an S-record line ('0' to '9'), 0 for a line that is not one.
char SRecordType(std::string_view line);
inline bool IsEndRecord(char type) {
    return type == '7' || type == '8';
}

}  // namespace ktb

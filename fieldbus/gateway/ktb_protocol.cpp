/*
 * Translates between plain values and the gateway's byte layouts, keeping no state between calls
 * and doing no network traffic. The request builders start from MakeCommand, whose frame is
 * zeroed, so each writes just the bytes it uses and the others go out as 0. For incoming events,
 * NextRecord cuts a frame into records, and the matching Decode function checks a record's length
 * before reading its fields. Those records are views into the caller's frame, which must outlive
 * them. For firmware, ReadFirmwareLines yields the lines, BuildPacket packs a group of them, and
 * the sums from PacketSum end up in FirmwareEndRequest.
 */
#include "fieldbus/gateway/ktb_protocol.h"

#include <algorithm>
#include <sstream>

#include "oslayer/fs/whole_file.h"
#include "oslayer/net/le_bytes.h"

namespace ktb {

namespace le = os::le;

namespace {

// Indexed by command code, so the position of an entry is its meaning and numbers such as "17"
// hold the place of codes without a name. Dropping an entry still compiles, but shifts the later
// names and leaves a null at the end.
constexpr std::array<const char*, kLastNamedCommand + 1> kNames = {
    "KTB_GET_VERSION",
    "#KTB_LCAN_NODE_CONFIG",
    "#KTB_WRITE_SDO",
    "#KTB_READ_SDO",
    "KTB_LCAN_OPERATIONAL",
    "KTB_LCAN_REINIT_ALL",
    "KTB_LCAN_CONFIG_DONE",
    "KTB_LCAN_GET_STATUS",
    "KTB_LCAN_GET_ERROR_DETAILS",
    "KTB_BRIDGE_CAN_CONFIG",
    "#KTB_CONF_MAPPED_IN",
    "KTB_BRIDGE_CAN_NG_START",
    "KTB_BRIDGE_NMT_COMMAND",
    "KTB_ETH_WATCHDOG",
    "KTB_UPDATE_MAIN_FIRMWARE",
    "KTB_LCAN_NET_CONFIG",
    "KTB_RESET_BOARD",
    "17",
    "#KTB_FB_NEW",
    "KTB_FB_DELETE",
    "KTB_GET_SET_TEMPERATURE",
    "KTB_GET_SET_DATE_AND_TIME",
    "KTB_WRITE_EEPROM",
    "KTB_READ_EEPROM",
    "KTB_REFRESH_MAPPED_OBJECT",
    "KTB_STOP_CONNECTION",
    "KTB_PDO_TO_PDO_MAP",
    "27",
    "28",
    "29",
    "KTB_SET_BOARD_MODE",
};

// Minimum record lengths: the last field each decoder reads ends there.
constexpr size_t kHeartbeatLength = 58;
constexpr size_t kLcanStateLength = 40;
constexpr size_t kBridgeStateLength = 20;
constexpr size_t kEmcyLength = 18;
constexpr size_t kPdoLength = 16;
// Not a minimum like its neighbours: DecodePdo takes a timestamp only from a record of exactly
// this length, 16 bytes plus a 4-byte stamp.
constexpr size_t kPdoStampedLength = 20;
// Four 8-byte values from offset 8: 8 + 4 * 8 = 40.
constexpr size_t kPdoAllValuesLength = 40;

template <typename T>
T field(const RawRecord& r, size_t offset) {
    // Offsets count from the start of the record, header included. The decoder must have compared
    // r.length with its minimum before calling this.
    return le::get<T>(r.bytes, offset);
}

}  // namespace

const char* CommandName(uint32_t code) {
    return code <= kLastNamedCommand ? kNames[code] : nullptr;
}

uint32_t CommandCode(std::span<const uint8_t, kCommandSize> frame) {
    return le::get<uint32_t>(frame, 0);
}

Frame64 MakeCommand(uint32_t code) {
    Frame64 f{};
    le::put<uint32_t>(f, 0, code);
    return f;
}

Frame64 NodeConfigRequest(const NodeConfig& c) {
    Frame64 f = MakeCommand(KTB_LCAN_NODE_CONFIG);
    f[4] = c.line;
    f[5] = c.node;
    f[6] = 1;
    // Fills bytes 7 to 14, directly in front of the supervision byte at 15; a longer array would
    // run into it.
    for (size_t i = 0; i < c.kindAndPdos.size(); ++i) f[7 + i] = c.kindAndPdos[i];
    f[15] = c.supervision;
    le::put<uint16_t>(f, 16, c.guardTime);
    f[20] = c.lifeTimeFactor;
    // The heartbeats sit at 22 and 26, which are not multiples of four, so a plain struct laid
    // over the frame would not match this layout.
    le::put<uint32_t>(f, 22, c.heartbeat1);
    le::put<uint32_t>(f, 26, c.heartbeat2);
    f[30] = c.consumerNode;
    return f;
}

// Common head of both SDO requests. Bytes 10 and 11 stay 0, and the data of a write begins at 12.
static Frame64 SdoRequest(uint32_t code, uint8_t line, uint8_t node, uint16_t index, uint8_t subindex,
                          uint8_t length) {
    Frame64 f = MakeCommand(code);
    f[4] = line;
    f[5] = node;
    le::put<uint16_t>(f, 6, index);
    f[8] = subindex;
    f[9] = length;
    return f;
}

std::optional<Frame64> WriteSdoRequest(uint8_t line, uint8_t node, uint16_t index, uint8_t subindex,
                                       std::span<const uint8_t> data) {
    // The limit is 64 - 12 = 52 bytes, which end at byte 63. It also keeps the size within the
    // single length byte. Empty data passes and gives a request of length 0.
    if (data.size() > kMaxSdoData) return std::nullopt;
    Frame64 f = SdoRequest(KTB_WRITE_SDO, line, node, index, subindex, static_cast<uint8_t>(data.size()));
    std::copy(data.begin(), data.end(), f.begin() + 12);
    return f;
}

Frame64 ReadSdoRequest(uint8_t line, uint8_t node, uint16_t index, uint8_t subindex, uint8_t length) {
    return SdoRequest(KTB_READ_SDO, line, node, index, subindex, length);
}

Frame64 ReinitAllRequest() {
    Frame64 f = MakeCommand(KTB_LCAN_REINIT_ALL);
    f[5] = 3;
    return f;
}

Frame64 ErrorDetailsRequest(uint8_t line) {
    Frame64 f = MakeCommand(KTB_LCAN_GET_ERROR_DETAILS);
    f[4] = line;
    return f;
}

Frame64 MappedInputRequest(const MappedInput& m) {
    Frame64 f = MakeCommand(KTB_CONF_MAPPED_IN);
    f[4] = m.entry;
    f[5] = m.enable ? 1 : 0;
    f[6] = m.line;
    f[7] = m.node;
    f[8] = m.pdo == 15 ? 255 : m.pdo;
    f[9] = m.kind;
    f[10] = m.size;
    // The narrow form leaves bytes 14 and 15 at 0. A parameter of 0x00012345 goes out as 45 23 00
    // 00 for a function block and as 45 23 01 00 otherwise.
    if (m.functionBlock)
        le::put<uint16_t>(f, 12, static_cast<uint16_t>(m.parameter));
    else
        le::put<uint32_t>(f, 12, m.parameter);
    return f;
}

Frame64 WatchdogRequest(bool last) {
    Frame64 f = MakeCommand(KTB_ETH_WATCHDOG);
    le::put<uint32_t>(f, 4, 1000);
    le::put<uint32_t>(f, 8, last ? 0 : 33);
    le::put<uint32_t>(f, 12, last ? 0 : 250);
    return f;
}

uint16_t BaudKbit(int32_t selector) {
    switch (selector) {
        case 1:
            return 125;
        case 2:
            return 250;
        case 4:
            return 1000;
        // Selectors are not a running scale: 3 lands here as well, as do 0 and negative values.
        default:
            return 500;
    }
}

Frame64 NetConfigRequest(bool line0Used, bool line1Used, uint16_t kbit) {
    Frame64 f = MakeCommand(KTB_LCAN_NET_CONFIG);
    f[4] = line0Used ? 1 : 0;
    f[5] = line1Used ? 1 : 0;
    le::put<uint16_t>(f, 6, kbit);
    le::put<uint16_t>(f, 8, kbit);
    return f;
}

Frame64 ResetBoardRequest() {
    Frame64 f = MakeCommand(KTB_RESET_BOARD);
    // Signed on the wire: -17 goes out as EF FF FF FF.
    le::put<int32_t>(f, 4, -17);
    return f;
}

Frame64 StopConnectionRequest() {
    Frame64 f = MakeCommand(KTB_STOP_CONNECTION);
    f[4] = 2;
    return f;
}

Frame64 FbNewRequest(int32_t kind) {
    Frame64 f = MakeCommand(KTB_FB_NEW);
    le::put<int32_t>(f, 4, kind);
    return f;
}

Frame64 PdoToPdoMapRequest(uint32_t source, uint32_t destination) {
    Frame64 f = MakeCommand(KTB_PDO_TO_PDO_MAP);
    f[4] = 1;
    le::put<uint32_t>(f, 12, source);
    le::put<uint32_t>(f, 16, destination);
    return f;
}

Version ParseVersion(std::span<const uint8_t, kCommandSize> reply) {
    // The word at 8 is passed over. The values fill Version in the order its members are declared,
    // so reordering the struct would swap them.
    return {le::get<uint32_t>(reply, 4), le::get<uint32_t>(reply, 12)};
}

// Divides by ten until the value is below 10^digits: 1234567 with 4 digits goes through 123456 and
// 12345 to 1234, while 999 stays as it is. At most 9 digits may be asked for, since 10^10 does not
// fit in limit.
uint32_t LeadingDigits(uint32_t value, int digits) {
    uint32_t limit = 1;
    for (int i = 0; i < digits; ++i) limit *= 10;
    while (value >= limit) value /= 10;
    return value;
}

// The result is the reported count, not the number of bytes copied: a reply reporting 8 bytes into
// a 4-byte buffer copies 4 and returns 8. The status in byte 0 is not looked at here.
uint8_t CopySdoData(std::span<const uint8_t, kCommandSize> reply, std::span<uint8_t> out) {
    const uint8_t count = reply[1];
    // The count comes off the wire and can be as high as 255, but only 60 bytes follow the 4-byte
    // head of the reply.
    const size_t n = std::min({static_cast<size_t>(count), out.size(), kCommandSize - 4});
    std::copy_n(reply.begin() + 4, n, out.begin());
    return count;
}

LineStatus ParseLineStatus(std::span<const uint8_t, kCommandSize> reply) {
    return {reply[1], le::get<uint32_t>(reply, 4), le::get<uint32_t>(reply, 8)};
}

ErrorDetails ParseErrorDetails(std::span<const uint8_t, kCommandSize> reply) {
    ErrorDetails d;
    d.code = le::get<uint32_t>(reply, 4);
    d.word8 = le::get<uint32_t>(reply, 8);
    d.word12 = le::get<uint32_t>(reply, 12);
    d.node = reply[16];
    d.module = reply[17];
    // Byte 18 is skipped; the counters occupy 19 to 23.
    for (size_t i = 0; i < d.counters.size(); ++i) d.counters[i] = reply[19 + i];
    return d;
}

// Moves offset only when it returns Record. After any other result a further call with the same
// offset gives the same answer, so the caller's loop has to stop there. A 5-byte frame with
// records of length 3 and 2 takes offset from 0 to 3 to 5, then End.
RecordStep NextRecord(std::span<const uint8_t> frame, size_t& offset, RawRecord& out) {
    if (offset >= frame.size()) return RecordStep::End;
    // A single byte left over cannot hold both code and length. The subtraction cannot wrap,
    // because offset is below the size here.
    if (frame.size() - offset < 2) return RecordStep::Overrun;
    const uint8_t length = frame[offset + 1];
    if (length == 0) return RecordStep::ZeroLength;
    // The length counts the two header bytes, so 1 is impossible and is reported as Overrun too.
    if (length < 2 || length > frame.size() - offset) return RecordStep::Overrun;
    out = {frame[offset], length, frame.subspan(offset, length)};
    offset += length;
    return RecordStep::Record;
}

std::optional<HeartbeatEvent> DecodeHeartbeat(const RawRecord& r) {
    if (r.length < kHeartbeatLength) return std::nullopt;
    HeartbeatEvent e;
    e.failure = r.bytes[8] != 0;
    for (size_t i = 0; i < e.failureWords.size(); ++i) e.failureWords[i] = field<uint32_t>(r, 8 + 4 * i);
    // The two arrays overlap: status[0] is the same word as failureWords[1], both at 12, and so on
    // up to the word at 36.
    for (size_t i = 0; i < e.status.size(); ++i) e.status[i] = field<uint32_t>(r, 12 + 4 * i);
    e.statusWord1 = field<uint32_t>(r, 48);
    e.statusWord2 = field<uint32_t>(r, 52);
    e.resetCounter = field<uint16_t>(r, 56);
    return e;
}

std::optional<LcanStateEvent> DecodeLcanState(const RawRecord& r) {
    if (r.length < kLcanStateLength) return std::nullopt;
    LcanStateEvent e;
    e.system = r.bytes[8];
    e.line0Status = field<uint32_t>(r, 12);
    e.line0Error = field<uint32_t>(r, 16);
    e.line1Status = field<uint32_t>(r, 20);
    e.line1Error = field<uint32_t>(r, 24);
    for (size_t i = 0; i < e.info.size(); ++i) e.info[i] = field<uint32_t>(r, 28 + 4 * i);
    return e;
}

std::optional<BridgeStateEvent> DecodeBridgeState(const RawRecord& r) {
    if (r.length < kBridgeStateLength) return std::nullopt;
    return BridgeStateEvent{r.bytes[8], field<uint32_t>(r, 12), field<uint32_t>(r, 16)};
}

std::optional<EmcyEvent> DecodeEmcy(const RawRecord& r) {
    if (r.length < kEmcyLength) return std::nullopt;
    EmcyEvent e;
    e.line = r.bytes[3];
    e.node = r.bytes[4];
    // Bytes 10 to 17 follow the CANopen emergency message: a 16-bit error code, the error register
    // and five further bytes.
    e.code = field<uint16_t>(r, 10);
    e.errorRegister = r.bytes[12];
    for (size_t i = 0; i < e.data.size(); ++i) e.data[i] = r.bytes[13 + i];
    return e;
}

std::optional<PdoEvent> DecodePdo(const RawRecord& r) {
    if (r.length < kPdoLength) return std::nullopt;
    PdoEvent e;
    e.line = r.bytes[3];
    e.node = r.bytes[4];
    e.pdo = r.bytes[5];
    e.direction = r.bytes[6];
    if (e.pdo == kAllFunctionBlockValues) {
        // The first check covers one value only; reading all four needs the longer record.
        if (r.length < kPdoAllValuesLength) return std::nullopt;
        for (size_t i = 0; i < e.values.size(); ++i) e.values[i] = field<uint64_t>(r, 8 + 8 * i);
    } else {
        e.values[0] = field<uint64_t>(r, 8);
        if (r.length == kPdoStampedLength) e.timestamp = field<uint32_t>(r, 16);
    }
    return e;
}

void EncodePdoRecord(const PdoRecord& r, std::span<uint8_t, kPdoRecordSize> out) {
    out[0] = kPdoRecordCode;
    // This length leaves out the two header bytes, 16 - 2 = 14, whereas the length of an incoming
    // event record includes them. Line and node also sit one byte earlier than in those records,
    // at 2 and 3.
    out[1] = kPdoRecordSize - 2;
    out[2] = r.line;
    out[3] = r.node;
    out[4] = r.pdo;
    out[5] = 8;
    // The buffer belongs to the caller and may hold old bytes, so the unused ones are cleared
    // explicitly.
    out[6] = 0;
    out[7] = 0;
    le::put<uint64_t>(out, 8, r.value);
}

std::optional<PdoRecord> DecodePdoRecord(std::span<const uint8_t, kPdoRecordSize> in) {
    // Accepts the fixed bytes EncodePdoRecord writes at 0, 1 and 5; bytes 6 and 7 are not
    // compared.
    if (in[0] != kPdoRecordCode || in[1] != kPdoRecordSize - 2 || in[5] != 8) return std::nullopt;
    return PdoRecord{in[2], in[3], in[4], le::get<uint64_t>(in, 8)};
}

Frame64 FirmwareStartRequest(uint32_t command, uint32_t lineCount, uint8_t line, uint8_t node) {
    Frame64 f = MakeCommand(command);
    le::put<uint32_t>(f, 4, lineCount);
    // Only a node transfer names its target, with line and node widened to 32-bit words here. For
    // the other start commands both arguments are ignored.
    if (command == kFirmwareNode) {
        le::put<uint32_t>(f, 8, line);
        le::put<uint32_t>(f, 12, node);
        le::put<uint32_t>(f, 16, 3);
    }
    return f;
}

Frame64 FirmwareEndRequest(uint32_t startCommand, uint8_t sum) {
    // CPU transfers end with 37; every other start command, 42 and 48 alike, ends with 43.
    Frame64 f = MakeCommand(startCommand == kFirmwareCpu ? 37 : 43);
    le::put<uint32_t>(f, 4, sum);
    return f;
}

std::optional<std::vector<std::string>> ReadFirmwareLines(const std::string& file) {
    constexpr uint64_t kMaxFirmwareFile = 64u << 20;
    const os::WholeFile whole = os::readWholeFile(file, kMaxFirmwareFile);
    if (whole.status != os::FileRead::kOk) return std::nullopt;
    std::vector<std::string> lines;
    std::istringstream in(whole.content);
    // A line end at the close of the file adds no extra line, but blank lines in between are kept
    // and count. An empty file gives an empty list, not a failure.
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
    }
    return lines;
}

// 25 lines split into 10, 10 and 5; 20 lines into 9, 9 and 2 instead of two full tens.
size_t LinesPerPacket(size_t lineCount) {
    return lineCount % 10 == 0 ? 9 : 10;
}

std::vector<uint8_t> BuildPacket(std::span<const std::string> lines) {
    // The braces make a vector of one byte holding the count; parentheses would make that many
    // zero bytes. The count has to fit in a byte. One line "S9" becomes 01 53 39 0D 0A.
    std::vector<uint8_t> packet{static_cast<uint8_t>(lines.size())};
    for (const std::string& line : lines) {
        packet.insert(packet.end(), line.begin(), line.end());
        packet.push_back('\r');
        packet.push_back('\n');
    }
    return packet;
}

// Wraps modulo 256, so adding the packets' sums in 8 bits gives the sum over the whole transfer:
// 200 and 100 make 44.
uint8_t PacketSum(std::span<const uint8_t> packet) {
    uint8_t sum = 0;
    for (uint8_t b : packet) sum = static_cast<uint8_t>(sum + b);
    return sum;
}

bool EchoMatches(std::span<const uint8_t> packet, std::span<const uint8_t> echo, bool last) {
    // The empty check comes first because the count byte is read next and the comparison starts
    // one past it.
    if (packet.empty() || echo.size() != packet.size()) return false;
    if (echo[0] != (last ? kLastPacketEcho : packet[0])) return false;
    return std::equal(packet.begin() + 1, packet.end(), echo.begin() + 1);
}

// Returns the digit as a character, so an S0 line gives '0' (48) and stays distinct from the 0 for
// no record. Only the first two characters are examined, not the rest of the line or its checksum.
char SRecordType(std::string_view line) {
    if (line.size() < 2 || (line[0] != 'S' && line[0] != 's') || line[1] < '0' || line[1] > '9') return 0;
    return line[1];
}

}  // namespace ktb

#pragma once
// The wire format of the peer-sharing links: a 24-byte header, little-endian, followed for some types by
// a payload of exactly 2080 bytes (requests, parameter descriptions, errors) or by 100 text bytes
// (parameter updates). Everything is (de)serialised field by field.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace share {

enum Code : uint8_t {
    CODE_NOP = 0,
    CODE_SET_CONNECTION_NAME = 1,
    CODE_LINK_VAR = 2,
    CODE_REVERSE_LINK_VAR = 3,
    CODE_LINK_PAR = 4,
    CODE_LINK_PAR_INIT = 5,
    CODE_REVERSE_LINK_PAR = 6,
    CODE_LINK_CMD = 7,
    CODE_REVERSE_LINK_CMD = 8,
    CODE_LINK_ERROR = 9,
    CODE_UPDATE_VAR = 10,
    CODE_UPDATE_PAR = 11,
    CODE_EXECUTE_CMD = 12,
    CODE_ERR = 13,
    CODE_ERR_ACK = 14,
    CODE_MSG = 15,
    CODE_MSG_ACK = 16,
    CODE_ENTER_OPERATIONAL = 17,
};

// Error codes carried by CODE_LINK_ERROR (and raised by the application as errors).
inline constexpr int32_t kErrorNotFound = 901;
inline constexpr int32_t kErrorTypeMismatch = 902;
inline constexpr int32_t kErrorBadAccess = 903;
inline constexpr int32_t kErrorQueueOverrun = 904;
inline constexpr int32_t kErrorConnectionLost = 905;

inline constexpr size_t kHeaderSize = 24;
inline constexpr size_t kPayloadSize = 2080;
inline constexpr size_t kParTextSize = 100;  // text bytes of CODE_UPDATE_PAR
inline constexpr size_t kNameSize = 40;      // a request's name field: 39 characters and the terminator

struct Header {
    uint8_t type = 0;
    uint8_t state = 0;   // CODE_EXECUTE_CMD: 0/1
    uint16_t count = 0;  // CODE_UPDATE_PAR: text bytes that follow
    uint64_t handleA = 0;
    uint64_t handleB = 0;  // or the value bytes of CODE_UPDATE_VAR, or the error code of CODE_LINK_ERROR

    int32_t commandCode() const { return static_cast<int32_t>(static_cast<uint32_t>(handleA)); }
    int32_t errorCode() const { return static_cast<int32_t>(static_cast<uint32_t>(handleB)); }
};

using HeaderBytes = std::array<uint8_t, kHeaderSize>;
HeaderBytes encodeHeader(const Header& h);
Header decodeHeader(const uint8_t* bytes);

// Payload of CODE_SET_CONNECTION_NAME, CODE_LINK_VAR, CODE_LINK_PAR and CODE_LINK_CMD.
struct Request {
    std::string name;  // at most 39 characters on the wire
    uint8_t typeCode = 0;
    uint8_t size = 0;
    uint8_t flag = 0;  // the requester wants to write
};
inline constexpr size_t kRequestTypeOffset = 40;
inline constexpr size_t kRequestSizeOffset = 41;
inline constexpr size_t kRequestFlagOffset = 42;
static_assert(kRequestFlagOffset < kPayloadSize);

std::vector<uint8_t> encodeRequest(const Request& r);
Request decodeRequest(const uint8_t* payload);  // payload of kPayloadSize bytes

// Payload of CODE_LINK_PAR_INIT: the description of a parameter.
struct ParInit {
    uint8_t type = 0;
    std::string format;  // at most 46 characters
    double min = 0, defaultValue = 0, max = 0, value = 0;
    std::string defaultText;  // at most 63 characters each
    std::string displayText;
    std::string rejected;
    std::vector<std::string> options;  // as many as fit, each terminated; an empty text ends the list
};
inline constexpr size_t kParFormatOffset = 1, kParFormatSize = 47;
inline constexpr size_t kParMinOffset = 48, kParDefaultOffset = 56, kParMaxOffset = 64, kParValueOffset = 72;
inline constexpr size_t kParDefaultTextOffset = 80, kParDisplayTextOffset = 144, kParRejectedOffset = 208;
inline constexpr size_t kParTextFieldSize = 64;
inline constexpr size_t kParOptionsOffset = 272, kParOptionsSize = 1808;
static_assert(kParFormatOffset + kParFormatSize == kParMinOffset);
static_assert(kParRejectedOffset + kParTextFieldSize == kParOptionsOffset);
static_assert(kParOptionsOffset + kParOptionsSize == kPayloadSize);

std::vector<uint8_t> encodeParInit(const ParInit& p);
ParInit decodeParInit(const uint8_t* payload);

// A text field of fixed size, always terminated within it (the last byte is ignored).
std::string readText(const uint8_t* field, size_t size);
void writeText(uint8_t* field, size_t size, const std::string& text);

// Payload length that follows a header of that type; for CODE_UPDATE_PAR the header's count.
size_t payloadLength(const Header& h);

// One received message with its whole payload (so the stream stays in step whatever a length says).
struct Message {
    Header header;
    std::vector<uint8_t> payload;
};

// The display text of a CODE_UPDATE_PAR payload: at most its first 100 bytes, up to the first zero.
std::string parUpdateText(const std::vector<uint8_t>& payload);

// Reads exactly n bytes into the buffer; false when the link ended.
using ReadExact = std::function<bool(uint8_t* buffer, size_t n)>;
// Reads one message; false when the link ended.
bool readMessage(const ReadExact& read, Message& out);

}  // namespace share

#pragma once
// The head controllers' wire records: the 32-byte command frame, the command codes, the fixed-size
// answers that are longer than one word, and the 128-byte records of the log connection. Every field
// is read and written byte by byte, little-endian; texts from the controller are taken up to their
// first zero byte and never past their field.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

namespace zrhc {

inline constexpr int kControllers = 8;
inline constexpr int kHeads = 8;

// Command codes of the command connection.
enum Command : int32_t {
    kVersion = 0,
    kBootState = 1,
    kHeadState = 3,
    kEnablePrint = 4,
    kJobFormat = 5,
    kDropMap = 6,
    kResetEncoder = 7,
    kReadValue8 = 8,
    kEncoderRatio = 9,
    kReadHeadValue11 = 11,
    kHeaterTarget = 12,
    kArmJob = 13,
    kBeginPrinting = 14,
    kStop = 15,
    kSuspend = 16,
    kWaveform = 18,
    kHeadMask = 19,
    kBoardVersions = 21,
    kFireClock = 22,
    kControllerValue23 = 23,
    kProgramPackage = 25,
    kReadVoltages = 26,
    kVoltageOffset = 27,
    kStatus = 29,
    kDropCounters = 31,
    kPassStart = 32,
    kSetTime = 33,
    kFire6 = 34,
    kFeatureMask = 35,
    kSetFeatureMask = 36,
    kSubVoltageOffsets = 39,
    kBoardUpdateProgress = 40,
    kEncoderMonitor = 41,
    kHeatingValue = 42,
    kTextSetting = 43,
    kHeadDrive = 44,
    kHeadSerial = 45,
    kSpitting = 46,
    kHeadsEnable = 47,
    kHeadsPower = 48,
};

// The text of a fixed-width field: up to its first zero byte, at most the field's width.
std::string FieldText(std::span<const uint8_t> field);

// One request on the command connection: the command code and seven argument words. Some commands
// carry bytes in place of argument words (the time of command 33, the drive pattern of 44, the
// sub-voltage offsets of 39).
class ZRHC_Request {
  public:
    static constexpr size_t kSize = 32;
    static constexpr int kArguments = 7;

    explicit ZRHC_Request(int32_t code) { SetWord(0, code); }
    ZRHC_Request(int32_t code, std::initializer_list<int32_t> arguments);

    int32_t Code() const { return Word(0); }
    // Argument n (1 to 7).
    int32_t Argument(int n) const { return Word(n); }
    void SetArgument(int n, int32_t value) { SetWord(n, value); }
    // Bytes from `offset` (4 to 31) on; what does not fit the frame is left out.
    void SetBytes(size_t offset, std::span<const uint8_t> bytes);

    std::span<const uint8_t, kSize> Bytes() const { return bytes_; }
    static ZRHC_Request Parse(std::span<const uint8_t, kSize> bytes);

  private:
    int32_t Word(int index) const;
    void SetWord(int index, int32_t value);
    std::array<uint8_t, kSize> bytes_{};
};
static_assert(ZRHC_Request::kSize == 4 * (1 + ZRHC_Request::kArguments));

// The answer of command 26: the voltage offset and four sub-voltage offsets.
struct VoltageAnswer {
    static constexpr size_t kOffsetSize = 4;
    static constexpr size_t kSubSize = 16;
    float offset = 0;
    std::array<float, 4> sub{};
    static VoltageAnswer Parse(std::span<const uint8_t, kOffsetSize> first,
                               std::span<const uint8_t, kSubSize> rest);
};
static_assert(VoltageAnswer::kSubSize == 4 * sizeof(float));

// The answer of command 45 after its word: the head type text.
inline constexpr size_t kHeadTypeSize = 10;

// The answer of command 31 of one controller: per head six 64-bit words, of which words 1 to 4 count
// the drops of drop sizes 1 to 4.
struct DropCounters {
    static constexpr size_t kSize = 384;
    static constexpr size_t kHeadStride = 48;
    static constexpr int kDropSizes = 4;
    std::array<std::array<int64_t, kDropSizes>, kHeads> drops{};
    static DropCounters Parse(std::span<const uint8_t, kSize> bytes);
};
static_assert(DropCounters::kSize == kHeads * DropCounters::kHeadStride);
static_assert(DropCounters::kHeadStride == 6 * sizeof(int64_t));

// One record of the log connection: a text line, or a report of one of five kinds with a value per
// head (and eight more bytes for kind 5).
struct ZRHC_LogRecord {
    static constexpr size_t kSize = 128;
    static constexpr size_t kTextOffset = 8;
    static constexpr size_t kTextSize = 120;
    static constexpr size_t kKindOffset = 12;
    static constexpr size_t kValuesOffset = 16;
    static constexpr size_t kBoardBytesOffset = 48;
    static constexpr size_t kBoardBytes = 8;

    bool isText = false;
    std::string text;  // text records: at most 120 characters
    int32_t kind = 0;  // report records: 1 to 5 are known, others are ignored
    std::array<int32_t, kHeads> values{};
    std::array<uint8_t, kBoardBytes> boardBytes{};

    static ZRHC_LogRecord Parse(std::span<const uint8_t, kSize> bytes);
};
static_assert(ZRHC_LogRecord::kTextOffset + ZRHC_LogRecord::kTextSize == ZRHC_LogRecord::kSize);
static_assert(ZRHC_LogRecord::kValuesOffset + 4 * kHeads == ZRHC_LogRecord::kBoardBytesOffset);

// Report kinds of the log connection.
enum ReportKind : int32_t {
    kReportFaults = 1,
    kReportErrors = 2,
    kReportEncoderMonitor = 3,
    kReportTemperatures = 4,
    kReportBoard = 5,
    kReportWarnings = 6,  // per head its warning bits
};

// Acknowledge bytes on a head's data connection.
enum Acknowledge : uint8_t {
    kAckLoaded = 1,
    kAckTriggered = 2,
    kAckLinkFailure = 3,
    kAckSectionTaken = 4,
    kAckFirstHeadError = 101,
};

}  // namespace zrhc

/*
 * Loads a firmware text file into one node over the first CAN adapter, on raw CAN messages.
 * UpdateNodeFirmware reads and checks the whole file first, then opens a Vci3Link and lets
 * Transfer run the phases in a fixed order: settle, drain, reset request, handshake, lines. The
 * phases share the link and its acceptance filter: RequestReset sets it to the node's reply
 * identifier, Handshake moves it to the bootloader's, and SendLines relies on it staying there.
 * The first failure ends the exchange without a retry, and the link's destructor then closes the
 * adapter.
 */
#include "fieldbus/access/xat_firmware.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <sstream>
#include <vector>

#include "frameworklib/log/zrf_log.h"
#include "oslayer/can/vci3.h"
#include "oslayer/fs/whole_file.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

constexpr auto kSettleTime = 5s;        // before the transfer and after a successful one
constexpr auto kResetReplyTime = 3s;    // for the confirmation of the reset request
constexpr auto kAnnounceTime = 10s;     // for the bootloader's 'k'
constexpr auto kReplyTime = 2s;         // for 'M' and every echo
constexpr auto kHelloTime = 20s;        // for 'h'
constexpr auto kSendTime = 2000ms;      // for room in the transmit queue
// A receive looks at its deadline only between such reads, so it can end about one slice late.
constexpr uint32_t kReadSliceMs = 10;   // one read of the receive queue
// The length byte is this total plus 128, and 127 + 128 = 255 is the largest value that fits. That
// leaves 125 characters for the text of a line.
constexpr size_t kMaxFramedLine = 127;  // a line and its CR LF must fit the length byte
// No line can start with this byte: even an empty one counts its CR LF and begins with 2 + 128 =
// 0x82.
constexpr uint8_t kEndOfLines = 0x80;

// The object index goes low byte first, so 0x4800 stands as 00 48 here and in the confirmation.
constexpr std::array<uint8_t, 8> kResetRequest = {0x2F, 0x00, 0x48, 0x00, 0x28, 0x00, 0x00, 0x00};
constexpr std::array<uint8_t, 4> kResetConfirmation = {0x60, 0x00, 0x48, 0x00};

}  // namespace

// The file is accepted or rejected as a whole, before the node is reset, so a bad line near the
// end cannot stop a transfer halfway. Blank lines are kept: they are sent and counted like others.
// The content of a line is not examined, only its length.
std::optional<std::vector<std::string>> ReadFirmwareLines(const std::string& file, int logSource) {
    // Read without blocking: a pipe in the file's place is no firmware.
    constexpr uint64_t kMaxFirmwareFile = 64u << 20;
    const os::WholeFile whole = os::readWholeFile(file, kMaxFirmwareFile);
    if (whole.status != os::FileRead::kOk) return std::nullopt;
    std::istringstream in(whole.content);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        // 125 characters give 127 and pass; 126 give 128, whose length byte would be 256 and wrap
        // to 0.
        if (line.size() + 2 > kMaxFramedLine) {
            LogPrintf(GetLog(), logSource, "UpdateFirmware: line %zu of %s too long", lines.size() + 1,
                      file.c_str());
            return std::nullopt;
        }
        lines.push_back(std::move(line));
    }
    // Without this check SendLines would go straight to the end record with a count of 0, after
    // the node had already been reset.
    if (lines.empty()) {
        LogPrintf(GetLog(), logSource, "UpdateFirmware: %s holds no line", file.c_str());
        return std::nullopt;
    }
    return lines;
}

namespace {

// One channel of the first CAN adapter, opened exclusively at 500 kbit/s.
class Vci3Link {
  public:
    // The callers here only compare with Message, so a time-out and a failure end the exchange
    // alike; the difference shows in the log.
    enum class Read { Message, Timeout, Failed };

    // Opens nothing yet. The clock is held by reference and must outlive the link.
    Vci3Link(os::Clock& clock, int logSource) : clock_(clock), logSource_(logSource) {}
    ~Vci3Link() { Close(); }
    Vci3Link(const Vci3Link&) = delete;
    Vci3Link& operator=(const Vci3Link&) = delete;

    // Each step needs the handle of an earlier one, and the first failure skips the rest. Handles
    // obtained until then stay in the members, where Close finds them, so a failed Open needs no
    // clean-up of its own.
    bool Open() {
        Vci3Handle list = 0;
        Vci3DeviceInfo info;
        if (!Check(Vci3Initialize()) || !Check(Vci3OpenDeviceList(&list))) return false;
        const bool found = Check(Vci3NextDevice(list, &info));
        // The list is closed before `found` is tested, so it is released whether or not there is
        // an adapter.
        Vci3CloseDeviceList(list);
        return found && Check(Vci3OpenDevice(info.deviceId, &device_)) &&
               Check(Vci3OpenController(device_, 0, &controller_)) &&
               Check(Vci3InitController(controller_, 5, 0x00, 0x1C)) &&
               Check(Vci3OpenChannel(device_, 0, true, &channel_)) &&
               Check(Vci3InitChannel(channel_, 1000, 1, 1000, 1)) &&
               Check(Vci3StartController(controller_, true)) && Check(Vci3ActivateChannel(channel_, true));
    }

    // Errors here become texts but change no result.
    void Close() {
        // Closes in the reverse order of opening. A handle of 0 was never opened and is passed
        // over, which covers an Open that failed halfway.
        if (channel_ != 0) {
            Check(Vci3ActivateChannel(channel_, false));
            Check(Vci3CloseChannel(channel_));
        }
        if (controller_ != 0) {
            Check(Vci3StartController(controller_, false));
            Check(Vci3CloseController(controller_));
        }
        if (device_ != 0) Check(Vci3CloseDevice(device_));
        // Makes a second Close do nothing.
        channel_ = controller_ = device_ = 0;
    }

    // Waits only for room in the transmit queue; true means the library took the message, not that
    // the node received it. Any result other than a full queue is final at once.
    bool Send(uint32_t id, const uint8_t* data, size_t length) {
        Vci3Message message;
        message.id = id;
        length = std::min<size_t>(length, 8);
        std::copy_n(data, length, message.data);
        // The length is ORed in below, so bits already in that field must go first.
        message.info &= ~(VCI3_INFO_LENGTH_MASK | VCI3_INFO_SELF);
        message.info |= static_cast<uint32_t>(length) << VCI3_INFO_LENGTH_SHIFT;
        const auto deadline = clock_.now() + kSendTime;
        for (;;) {
            const uint32_t result = Vci3SendMessage(channel_, &message);
            if (result != VCI3_E_TX_QUEUE_FULL) return Check(result);
            // At the deadline the queue-full result itself goes through Check, so it is logged and
            // becomes false.
            if (clock_.now() >= deadline) return Check(result);
            clock_.sleepFor(1ms);
        }
    }
    bool Send(uint32_t id, const Bytes& data) { return Send(id, data.data(), data.size()); }

    // The next data message within the timeout; error messages and messages with lost or extended
    // frames fail it.
    Read Receive(std::chrono::milliseconds timeout, Bytes& data) {
        const auto deadline = clock_.now() + timeout;
        for (;;) {
            Vci3Message message;
            const uint32_t result = Vci3ReadMessage(channel_, kReadSliceMs, &message);
            if (result == VCI3_E_RX_QUEUE_EMPTY) {
                // The deadline counts only when the queue is empty. A timeout of 0 therefore still
                // makes one read and takes a message that is already waiting.
                if (clock_.now() < deadline) continue;
                LogPrintf(GetLog(), logSource_, "VCI3_RecvMessage: timeout");
                return Read::Timeout;
            }
            if (!Check(result)) return Read::Failed;
            const uint32_t type = message.info & VCI3_INFO_TYPE_MASK;
            if (type == VCI3_MSG_ERROR) {
                std::snprintf(error_, sizeof error_, "CAN error 0x%02X", message.data[0]);
                LogPrintf(GetLog(), logSource_, "VCI3_RecvMessage: %s", error_);
                return Read::Failed;
            }
            // Messages that are neither data nor errors are passed over without restarting the
            // timeout.
            if (type != VCI3_MSG_DATA) continue;
            if (message.info & 0x00F00000) return Read::Failed;
            const size_t length =
                std::min<uint32_t>((message.info & VCI3_INFO_LENGTH_MASK) >> VCI3_INFO_LENGTH_SHIFT, 8);
            // Replaces the old content. A message without data bytes leaves `data` empty, so
            // callers test the size before they look at a byte.
            data.assign(message.data, message.data + length);
            return Read::Message;
        }
    }

    // Reads until a message that starts with `tag` comes, passing over others; false on a time-out
    // or failure.
    bool WaitFor(char tag, std::chrono::milliseconds timeout, Bytes& data) {
        // One deadline covers all messages: if another message comes 4 s into a 10 s wait, the
        // next Receive gets the remaining 6 s. A failed Receive, including a CAN error message,
        // ends the wait at once.
        const auto deadline = clock_.now() + timeout;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_.now());
            if (Receive(std::max(left, 0ms), data) != Read::Message) return false;
            if (!data.empty() && data[0] == static_cast<uint8_t>(tag)) return true;
        }
    }

    // Only messages with this standard identifier pass from now on.
    bool Filter(uint32_t id) {
        // The controller is stopped while the filter changes and then started again. The
        // identifier sits one bit up in the acceptance code, so 0x5C5 becomes 0xB8A, and the mask
        // 0xFFF covers all 12 bits. If a step fails the controller may stay stopped; the callers
        // then give up.
        return Check(Vci3StartController(controller_, false)) &&
               Check(Vci3SetAcceptance(controller_, id * 2, 0xFFF)) &&
               Check(Vci3StartController(controller_, true));
    }

    // Empties the receive queue.
    bool Drain() {
        // Discards messages of every type without waiting. Left in the queue, an old data message
        // would be taken for the answer to the reset request, and an old error message would fail
        // it.
        for (;;) {
            Vci3Message message;
            const uint32_t result = Vci3ReadMessage(channel_, 0, &message);
            if (result == VCI3_E_RX_QUEUE_EMPTY) return true;
            if (!Check(result)) return false;
        }
    }

  private:
    // True for VCI3_OK; otherwise the error's text is kept and logged.
    bool Check(uint32_t result) {
        if (result == VCI3_OK) return true;
        Vci3FormatError(result, error_, sizeof error_);
        LogPrintf(GetLog(), logSource_, "VCI3: %s", error_);
        return false;
    }

    os::Clock& clock_;
    const int logSource_;
    Vci3Handle device_ = 0;
    Vci3Handle controller_ = 0;
    Vci3Handle channel_ = 0;
    char error_[256] = {};
};

// The pipe to the node's bootloader with the running sum of every byte sent.
class BootloaderPipe {
  public:
    // One pipe must serve the whole file, because the sum starts at 0 and runs on across lines and
    // the end record. The single letters 'k', 'M' and 'R' are sent directly on the link and stay
    // out of the sum.
    BootloaderPipe(Vci3Link& link, uint8_t node) : link_(link), toNode_(0x640u + node) {}

    // Cuts the bytes into frames of 8, so 20 bytes go as 8, 8 and 4. The sum, modulo 256, includes
    // the length byte and CR LF and is updated once all frames are queued.
    bool Send(const Bytes& bytes) {
        for (size_t at = 0; at < bytes.size(); at += 8) {
            const size_t count = std::min<size_t>(8, bytes.size() - at);
            if (!link_.Send(toNode_, bytes.data() + at, count)) return false;
        }
        for (uint8_t b : bytes) sum_ = static_cast<uint8_t>(sum_ + b);
        return true;
    }
    // The next message must be `tag` followed by the running sum.
    bool ExpectEcho(char tag) {
        Bytes reply;
        // Unlike WaitFor this passes over nothing: a different message first, or a wrong sum,
        // fails the transfer. Bytes after the second are ignored.
        return link_.Receive(kReplyTime, reply) == Vci3Link::Read::Message && reply.size() >= 2 &&
               reply[0] == static_cast<uint8_t>(tag) && reply[1] == sum_;
    }
    uint8_t sum() const { return sum_; }

  private:
    Vci3Link& link_;
    const uint32_t toNode_;
    uint8_t sum_ = 0;
};

// Needs a line of at most 125 characters, which ReadFirmwareLines ensures. "S9" becomes 84 53 39
// 0D 0A; as the first line it brings the running sum to 0x27.
Bytes FramedLine(const std::string& line) {
    Bytes bytes;
    bytes.reserve(line.size() + 3);
    bytes.push_back(static_cast<uint8_t>(line.size() + 2 + 128));
    bytes.insert(bytes.end(), line.begin(), line.end());
    bytes.push_back('\r');
    bytes.push_back('\n');
    return bytes;
}

// The count goes low byte first: 300 lines give 80 2C 01 00 00.
Bytes EndOfLines(uint32_t count) {
    return {kEndOfLines, static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8),
            static_cast<uint8_t>(count >> 16), static_cast<uint8_t>(count >> 24)};
}

void Show(const NodeFirmwareUpdate& update, const char* text) {
    if (update.progress) update.progress(text);
}

// Restarts the node into its bootloader: 0 confirmed, 1 refused, -1 no answer.
int RequestReset(Vci3Link& link, uint8_t node) {
    // The filter is set before the request goes out, so that the answer can pass it.
    if (!link.Filter(0x580u + node) || !link.Send(0x600u + node, kResetRequest.data(), kResetRequest.size()))
        return kFirmwareFailed;
    Bytes reply;
    if (link.Receive(kResetReplyTime, reply) != Vci3Link::Read::Message) return kFirmwareFailed;
    // The first message decides: a short or different one counts as a refusal, while silence was
    // already reported as a failure above.
    if (reply.size() < 4 || !std::equal(kResetConfirmation.begin(), kResetConfirmation.end(), reply.begin()))
        return kFirmwareResetRefused;
    return kFirmwareUpdated;
}

// Moves the filter to the bootloader's identifier before waiting for it. The steps run strictly
// left to right, and WaitFor tolerates repeated announcements in between. The three waits together
// last at most about 10 + 2 + 20 = 32 s.
bool Handshake(Vci3Link& link, uint8_t node) {
    Bytes reply;
    return link.Filter(0x5C0u + node) && link.WaitFor('k', kAnnounceTime, reply) &&
           link.Send(0x640u + node, Bytes{'k'}) && link.Send(0x640u + node, Bytes{'M'}) &&
           link.WaitFor('M', kReplyTime, reply) && link.WaitFor('h', kHelloTime, reply);
}

bool SendLines(Vci3Link& link, const std::vector<std::string>& lines, const NodeFirmwareUpdate& update) {
    BootloaderPipe pipe(link, update.node);
    for (size_t done = 0; done < lines.size(); ++done) {
        // The next line goes out only after the echo for this one, so the node sets the pace and a
        // wrong sum stops at the line it concerns.
        if (!pipe.Send(FramedLine(lines[done])) || !pipe.ExpectEcho('c')) return false;
        char text[128];
        // Counts the line just confirmed: three lines show 33, 66 and 100%. A long device name is
        // cut to fit the buffer.
        std::snprintf(text, sizeof text, "Updating %s... %d%%", update.deviceName.c_str(),
                      static_cast<int>((done + 1) * 100 / lines.size()));
        Show(update, text);
    }
    // Sent through the pipe, so its five bytes are part of the sum that the 'o' must carry.
    if (!pipe.Send(EndOfLines(static_cast<uint32_t>(lines.size()))) || !pipe.ExpectEcho('o')) return false;
    // Logged before the restart request, so a restart that fails can be told from lines that were
    // not taken.
    LogPrintf(GetLog(), update.logSource, "UpdateFirmware: node %d took %zu lines, sum 0x%02X", update.node,
              lines.size(), pipe.sum());
    Bytes reply;
    return link.Send(0x640u + update.node, Bytes{'R'}) &&
           link.Receive(kReplyTime, reply) == Vci3Link::Read::Message && !reply.empty() && reply[0] == 'r';
}

int Transfer(Vci3Link& link, const std::vector<std::string>& lines, const NodeFirmwareUpdate& update,
             os::Clock& clock) {
    char text[128];
    std::snprintf(text, sizeof text, "Updating %s...", update.deviceName.c_str());
    Show(update, text);
    clock.sleepFor(kSettleTime);
    if (!link.Drain()) return kFirmwareFailed;
    // Handed on as it is, to keep a refusal (1) distinct from a failure (-1).
    if (const int reset = RequestReset(link, update.node); reset != kFirmwareUpdated) return reset;
    if (!Handshake(link, update.node) || !SendLines(link, lines, update)) return kFirmwareFailed;
    return kFirmwareUpdated;
}

}  // namespace

int UpdateNodeFirmware(const std::string& file, const NodeFirmwareUpdate& update) {
    os::Clock& clock = update.clock ? *update.clock : os::Clock::system();
    const auto lines = ReadFirmwareLines(file, update.logSource);
    if (!lines) return kFirmwareFailed;
    int result = kFirmwareFailed;
    {
        // The block ends the link's life before the closing wait, so the adapter is already
        // released while the node settles.
        Vci3Link link(clock, update.logSource);
        if (!link.Open()) return kFirmwareFailed;
        result = Transfer(link, *lines, update, clock);
    }
    LogPrintf(GetLog(), update.logSource, "UpdateFirmware: node %d %s (%d)", update.node,
              result == kFirmwareUpdated ? "updated" : "not updated", result);
    if (result == kFirmwareUpdated) clock.sleepFor(kSettleTime);
    return result;
}

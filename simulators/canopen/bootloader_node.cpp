/*
 * Runs a board that switches between application and bootloader, driven by received frames and
 * ticks. restart begins a quiet phase that a later tick ends; in bootloader mode the board then
 * announces itself, goes through a two-step handshake and streams bytes into current_. The first
 * streamed frame picks recordByte or lineByte for the whole transfer. A finished image goes
 * through commit into last_ and back to the application, while fail throws it away and returns to
 * announcing. The public methods take mutex_ and the private steps run under it.
 */
#include "simulators/canopen/bootloader_node.h"

#include <cctype>

namespace sim {

namespace {

constexpr unsigned kBlockSize = 80;
constexpr uint8_t kEndOfRecords = 0x04;
constexpr uint8_t kEndOfLines = 0x80;

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool isResetRequest(const Frame& f) {
    // 0x2F opens an expedited download of one byte, and index 0x4800 comes low byte first as 00
    // 48. The identifier is not looked at, so the caller has to check it.
    return !f.rtr && f.len >= 5 && f.data[0] == 0x2F && f.data[1] == 0x00 && f.data[2] == 0x48 &&
           f.data[3] == 0x00 && f.data[4] == 0x28;
}

bool validSRecord(const std::string& line) {
    if (line.size() < 4 || line[0] != 'S' || !std::isdigit(static_cast<unsigned char>(line[1]))) return false;
    if ((line.size() - 2) % 2 != 0) return false;
    std::vector<uint8_t> bytes;
    for (size_t i = 2; i < line.size(); i += 2) {
        const int hi = hexValue(line[i]), lo = hexValue(line[i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    // The count byte covers what follows it, the checksum included. In S9030000FC the bytes are 03
    // 00 00 FC, and 3 + 1 matches the 4 bytes.
    if (bytes[0] + 1u != bytes.size() || bytes.size() < 2) return false;
    uint8_t sum = 0;
    for (size_t i = 0; i + 1 < bytes.size(); ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
    // The checksum is the inverted low byte of the sum of the bytes before it: 03 + 00 + 00 gives
    // 03, inverted FC.
    return static_cast<uint8_t>(~sum) == bytes.back();
}

BootloaderNode::BootloaderNode(BootloaderOptions options) : options_(options) {}

void BootloaderNode::onPowerOn(NodeIo& io) {
    std::lock_guard lock(mutex_);
    restart(options_.startInBootloader ? Mode::Bootloader : Mode::Application, io);
}

void BootloaderNode::restart(Mode mode, NodeIo& io) {
    mode_ = mode;
    pipe_ = Pipe::Announcing;
    current_ = Image{};
    booting_ = true;
    bootDone_ = io.now() + options_.restartTime;
    // The first announcement is due as soon as the restart is over.
    nextAnnounce_ = bootDone_;
    // Only queued here; a tick sends the boot-up message once its time has come.
    if (mode == Mode::Application) outbox_.at(bootDone_, os::can::makeFrame(0x700 + options_.node, {0x00}));
}

void BootloaderNode::onFrame(const Frame& f, NodeIo& io) {
    std::lock_guard lock(mutex_);
    // booting_ is cleared by a tick, so frames are dropped until the first tick after the restart
    // time.
    if (silent_ || f.rtr || f.error || booting_) return;
    if (f.id == 0x600 + options_.node && isResetRequest(f)) {
        onResetRequest(f, io);
    } else if (f.id == 0x640 + options_.node && mode_ == Mode::Bootloader) {
        onPipe(f, io);
    }
}

void BootloaderNode::onTick(NodeIo& io) {
    std::lock_guard lock(mutex_);
    if (silent_) return;
    // Cleared before the rest, so the tick that ends the restart can also send the first
    // announcement.
    if (booting_ && io.now() >= bootDone_) booting_ = false;
    outbox_.flush(io);
    if (!booting_ && mode_ == Mode::Bootloader && pipe_ == Pipe::Announcing && io.now() >= nextAnnounce_) {
        io.send(os::can::makeFrame(toHost(), {'k'}));
        nextAnnounce_ = io.now() + options_.announcePeriod;
    }
}

void BootloaderNode::onResetRequest(const Frame&, NodeIo& io) {
    io.send(os::can::makeFrame(static_cast<uint16_t>(0x580 + options_.node),
                               {0x60, 0x00, 0x48, 0x00, 0, 0, 0, 0}));
    // The confirmation is sent before this. In bootloader mode the same request starts over and
    // drops a transfer in progress.
    restart(Mode::Bootloader, io);
}

void BootloaderNode::onPipe(const Frame& f, NodeIo& io) {
    const bool single = f.len == 1;
    // The handshake: 'M' counts only after 'k', and other frames change nothing. Announcing stops
    // with 'k', because onTick sends only in the Announcing state.
    if (pipe_ != Pipe::Streaming && pipe_ != Pipe::Finishing) {
        if (single && f.data[0] == 'k') {
            pipe_ = Pipe::GotK;
        } else if (single && f.data[0] == 'M' && pipe_ == Pipe::GotK) {
            io.send(os::can::makeFrame(toHost(), {'M'}));
            io.send(os::can::makeFrame(toHost(), {'h'}));
            pipe_ = Pipe::Streaming;
            current_ = Image{};
            sum_ = 0;
            blockCount_ = 0;
            recordLeft_ = lineLeft_ = 0;
            inEndMarker_ = false;
        }
        return;
    }
    if (pipe_ == Pipe::Finishing) {
        if (single && f.data[0] == 'R') {
            io.send(os::can::makeFrame(toHost(), {'r'}));
            commit(io);
        }
        return;
    }
    // A first frame of one byte is the count byte of a record; a longer one belongs to the lines
    // form.
    if (current_.form == Transfer::None) current_.form = single ? Transfer::Records : Transfer::Lines;
    // The state is checked before each byte, so what is left of a frame after an error or the end
    // of the transfer is ignored.
    for (uint8_t i = 0; i < f.len && pipe_ == Pipe::Streaming; ++i) {
        if (current_.form == Transfer::Records)
            recordByte(f.data[i], io);
        else
            lineByte(f.data[i], io);
    }
}

void BootloaderNode::echo(char tag, NodeIo& io) {
    // Adding 1 always gives a wrong sum, also for 0xFF, which becomes 0.
    const uint8_t value = corruptEchoes_ ? static_cast<uint8_t>(sum_ + 1) : sum_;
    if (tag == 0)
        io.send(os::can::makeFrame(toHost(), {value}));
    else
        io.send(os::can::makeFrame(toHost(), {static_cast<uint8_t>(tag), value}));
}

void BootloaderNode::recordByte(uint8_t b, NodeIo& io) {
    sum_ = static_cast<uint8_t>(sum_ + b);
    bool end = false;
    if (recordLeft_ == 0) {
        if (b == kEndOfRecords) {
            end = true;
        } else if (b < 2) {
            fail("record count " + std::to_string(b) + " too small", io);
            return;
        } else {
            record_.assign(1, b);
            // The count includes its own byte, so a count of 6 leaves five bytes to come. Counts 0
            // and 1 would leave none and are refused above.
            recordLeft_ = b - 1u;
        }
    } else {
        record_.push_back(b);
        if (--recordLeft_ == 0) recordComplete();
    }
    // Blocks are counted over the byte stream, so their end may fall inside a record.
    if (++blockCount_ == kBlockSize) {
        echo(0, io);
        sum_ = 0;
        blockCount_ = 0;
    }
    if (end) {
        // When the ending byte is also the 80th of its block, the block echo goes out first and
        // this one carries 0.
        echo(0, io);
        commit(io);
    }
}

void BootloaderNode::recordComplete() {
    current_.records.push_back(record_);
    const size_t width = options_.addressBytes;
    if (record_.size() <= 1 + width) return;
    uint32_t address = 0;
    // With two address bytes, the record 06 10 00 AA BB CC writes AA, BB and CC to 0x1000 to
    // 0x1002. A later record overwrites bytes at the same address.
    for (size_t i = 1; i <= width; ++i) address = address << 8 | record_[i];
    for (size_t i = 1 + width; i < record_.size(); ++i)
        current_.memory[address + static_cast<uint32_t>(i - 1 - width)] = record_[i];
}

void BootloaderNode::lineByte(uint8_t b, NodeIo& io) {
    sum_ = static_cast<uint8_t>(sum_ + b);
    if (inEndMarker_) {
        endMarker_.push_back(b);
        if (endMarker_.size() < 4) return;
        // The line count arrives low byte first.
        const uint32_t count = uint32_t{endMarker_[0]} | uint32_t{endMarker_[1]} << 8 |
                               uint32_t{endMarker_[2]} << 16 | uint32_t{endMarker_[3]} << 24;
        if (count != current_.lines.size()) {
            fail("line count " + std::to_string(count) + " but " + std::to_string(current_.lines.size()) +
                     " lines",
                 io);
            return;
        }
        echo('o', io);
        pipe_ = Pipe::Finishing;
        return;
    }
    if (lineLeft_ == 0) {
        if (b == kEndOfLines) {
            inEndMarker_ = true;
            endMarker_.clear();
            return;
        }
        // The length includes the line end: S9030000FC with CR LF has 12 characters and is
        // announced as 0x8C.
        lineLeft_ = static_cast<uint8_t>(b - 128);
        line_.clear();
        if (lineLeft_ == 0) fail("empty line", io);
        return;
    }
    line_.push_back(static_cast<char>(b));
    if (--lineLeft_ == 0) lineComplete(io);
}

void BootloaderNode::lineComplete(NodeIo& io) {
    std::string text = line_;
    // A line without CR LF is checked as it stands.
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) text.resize(text.size() - 2);
    if (!validSRecord(text)) {
        fail("bad S-record '" + text + "'", io);
        return;
    }
    current_.lines.push_back(text);
    echo('c', io);
}

void BootloaderNode::fail(const std::string& why, NodeIo& io) {
    // Has to come before current_ is cleared, as the form is read from it. The records form gets
    // no error answer.
    if (current_.form == Transfer::Lines) echo('e', io);
    lastError_ = why;
    // Back to announcing, so that the host can start again.
    pipe_ = Pipe::Announcing;
    nextAnnounce_ = io.now() + options_.announcePeriod;
    current_ = Image{};
}

void BootloaderNode::commit(NodeIo& io) {
    // Copied before restart, which empties current_.
    last_ = current_;
    lastError_.clear();
    ++accepted_;
    restart(Mode::Application, io);
}

BootloaderNode::Mode BootloaderNode::mode() const {
    std::lock_guard lock(mutex_);
    return mode_;
}

int BootloaderNode::imagesAccepted() const {
    std::lock_guard lock(mutex_);
    return accepted_;
}

BootloaderNode::Image BootloaderNode::lastImage() const {
    std::lock_guard lock(mutex_);
    return last_;
}

// Keeps the reason of the last failure until an image is accepted.
std::string BootloaderNode::lastError() const {
    std::lock_guard lock(mutex_);
    return lastError_;
}

void BootloaderNode::setCorruptEchoes(bool on) {
    std::lock_guard lock(mutex_);
    corruptEchoes_ = on;
}

void BootloaderNode::setSilent(bool on) {
    std::lock_guard lock(mutex_);
    // While this is set, ticks do nothing either, so a restart in progress and queued messages
    // wait until it is switched off.
    silent_ = on;
}

}  // namespace sim

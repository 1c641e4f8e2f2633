/*
 * Simulates a motion or an ink-supply board as a CANopen node behind a bootloader. Frames go to
 * boot_ or node_; the board's own logic runs on ticks, where step samples the received PDOs, finds
 * edges against the previous tick, runs timed operations and publishes sent_ to the node. A pulse
 * that comes and goes between two ticks is therefore not seen. node_ is replaced at power-on and
 * after a new image, while sent_, encoders_ and faults_ belong to the board and outlast it. Bits
 * are numbered through all four PDOs, 0 to 255.
 */
#include "simulators/canopen/legacy_board.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace sim {

namespace {

constexpr uint16_t kSentObjects = 0x2000;      // + PDO number 1-4
constexpr uint16_t kReceivedObjects = 0x2100;  // + PDO number 1-4
constexpr int kPdos = 4;
constexpr size_t kRecordNumberOffset = 99;
constexpr size_t kZTargetOffset = 16;
constexpr size_t kXSpeedForwardOffset = 48, kXSpeedReverseOffset = 68;  // 16 bits each
constexpr uint16_t kVersionAddress = 0x0000;

// Operations of the motion board.
enum OperationKind : int {
    kXHomeOp = 1,
    kXMoveOp,
    kXStepOp,
    kYMoveOp,
    kYStepOp,
    kZHomeOp,
    kZMoveOp,
    kWiperOp
};

// Encoder indexes.
constexpr int kX = 0, kY = 1, kZ = 3;

// Builds the node from description text, so the PDO layout follows from the loop: for k = 2 the
// board sends object 0x2002 at offset 0x280 and receives 0x2102 at 0x300. Text that doesn't parse
// gives an empty description.
NodeDescription describe(const LegacyBoardOptions& o) {
    char line[160];
    std::snprintf(line, sizeof line, "node %u\nname %s\nheartbeat 0\n", o.node,
                  o.kind == LegacyKind::Motion ? "Legacy motion board" : "Legacy ink-supply board");
    std::string text = line;
    text += "object 0x2510 0 domain ro " + std::string(2 * LegacyBoard::kStatusSdoLength, '0') + "\n";
    text += "object 0x2500 0 domain rw 00\n";
    for (int k = 1; k <= kPdos; ++k) {
        const int offset = 0x100 * (k - 1);
        std::snprintf(line, sizeof line,
                      "object 0x%04X 0 u64 ro 0\nobject 0x%04X 0 u64 rw 0\n"
                      "tpdo %d +0x%X 0x%04X:0\nrpdo %d +0x%X 0x%04X:0\n",
                      kSentObjects + k, kReceivedObjects + k, k, 0x180 + offset, kSentObjects + k, k,
                      0x200 + offset, kReceivedObjects + k);
        text += line;
    }
    ParseResult parsed = parseNodeDescription(text);
    return parsed.description ? *parsed.description : NodeDescription{};
}

BootloaderOptions bootloaderOf(const LegacyBoardOptions& o) {
    BootloaderOptions b = o.bootloader;
    // The board's node number overrides the one in the bootloader options, so both halves answer
    // as the same node.
    b.node = o.node;
    return b;
}

// PDO values go low byte first: 0x0102 becomes 02 01 and six zeros. The parameter and status
// records use the opposite order, through the big-endian helpers below.
std::vector<uint8_t> bytesOf(uint64_t value) {
    std::vector<uint8_t> bytes(8);
    for (size_t i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    return bytes;
}

uint64_t valueOf(const std::vector<uint8_t>& bytes) {
    uint64_t value = 0;
    // A shorter value is filled up with zero bits, and bytes after the eighth are left out.
    for (size_t i = 0; i < bytes.size() && i < 8; ++i) value |= uint64_t{bytes[i]} << (8 * i);
    return value;
}

// The record must already hold at + width bytes, as nothing is checked or grown here. 0x1234 with
// width 2 is written as 12 34.
void putBigEndian(std::vector<uint8_t>& record, size_t at, uint32_t value, size_t width) {
    for (size_t i = 0; i < width; ++i) record[at + i] = static_cast<uint8_t>(value >> (8 * (width - 1 - i)));
}

int32_t bigEndian32(const std::vector<uint8_t>& record, size_t at) {
    // A record too short for the field, such as an empty one, reads as 0.
    if (record.size() < at + 4) return 0;
    return static_cast<int32_t>(uint32_t{record[at]} << 24 | uint32_t{record[at + 1]} << 16 |
                                uint32_t{record[at + 2]} << 8 | record[at + 3]);
}

}  // namespace

LegacyBoard::LegacyBoard(LegacyBoardOptions options)
    : options_(options), boot_(bootloaderOf(options)), version_(options.version) {
    if (options_.kind == LegacyKind::InkSupply) {
        for (int k = 0; k < 8; ++k) sent_[0] |= uint64_t{1} << (legacy::kFirstMainTankBit + k);
        // Gives 0x8064: byte 0 is 100 and byte 1 is 128.
        sent_[2] = 100 | 128 << 8;  // temperature and humidity bytes
    } else {
        sent_[0] |= uint64_t{1} << legacy::kCappingUp2 | uint64_t{1} << legacy::kFrontDoorOpen |
                    uint64_t{1} << legacy::kWiperDownInput;
        sent_[0] |= uint64_t{1} << (options_.cappingStation ? legacy::kCappingUp : legacy::kCappingDown);
    }
}

void LegacyBoard::onPowerOn(NodeIo& io) {
    std::lock_guard lock(mutex_);
    // Comes first because node_ must exist for publish and for later frames, even when the
    // bootloader keeps control at power-on.
    makeNode();
    boot_.onPowerOn(io);
    if (boot_.mode() == BootloaderNode::Mode::Application) node_->onPowerOn(io);
    publish();
}

void LegacyBoard::onFrame(const Frame& f, NodeIo& io) {
    std::lock_guard lock(mutex_);
    // A reset request goes to the bootloader even while the application runs, and the node doesn't
    // see it.
    if (boot_.mode() == BootloaderNode::Mode::Bootloader || isResetRequest(f)) {
        boot_.onFrame(f, io);
        return;
    }
    node_->onFrame(f, io);
    takeParameters();  // each record as it completes, before the next one overwrites it
}

void LegacyBoard::onTick(NodeIo& io) {
    std::lock_guard lock(mutex_);
    // The bootloader's tick may hand control back to the application, so its mode and image count
    // are read only afterwards.
    boot_.onTick(io);
    if (boot_.mode() == BootloaderNode::Mode::Bootloader) return;
    if (boot_.imagesAccepted() != imagesSeen_) comeBackFromBootloader(io);
    // step goes before the node's tick, so the node works with the values published in this same
    // tick.
    step(io);
    node_->onTick(io);
}

// A new image is the board's new firmware: its version word, then a fresh start of the node.
void LegacyBoard::comeBackFromBootloader(NodeIo& io) {
    // Remembered so that each accepted image restarts the node once.
    imagesSeen_ = boot_.imagesAccepted();
    const auto& memory = boot_.lastImage().memory;
    const auto high = memory.find(kVersionAddress), low = memory.find(kVersionAddress + 1);
    // The version changes only if the image holds both bytes, high byte first: 01 at address 0 and
    // 04 at address 1 give 0x0104.
    if (high != memory.end() && low != memory.end())
        version_ = static_cast<uint16_t>(high->second << 8 | low->second);
    makeNode();
    node_->onPowerOn(io);
    operations_.clear();
}

// A fresh node keeps the faults the test gave the board.
void LegacyBoard::makeNode() {
    node_ = std::make_unique<CanopenNode>(describe(options_));
    node_->setFaults(faults_);
}

void LegacyBoard::step(NodeIo& io) {
    const TimePoint now = io.now();
    // Must come before the new values are read, since rising compares the two snapshots. Each edge
    // thus lasts exactly one step.
    previous_ = received_;
    for (int k = 0; k < kPdos; ++k) {
        const auto v = node_->value(static_cast<uint16_t>(kReceivedObjects + k + 1), 0);
        received_[static_cast<size_t>(k)] = v ? valueOf(*v) : 0;
    }
    for (int bit = 0; bit < 256; ++bit)
        if (rising(bit)) ++edges_[static_cast<size_t>(bit)];
    // The pulse is counted even when a persistent error stays; that one goes away through
    // clearError.
    if (rising(legacy::kResetError)) {
        ++resetPulses_;
        if (!persistentError_) {
            putBit(legacy::kErrorFlag, false);
            lastError_ = 0;
        }
    }
    // Taken before stepMotion, which reads the Z target and the carriage speeds from record 0.
    takeParameters();
    if (options_.kind == LegacyKind::Motion)
        stepMotion(now);
    else
        stepInk();
    // Set after the board's step, because jog measures the time since the previous tick from it.
    lastTick_ = now;
    ticked_ = true;
    publish();
    // Set after publish on purpose: this tick's objects carry the error code, and the flag follows
    // with the next step's publish.
    if (errorFlagDue_) {
        errorFlagDue_ = false;
        putBit(legacy::kErrorFlag, true);
    }
}

void LegacyBoard::stepMotion(TimePoint now) {
    using namespace legacy;
    putBit(kEncoderReady, receivedNow(kEncoderRequest));
    if (rising(kXHome)) startOperation(kXHomeOp, kExecuting, 0, now);
    if (rising(kXAbsMove)) {
        // Index 2 is the low half of PDO 2 and index 3 the high half, so the X and Y targets share
        // that PDO.
        startOperation(kXMoveOp, kXMoving, receivedWord32(2), now);
        measureCarriageSpeed();
    }
    if (rising(kXRelMove)) startOperation(kXStepOp, kXMoving, receivedWord32(2), now);
    if (rising(kYAbsMove)) startOperation(kYMoveOp, kYMoving, receivedWord32(3), now);
    if (rising(kYRelMove)) startOperation(kYStepOp, kYMoving, receivedWord32(3), now);
    if (rising(kZHome)) startOperation(kZHomeOp, kZHoming, 0, now);
    // The Z target comes from bytes 16-19 of parameter record 0, not from a PDO, so the host has
    // to write the record before it raises the bit.
    if (rising(kZAbsMove))
        startOperation(kZMoveOp, kZMoving, bigEndian32(parameters_[0], kZTargetOffset), now);
    // The target picks the wiper input that is on at the end: 0 down, 1 home, 2 end. With -1 the
    // inputs stay as they are.
    if (rising(kWiperCycle)) startOperation(kWiperOp, kExecuting, -1, now);
    if (rising(kWiperDown)) startOperation(kWiperOp, kExecuting, 0, now);
    if (rising(kWiperHome)) startOperation(kWiperOp, kExecuting, 1, now);
    if (rising(kWiperEnd)) startOperation(kWiperOp, kExecuting, 2, now);
    std::vector<Operation> running;
    for (Operation& op : operations_) {
        if (!op.shown && now >= op.begin) {
            op.shown = true;
            // The run time counts from the tick that shows the operation as busy, not from the
            // command. With a busy delay of 20 ms, a run time of 100 ms and a tick every 10 ms, an
            // edge at 0 shows busy at 20 and finishes at 120.
            op.end = now + options_.runTime;
        }
        if (op.shown && now >= op.end) {
            finishOperation(op);
        } else {
            if (op.shown) putBit(op.busyBit, true);
            running.push_back(op);
        }
    }
    // Replaced only after the loop, because finishOperation looks through operations_ for others
    // that share its busy bit.
    operations_ = std::move(running);
    // Raised once more, as an operation that finished in the loop may have cleared a bit that
    // another one still running shares.
    for (const Operation& op : operations_)
        if (op.shown) putBit(op.busyBit, true);
    jog(kXJogFwd, kXJogRev, kXJogging, kX, now);
    jog(kYJogFwd, kYJogRev, kYJogging, kY, now);
    jog(kZJogFwd, kZJogRev, kZJogging, kZ, now);
    followCapping(now);
    // Written last, so that moves, homing and jogs of this tick all show. Indexes 2-5 fill PDOs 2
    // and 3, and 16-bit index 12 is the start of PDO 4.
    putWord32(2, encoders_[0]);
    putWord32(3, encoders_[1]);
    putWord32(4, encoders_[2]);
    putWord32(5, encoders_[3]);
    putWord16(12, lastError_);
}

void LegacyBoard::measureCarriageSpeed() {
    // A factor of 0 turns this off and leaves the value from setCarriageSpeed in place; otherwise
    // each absolute X move replaces it.
    if (options_.carriageSpeedPerUnit == 0) return;
    const std::vector<uint8_t>& record = parameters_[0];
    const size_t at = receivedNow(legacy::kXHighSpeed) ? kXSpeedReverseOffset : kXSpeedForwardOffset;
    if (record.size() < at + 2) return;
    // High byte first and without a sign: bytes 01 F4 are 500, and a factor of 3 gives 1500.
    const int32_t speed = int32_t{record[at]} << 8 | record[at + 1];
    carriageSpeed_ = options_.carriageSpeedPerUnit * speed;
}

void LegacyBoard::stepInk() {
    putWord32(6, static_cast<int32_t>(lastError_));  // "last error", bytes 0-3 of PDO 4
}

void LegacyBoard::startOperation(int kind, int busyBit, int32_t target, TimePoint now) {
    Operation op;
    op.kind = kind;
    op.busyBit = busyBit;
    op.target = target;
    // The end time is set later, when the operation is shown. A new command doesn't replace or
    // wait for one already queued; they overlap.
    op.begin = now + options_.busyDelay;
    operations_.push_back(op);
}

void LegacyBoard::finishOperation(const Operation& op) {
    using namespace legacy;
    // The busy bit stays on while another operation with the same bit ends later. If both are due
    // in one tick, the one with the later end clears it.
    const bool othersBusy = std::any_of(operations_.begin(), operations_.end(), [&](const Operation& other) {
        return &other != &op && other.busyBit == op.busyBit && other.end > op.end;
    });
    if (!othersBusy) putBit(op.busyBit, false);
    switch (op.kind) {
        case kXHomeOp:
            encoders_[kX] = 0;
            putBit(kXRefDone, true);
            break;
        case kXMoveOp:
            encoders_[kX] = op.target;
            break;
        case kXStepOp:
            // Added at the end of the run to whatever the encoder then holds, so overlapping steps
            // of 100 and 50 from 0 both count and give 150. The encoder doesn't move gradually
            // during an operation.
            encoders_[kX] += op.target;
            break;
        case kYMoveOp:
            encoders_[kY] = op.target;
            break;
        case kYStepOp:
            encoders_[kY] += op.target;
            break;
        case kZHomeOp:
            encoders_[kZ] = 0;
            putBit(kZRefDone, true);
            break;
        case kZMoveOp:
            encoders_[kZ] = op.target;
            break;
        case kWiperOp:
            if (op.target >= 0) {
                putBit(kWiperDownInput, op.target == 0);
                putBit(kWiperHomeInput, op.target == 1);
                putBit(kWiperEndInput, op.target == 2);
            }
            break;
        default:
            break;
    }
}

// A jog runs, after the busy delay, while its command is held.
void LegacyBoard::jog(int forward, int reverse, int busyBit, int encoderIndex, TimePoint now) {
    const bool fwd = receivedNow(forward), rev = receivedNow(reverse);
    auto& since = jogSince_[static_cast<size_t>(encoderIndex)];
    // Both directions at once count as none. A change straight from forward to reverse between two
    // ticks keeps the start time, so it turns without a new busy delay.
    if (fwd == rev) {
        since.reset();
        putBit(busyBit, false);
        return;
    }
    if (!since) since = now;
    if (now < *since + options_.busyDelay) return;
    putBit(busyBit, true);
    const auto ms =
        ticked_ ? std::chrono::duration_cast<std::chrono::milliseconds>(now - lastTick_).count() : 0;
    // With 10 ms since the last tick and 5 counts per ms this adds 50, or -50 in reverse. The
    // first tick has no earlier time to measure from and adds nothing.
    encoders_[static_cast<size_t>(encoderIndex)] +=
        static_cast<int32_t>(ms) * options_.jogCountsPerMs * (fwd ? 1 : -1);
}

// The capping follows its position request (open = down).
void LegacyBoard::followCapping(TimePoint now) {
    using namespace legacy;
    if (!options_.cappingStation) return;
    const bool open = receivedNow(kCappingPos);
    // A request that changes during the travel waits until it ends; a later tick then compares
    // again. While the capping travels, all three position inputs are off.
    if (open != cappingOpen_ && !cappingMoving_) {
        cappingMoving_ = true;
        cappingChange_ = now + options_.runTime;
        putBit(kCappingDown, false);
        putBit(kCappingUp, false);
        putBit(kCappingUp2, false);
        cappingOpen_ = open;
    }
    if (cappingMoving_ && now >= cappingChange_) {
        cappingMoving_ = false;
        putBit(kCappingDown, cappingOpen_);
        putBit(kCappingUp, !cappingOpen_);
        putBit(kCappingUp2, !cappingOpen_);
    }
}

// A parameter record written by the host: kept by its record number, and the object emptied so that
// the next write shows.
void LegacyBoard::takeParameters() {
    const auto v = node_->value(kParameterObject, 0);
    // The length tells a complete record from the single 0 byte left by the line at the end, so a
    // record is not taken twice.
    if (!v || v->size() != kParameterSdoLength) return;
    const uint8_t record = options_.kind == LegacyKind::Motion ? (*v)[kRecordNumberOffset] : 0;
    // A record number out of range is dropped, yet the object is still emptied below.
    if (record < parameters_.size()) {
        parameters_[record] = *v;
        ++parameterWrites_[record];
    }
    node_->setValue(kParameterObject, 0, {0});
}

void LegacyBoard::publish() {
    if (!node_) return;
    for (int k = 0; k < kPdos; ++k)
        node_->setValue(static_cast<uint16_t>(kSentObjects + k + 1), 0,
                        bytesOf(sent_[static_cast<size_t>(k)]));
    // Rebuilt from zeros each time, so bytes not set here read 0. The two kinds keep the error and
    // version at different places: 14 and 18 on the motion board, 24 and 26 on the ink-supply
    // board.
    std::vector<uint8_t> status(kStatusSdoLength, 0);
    if (options_.kind == LegacyKind::Motion) {
        putBigEndian(status, 4, static_cast<uint32_t>(carriageSpeed_), 4);
        putBigEndian(status, 14, lastError_, 2);
        putBigEndian(status, 18, version_, 2);
    } else {
        status[23] = options_.hardwareKind;
        putBigEndian(status, 24, lastError_, 2);
        putBigEndian(status, 26, version_, 2);
    }
    node_->setValue(kStatusObject, 0, status);
}

uint64_t LegacyBoard::received(int pdo) const {
    return received_[static_cast<size_t>(pdo)];
}

int32_t LegacyBoard::receivedWord32(int index) const {
    // Index 3 picks PDO 2 (3 / 2 = 1, counted from 0) and shifts by 32, which gives its bytes 4-7.
    return static_cast<int32_t>(received(index / 2) >> (32 * (index % 2)));
}

void LegacyBoard::putBit(int bit, bool on) {
    // Bit 70 is bit 6 of the second PDO. A number outside 0-255 is ignored.
    if (bit < 0 || bit >= 64 * kPdos) return;
    uint64_t& word = sent_[static_cast<size_t>(bit / 64)];
    const uint64_t mask = uint64_t{1} << (bit % 64);
    word = on ? word | mask : word & ~mask;
}

void LegacyBoard::putWord16(int index, uint16_t value) {
    uint64_t& word = sent_[static_cast<size_t>(index / 4)];
    const int shift = 16 * (index % 4);
    word = (word & ~(uint64_t{0xFFFF} << shift)) | uint64_t{value} << shift;
}

void LegacyBoard::putWord32(int index, int32_t value) {
    uint64_t& word = sent_[static_cast<size_t>(index / 2)];
    const int shift = 32 * (index % 2);
    // The cast to 32 unsigned bits matters for negative values: -1 widened with its sign would
    // also set the other half of the PDO.
    word = (word & ~(uint64_t{0xFFFFFFFF} << shift)) | uint64_t{static_cast<uint32_t>(value)} << shift;
}

// Needs a bit from 0 to 255, as there is no range check here, unlike in receivedNow.
bool LegacyBoard::rising(int bit) const {
    const auto pdo = static_cast<size_t>(bit / 64);
    const uint64_t mask = uint64_t{1} << (bit % 64);
    return (received_[pdo] & mask) && !(previous_[pdo] & mask);
}

// ---- The test side ----

void LegacyBoard::raiseError(uint16_t code, bool persistent) {
    std::lock_guard lock(mutex_);
    lastError_ = code;
    persistentError_ = persistent;
    errorFlagDue_ = true;  // the code goes out before the flag
}

void LegacyBoard::clearError() {
    std::lock_guard lock(mutex_);
    persistentError_ = false;
    // Cancels a flag that is still due; otherwise the next step would raise it with no error
    // behind it.
    errorFlagDue_ = false;
    lastError_ = 0;
    putBit(legacy::kErrorFlag, false);
}

void LegacyBoard::setInput(int bit, bool on) {
    std::lock_guard lock(mutex_);
    // Holds until the board drives the same bit itself: on a motion board, for example, each step
    // sets the encoder-ready bit again from the host's request.
    putBit(bit, on);
}

void LegacyBoard::setEncoder(int index, int32_t value) {
    std::lock_guard lock(mutex_);
    if (index >= 0 && index < 4) encoders_[static_cast<size_t>(index)] = value;
}

void LegacyBoard::setCarriageSpeed(int32_t value) {
    std::lock_guard lock(mutex_);
    carriageSpeed_ = value;
}

void LegacyBoard::setRaw(int byteIndex, uint8_t value) {
    std::lock_guard lock(mutex_);
    if (byteIndex < 0 || byteIndex >= 8 * kPdos) return;
    // Byte 9 is the second byte of PDO 2. On a motion board bytes 8-25 carry the encoders and the
    // error, and each step writes them anew.
    uint64_t& word = sent_[static_cast<size_t>(byteIndex / 8)];
    const int shift = 8 * (byteIndex % 8);
    word = (word & ~(uint64_t{0xFF} << shift)) | uint64_t{value} << shift;
}

void LegacyBoard::refuseObject(uint16_t index, bool refused) {
    std::lock_guard lock(mutex_);
    constexpr uint32_t kCannotStore = 0x08000020;
    if (refused)
        faults_.aborts[{index, 0}] = kCannotStore;
    else
        faults_.aborts.erase({index, 0});
    // At once: a transfer the master starts next is answered before the board's next tick.
    if (node_) node_->setFaults(faults_);
}

bool LegacyBoard::sentBit(int bit) const {
    std::lock_guard lock(mutex_);
    if (bit < 0 || bit >= 64 * kPdos) return false;
    // Reads the board's own copy, which can be ahead of the node's object until the next publish.
    return (sent_[static_cast<size_t>(bit / 64)] >> (bit % 64)) & 1;
}

bool LegacyBoard::receivedBit(int bit) const {
    std::lock_guard lock(mutex_);
    return receivedNow(bit);
}

// Takes no lock, because the step methods call it with mutex_ already held; receivedBit is the
// locking form for callers outside.
bool LegacyBoard::receivedNow(int bit) const {
    if (bit < 0 || bit >= 64 * kPdos) return false;
    return (received_[static_cast<size_t>(bit / 64)] >> (bit % 64)) & 1;
}

int32_t LegacyBoard::encoder(int index) const {
    std::lock_guard lock(mutex_);
    return index >= 0 && index < 4 ? encoders_[static_cast<size_t>(index)] : 0;
}

uint16_t LegacyBoard::version() const {
    std::lock_guard lock(mutex_);
    return version_;
}

bool LegacyBoard::inApplication() const {
    std::lock_guard lock(mutex_);
    return boot_.mode() == BootloaderNode::Mode::Application;
}

int LegacyBoard::imagesTaken() const {
    return boot_.imagesAccepted();
}

int LegacyBoard::resetPulses() const {
    std::lock_guard lock(mutex_);
    return resetPulses_;
}

int LegacyBoard::parameterWrites(uint8_t record) const {
    std::lock_guard lock(mutex_);
    return record < parameterWrites_.size() ? parameterWrites_[record] : 0;
}

std::vector<uint8_t> LegacyBoard::parameters(uint8_t record) const {
    std::lock_guard lock(mutex_);
    return record < parameters_.size() ? parameters_[record] : std::vector<uint8_t>{};
}

int LegacyBoard::commandsSeen(int bit) const {
    std::lock_guard lock(mutex_);
    // Counts edges as step saw them, so a bit held over many ticks counts once.
    return bit >= 0 && bit < 256 ? edges_[static_cast<size_t>(bit)] : 0;
}

BootloaderNode::Image LegacyBoard::lastImage() const {
    return boot_.lastImage();
}

}  // namespace sim

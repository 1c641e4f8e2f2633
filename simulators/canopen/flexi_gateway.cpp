/*
 * Keeps the gateway's sent process data as 64-bit images, which the setters edit by bit or byte,
 * and reacts to the teach bit it receives. The public setters take mutex_ and then call setByte()
 * or setBit(), which do not lock themselves; afterBoot() and step() use the same helpers without
 * taking the lock. A request raised by requireTeach() stays in the line image until step() sees a
 * rising teach edge.
 */
#include "simulators/canopen/flexi_gateway.h"

namespace sim {

namespace {
constexpr int kInputPdo = 1, kLinePdo = 2, kModulePdo = 3, kLoopPdo = 4;
constexpr int kCommandPdo = 4;
constexpr int kSysStatusBit = 56;
constexpr int kLoops = 7;
}  // namespace

KtbModelSettings flexiGatewayModel(uint8_t node, std::string deviceName, std::string version) {
    return ktbBoard(node, std::move(deviceName), std::move(version), 4, 4);
}

FlexiGateway::FlexiGateway(uint8_t node, std::string deviceName, std::string version,
                           uint8_t controllerVersion)
    : KtbBoardModel(flexiGatewayModel(node, std::move(deviceName), std::move(version))),
      controllerVersion_(controllerVersion) {}

void FlexiGateway::afterBoot() {
    setBit(kLinePdo, kSysStatusBit, true);
    setBit(kLinePdo, kOperationalBit, true);
    for (int loop = 1; loop <= kLoops; ++loop) setByte(kLoopPdo, loop - 1, 0x01);
    // The loops fill bytes 0 to 6, which leaves byte 7 for the version.
    setByte(kLoopPdo, 7, controllerVersion_);
}

// Byte 0 is the least significant, so byte 7 covers bits 56 to 63. Both operands are widened to 64
// bits before the shift, since shifting an int that far is undefined.
void FlexiGateway::setByte(int pdo, int byte, uint8_t value) {
    const uint64_t mask = uint64_t{0xFF} << (8 * byte);
    setSentLocked(pdo, (sentLocked(pdo) & ~mask) | uint64_t{value} << (8 * byte));
}

void FlexiGateway::setBit(int pdo, int bit, bool on) {
    const uint64_t mask = uint64_t{1} << bit;
    setSentLocked(pdo, on ? sentLocked(pdo) | mask : sentLocked(pdo) & ~mask);
}

void FlexiGateway::setInput(int input, bool on) {
    std::lock_guard lock(mutex_);
    if (input >= 1 && input <= 64) setBit(kInputPdo, input - 1, on);
}

void FlexiGateway::setDevice(int device, uint8_t status) {
    std::lock_guard lock(mutex_);
    // Devices 2 to 7 land in bytes 0 to 5, clear of the status bits from 56 up in the same image.
    // Other numbers are ignored.
    if (device >= 2 && device <= 7) setByte(kLinePdo, device - 2, status);
}

void FlexiGateway::setModule(int module, uint8_t status) {
    std::lock_guard lock(mutex_);
    if (module >= 1 && module <= 8) setByte(kModulePdo, module - 1, status);
}

void FlexiGateway::setLoop(int loop, uint8_t status) {
    std::lock_guard lock(mutex_);
    if (loop >= 1 && loop <= kLoops) setByte(kLoopPdo, loop - 1, status);
}

void FlexiGateway::requireTeach() {
    std::lock_guard lock(mutex_);
    setBit(kLinePdo, kTeachRequestBit, true);
}

bool FlexiGateway::teachRequired() const {
    std::lock_guard lock(mutex_);
    return (sentLocked(kLinePdo) >> kTeachRequestBit) & 1;
}

int FlexiGateway::teachPulses() const {
    std::lock_guard lock(mutex_);
    return teachPulses_;
}

void FlexiGateway::step(NodeIo&) {
    const bool teach = receivedLocked(kCommandPdo) & 1;
    // teachHeld_ is the level at the previous step, so a bit held high counts once. A request
    // raised while it is still held waits until the bit falls and rises again.
    if (teach && !teachHeld_) {
        ++teachPulses_;
        setBit(kLinePdo, kTeachRequestBit, false);
    }
    teachHeld_ = teach;
}

}  // namespace sim

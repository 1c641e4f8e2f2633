/*
 * Both watchers poll: each step() reads the current state, compares it with what was last reported
 * and prints only on a difference, so a change that comes and goes between two steps leaves no
 * line.
 */
#include "simulators/canopen/drive_watch.h"

#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "simulators/canopen/cia402_drive.h"
#include "simulators/canopen/legacy_board.h"

namespace sim {

DriveWatch::DriveWatch(std::string prefix, std::shared_ptr<Cia402Drive> drive)
    : prefix_(std::move(prefix)), drive_(std::move(drive)) {}

void DriveWatch::step() {
    // The control word is held low byte first, so its bit 8 is bit 0 of the second byte: 0x010F is
    // stored as 0F 01 and reads as halt on. A missing or shorter value counts as halt off.
    const std::optional<std::vector<uint8_t>> control = drive_->value(0x6040, 0);
    const bool halt = control && control->size() >= 2 && ((*control)[1] & 0x01) != 0;
    if (halt != halted_) {
        halted_ = halt;
        std::printf("%s: drive %u halt %d\n", prefix_.c_str(), drive_->nodeId(), halt ? 1 : 0);
    }
    const bool turning = drive_->velocity() != 0;
    if (turning == moving_) return;
    moving_ = turning;
    if (turning)
        std::printf("%s: drive %u moving\n", prefix_.c_str(), drive_->nodeId());
    else
        std::printf("%s: drive %u stopped at %d\n", prefix_.c_str(), drive_->nodeId(), drive_->position());
}

CarriageWatch::CarriageWatch(std::string prefix, uint8_t node, std::shared_ptr<LegacyBoard> board)
    : prefix_(std::move(prefix)), node_(node), board_(std::move(board)) {}

void CarriageWatch::step() {
    const int32_t position = board_->encoder(0);
    // position_ starts at 0, so a carriage that begins there gives no line until it moves.
    if (position == position_) return;
    position_ = position;
    std::printf("%s: board %u carriage at %d\n", prefix_.c_str(), node_, position);
}

}  // namespace sim

/*
 * Turns each mechanics call into a machine command id with a short list of integers and hands it
 * to RunCommand or WaitCommand, which the implementing class supplies. No state is kept here, so
 * the order of the arguments is the whole contract with the command's executor. Stopping the media
 * feed and jogging the wiper neither wait nor report a failed start.
 */
#include "printer/mechanics.h"

#include "machine/control/command_executor.h"

namespace printer {

namespace {

int32_t Flag(bool on) {
    return on ? 1 : 0;
}

}  // namespace

bool MechanicsCommands::MoveCapping(CappingMove move) {
    // The enumerator's number is itself the argument, so renumbering CappingMove would change the
    // move.
    return RunCommand(CMD_SET_CAPPING, {static_cast<int32_t>(move)}, true);
}

bool MechanicsCommands::HomeCarriage() {
    return RunCommand(CMD_X_HOME, {1}, true);
}

bool MechanicsCommands::MoveCarriage(int32_t position, int32_t speed) {
    return RunCommand(CMD_X_POSITION, {position, 0, speed, 0, 0, 0}, true);
}

bool MechanicsCommands::JogCarriage(bool on, int direction) {
    // A stop sends direction 0 whatever the caller passed: (false, 1) gives {0, 0}.
    return RunCommand(CMD_X_JOG, {Flag(on), on ? direction : 0}, true);
}

bool MechanicsCommands::HomeHeight() {
    return RunCommand(CMD_Z_HOME, {1}, true);
}

bool MechanicsCommands::MoveHeight(int32_t position, bool unchecked) {
    return RunCommand(CMD_Z_POSITION, {position, 0, Flag(unchecked)}, true);
}

bool MechanicsCommands::JogHeight(bool on, bool down) {
    // The second argument is 1 only for a jog that starts downwards; up gives {1, 0}, any stop {0,
    // 0}.
    return RunCommand(CMD_Z_JOG, {Flag(on), Flag(on && down)}, true);
}

bool MechanicsCommands::MoveBelt(int32_t distance, int32_t speed) {
    return RunCommand(CMD_Y_POSITION, {distance, 1, speed, 0}, true);
}

void MechanicsCommands::StopMediaFeed() {
    RunCommand(CMD_MEDIA_FEED, {0}, false);
}

bool MechanicsCommands::WaitWasher(int seconds) {
    return WaitCommand(CMD_WASHER, seconds);
}

bool MechanicsCommands::LowerWasher() {
    return RunCommand(CMD_WASHER, {0}, true);
}

bool MechanicsCommands::SetRollsMode(RollsMode mode, bool wait) {
    return RunCommand(CMD_UW_SETOPMODE, {static_cast<int32_t>(mode)}, wait);
}

bool MechanicsCommands::FindRollDiameters() {
    return RunCommand(CMD_UW_FIND_DIAMETERS, {1}, true);
}

bool MechanicsCommands::HomeWiper() {
    return RunCommand(CMD_WIPER_HOME, {}, true);
}

bool MechanicsCommands::MoveWiper(WiperPlace place) {
    return RunCommand(CMD_WIPER_MOVETO, {static_cast<int32_t>(place)}, true);
}

void MechanicsCommands::JogWiperStation(bool on) {
    RunCommand(CMD_WIPER_JOG, {Flag(on)}, false);
}

bool MechanicsCommands::Wipe(int32_t carriagePosition) {
    return RunCommand(CMD_WIPING, {carriagePosition}, true);
}

}  // namespace printer

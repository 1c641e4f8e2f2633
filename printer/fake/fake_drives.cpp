/*
 * Answers drive reads from one state that a test fills through Set and SetAxis, and turns each
 * command into a text line handed to the printer's Note. No command moves an axis: after
 * MoveAndWait the position still reads as the test set it, and only the washer outputs and the
 * endurance test's flags follow their commands. The mutex guards the state alone and is never held
 * during a call to Note, so this lock and the printer's are not nested here.
 */
#include "printer/fake/fake_drives.h"

#include <array>

#include "printer/fake/fake_printer.h"

namespace printer {

namespace {

// Indexed by the Drive value, so the order must follow the enum: Drive::Wiper is 3 and gives
// "Wiper".
constexpr std::array<const char*, 11> kDriveNames = {"Feed",        "Carriage",     "Height",    "Wiper",
                                                     "Washer",      "PressureRoll", "Unwinder",  "Winder",
                                                     "MediaFeeder", "FrontWinder",  "MovingRoll"};
// Follows the order of RollJog in the same way: UnwinderForward is 2.
constexpr std::array<const char*, 6> kRollJogNames = {"WinderForward",      "WinderReverse",
                                                      "UnwinderForward",    "UnwinderReverse",
                                                      "FrontWinderForward", "FrontWinderReverse"};

std::string Flag(bool on) {
    return on ? "1" : "0";
}

}  // namespace

// A value cast from outside the enum gives "?" instead of reading past the table.
const char* FakeDriveService::Name(Drive drive) {
    const auto index = static_cast<size_t>(drive);
    return index < kDriveNames.size() ? kDriveNames[index] : "?";
}

// The change runs under a mutex that is not recursive, so it must work on the State it gets and
// not call this service's reads.
void FakeDriveService::Set(const std::function<void(State&)>& change) {
    std::lock_guard lock(mutex_);
    change(state_);
}

// The bound axis is kept under key −1, apart from axis 0: setting one does not change what the
// other reads.
void FakeDriveService::SetAxis(Drive drive, AxisState state, int axis) {
    std::lock_guard lock(mutex_);
    state_.axes[{drive, axis}] = std::move(state);
}

// The reference is left undone; a test that needs a homed axis sets that flag itself.
AxisState FakeDriveService::Ready(int32_t position) {
    return {.code = 1, .text = "Ready", .ready = true, .homed = false, .position = position};
}

// An axis that was not set reads as a default AxisState, code −1 and "Offline".
AxisState FakeDriveService::Axis(Drive drive, int axis) const {
    std::lock_guard lock(mutex_);
    const auto it = state_.axes.find({drive, axis});
    return it == state_.axes.end() ? AxisState{} : it->second;
}

// One axis with a code other than −1 is enough, bound or numbered, so a drive in error (−3) is
// still present.
bool FakeDriveService::Present(Drive drive) const {
    std::lock_guard lock(mutex_);
    for (const auto& [key, axis] : state_.axes)
        if (key.first == drive && axis.code != -1) return true;
    return false;
}

int32_t FakeDriveService::ReadingOf(Reading reading) const {
    std::lock_guard lock(mutex_);
    const auto it = state_.readings.find(reading);
    return it == state_.readings.end() ? 0 : it->second;
}

std::optional<std::array<int32_t, 3>> FakeDriveService::ZUnitPositions() const {
    std::lock_guard lock(mutex_);
    return state_.zUnitPositions;
}

double FakeDriveService::AnalogValue(Analog input) const {
    std::lock_guard lock(mutex_);
    const auto it = state_.analogs.find(input);
    return it == state_.analogs.end() ? 0.0 : it->second;
}

bool FakeDriveService::WasherInput(const std::string& name) const {
    std::lock_guard lock(mutex_);
    const auto it = state_.washerInputs.find(name);
    return it != state_.washerInputs.end() && it->second;
}

bool FakeDriveService::WasherOutput(const std::string& name) const {
    std::lock_guard lock(mutex_);
    const auto it = state_.washerOutputs.find(name);
    return it != state_.washerOutputs.end() && it->second;
}

bool FakeDriveService::ServiceButton() const {
    std::lock_guard lock(mutex_);
    return state_.serviceButton;
}

Durability FakeDriveService::ZDurability() const {
    std::lock_guard lock(mutex_);
    return state_.durability;
}

bool FakeDriveService::ControlOff() const {
    std::lock_guard lock(mutex_);
    return state_.controlOff;
}

void FakeDriveService::UpdateEncoders() {
    printer_.Note("UpdateEncoders");
}

void FakeDriveService::ResetHeadsEncoder(int32_t value) {
    printer_.Note("ResetHeadsEncoder " + std::to_string(value));
}

// Jog(Drive::Height, 1, true, -1, 500) is recorded as "Jog Height 1 1 -1 500".
void FakeDriveService::Jog(Drive drive, int axis, bool on, int direction, int32_t speed) {
    printer_.Note(std::string("Jog ") + Name(drive) + " " + std::to_string(axis) + " " + Flag(on) + " " +
                  std::to_string(direction) + " " + std::to_string(speed));
}

void FakeDriveService::ResetFault(Drive drive) {
    printer_.Note(std::string("ResetFault ") + Name(drive));
}

// Answers at once with the test's waitResult, whatever the drive and the timeout; kNoDrive comes
// back only if the test has set it.
int FakeDriveService::MoveAndWait(Drive drive, int32_t position, int timeoutMs) {
    printer_.Note(std::string("MoveAndWait ") + Name(drive) + " " + std::to_string(position) + " " +
                  std::to_string(timeoutMs));
    std::lock_guard lock(mutex_);
    return state_.waitResult;
}

int FakeDriveService::HomeAndWait(Drive drive, int timeoutMs) {
    printer_.Note(std::string("HomeAndWait ") + Name(drive) + " " + std::to_string(timeoutMs));
    std::lock_guard lock(mutex_);
    return state_.waitResult;
}

int FakeDriveService::NamedCommand(Drive drive, const std::string& name) {
    printer_.Note(std::string("NamedCommand ") + Name(drive) + " " + name);
    return 0;
}

void FakeDriveService::SetWasherOutput(const std::string& name, bool on) {
    {
        std::lock_guard lock(mutex_);
        state_.washerOutputs[name] = on;
    }
    printer_.Note("SetWasherOutput " + name + " " + Flag(on));
}

// The checked at() throws std::out_of_range for a value outside the enum, where Name would give
// "?".
void FakeDriveService::SetRollJog(RollJog key, bool on) {
    printer_.Note(std::string("SetRollJog ") + kRollJogNames.at(static_cast<size_t>(key)) + " " + Flag(on));
}

void FakeDriveService::HomeMovingRoll() {
    printer_.Note("HomeMovingRoll");
}

// The cycle count and the last deviation keep their values on both start and stop.
void FakeDriveService::RunZDurability(bool run) {
    {
        std::lock_guard lock(mutex_);
        state_.durability.running = run;
        state_.durability.failed = false;
    }
    printer_.Note("RunZDurability " + Flag(run));
}

}  // namespace printer

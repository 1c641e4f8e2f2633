/*
 * Turns the service pages' requests, given as drives, readings and point names, into calls on the
 * drivers and fields of the plotter record. Bound looks up a drive's driver and axis anew for each
 * request; a drive without a driver reads as an empty state and ignores jogs and fault resets.
 * Timed moves and homings pass their result through Waited, which stops an axis that ran out of
 * time. Washer points are found by name in small tables, and the remaining values are read or set
 * directly in the record.
 */
#include "app/adapters/kfw_drives.h"

#include <array>
#include <string_view>

#include "app/kfw_app.h"
#include "frameworklib/log/zrf_log.h"
#include "machine/model/model_sets.h"
#include "machine/units/dual_z_axis.h"

using printer::Drive;

namespace {

// The washer's bound points by name (the washer unit's block).
struct Point {
    std::string_view name;
    // The place in the washer's inputs or outputs array, which need not follow the table's order:
    // "Blade rot" is the third output listed but has index 4.
    size_t index;
};
constexpr std::array<Point, 5> kWasherInputs = {
    {{"Washer up", 0}, {"Blade up", 1}, {"Blade rot.down", 2}, {"Blade rot.up", 3}, {"In position", 4}}};
// Indices 2 and 3 have no name here, so they cannot be read or switched by name.
constexpr std::array<Point, 4> kWasherOutputs = {
    {{"Washer move up", 0}, {"Blade up", 1}, {"Blade rot", 4}, {"Blade unlock", 5}}};
// The legacy washer has only its two water valves in the block, which the legacy motion board switches;
// the washer unit's valves are its own, run by its water cycle.
constexpr std::array<Point, 2> kLegacyWasherOutputs = {{{"Water 1", 0}, {"Water 2", 1}}};
// The antifoam pump, on every washer.
constexpr std::string_view kAntifoam = "Antifoam";

// The comparison is exact, including case: "Blade up" finds 1 in the inputs, "blade up" finds
// nothing.
template <size_t N>
std::optional<size_t> IndexOf(const std::array<Point, N>& points, std::string_view name) {
    for (const Point& point : points)
        if (point.name == name) return point.index;
    return std::nullopt;
}

// The washer output of that name on this machine; null without a washer or such an output.
template <typename Plotter>
auto WasherOutputOf(Plotter& p, std::string_view name) -> decltype(&p.washer.antifoam) {
    // Without a washer driver no name is looked up, not even the antifoam pump. The returned
    // pointer takes its constness from the plotter passed in, so one template serves reading and
    // switching.
    if (p.washerDrv == nullptr) return nullptr;
    // The pump is a field of its own outside the outputs array, so it is tested before the tables.
    if (name == kAntifoam) return &p.washer.antifoam;
    // The model chooses the table, so a name may exist on one kind of washer only: "Water 1" gives
    // output 0 on a legacy washer and null on the others, "Blade up" the reverse.
    const std::optional<size_t> index = model::kLegacyWasher.Has(p.modelId)
                                            ? IndexOf(kLegacyWasherOutputs, name)
                                            : IndexOf(kWasherOutputs, name);
    return index ? &p.washer.outputs[*index] : nullptr;
}

int LogSource() {
    // The static is initialised on the first call only, so the source is registered once however
    // often something is logged.
    static const int source = RegisterLogSource(GetLog(), "Control");
    return source;
}

}  // namespace

// The driver in the result may be null when the machine has no such drive, so callers test it
// before using it.
KfwDrives::Binding KfwDrives::Bound(Drive drive) const {
    const PLOTTER& p = app_.Control().Plotter();
    switch (drive) {
        case Drive::Feed:
            return {p.yAxisDrv, p.yAxisIndex};
        case Drive::Carriage:
            return {p.xAxisDrv, p.xAxisIndex};
        case Drive::Height:
            return {p.zAxisDrv, p.zAxisIndex};
        case Drive::Wiper:
            return {p.wiperDrv, p.wiperAxisIndex};
        case Drive::Washer:
            return {p.washerDrv, 0};
        case Drive::PressureRoll:
            return {p.movingRollDrv, p.movingRollAxisIndex};
        case Drive::Unwinder:
            // This driver pointer is atomic; it is loaded once, and the binding keeps that value
            // even if the field changes afterwards.
            return {p.unwinderDrv.load(), 0};
        case Drive::Winder:
            return {p.winderDrv, 0};
        case Drive::MediaFeeder:
            return {p.feederDrv, 0};
        case Drive::FrontWinder:
            return {p.frontWinderDrv, 0};
        case Drive::MovingRoll:
            // Shares its axis index with the pressure roll but runs on the legacy motion driver,
            // so the two drives can be present independently.
            return {p.legacyMotionDrv, p.movingRollAxisIndex};
    }
    // Reached only for a value outside the cases above; the null driver makes it count as an
    // absent drive.
    return {};
}

printer::AxisState KfwDrives::Axis(Drive drive, int axis) const {
    Binding bound = Bound(drive);
    // kBoundAxis keeps the axis from the plotter record. Another number picks that axis of the
    // same driver: the height drive with 2 reads axis 2 of the Z driver.
    if (axis != kBoundAxis) bound.axis = axis;
    // The axis may come from the caller, so it is checked before the driver is asked for its text
    // or record.
    if (bound.driver == nullptr || !bound.driver->ValidAxis(bound.axis)) return {};
    printer::AxisState state;
    state.text = ZRFauto::DriverStatusText(bound.driver, bound.axis, &state.code);
    const ZRFaxis* record = bound.driver->Axis(bound.axis);
    // Without an axis record the status text and code are still returned, with the other fields at
    // their defaults.
    if (record == nullptr) return state;
    state.ready = record->status[kStReady] != 0;
    state.homed = record->status[kStRefDone] != 0;
    state.position = record->actualPosition.load();
    return state;
}

bool KfwDrives::Present(Drive drive) const {
    return Bound(drive).driver != nullptr;
}

int32_t KfwDrives::ReadingOf(printer::Reading reading) const {
    const PLOTTER& p = app_.Control().Plotter();
    switch (reading) {
        case printer::Reading::X:
            return p.xAxis.position.load();
        case printer::Reading::Y:
            return p.yAxis.position.load();
        case printer::Reading::Z:
            return p.zAxis.position.load();
        case printer::Reading::Wiper:
            return p.wiperIo.position.load();
        case printer::Reading::PressureRoll:
            return p.movingRollPosition.load();
    }
    return 0;
}

std::optional<std::array<int32_t, 3>> KfwDrives::ZUnitPositions() const {
    ZRFdrv* driver = app_.Control().Plotter().zAxisDrv;
    // The cast gives null both for a missing driver and for one of another type, so either yields
    // no positions.
    if (dynamic_cast<DualZaxis*>(driver) == nullptr) return std::nullopt;
    std::array<int32_t, 3> positions{};
    // Axes count from 1 and the array from 0: axis 2 lands in positions[1]. An axis without a
    // record leaves its place at 0.
    for (int k = 0; k < 3; ++k)
        if (const ZRFaxis* record = driver->Axis(k + 1)) positions[size_t(k)] = record->actualPosition.load();
    return positions;
}

double KfwDrives::AnalogValue(printer::Analog input) const {
    const PLOTTER& p = app_.Control().Plotter();
    const auto& rolls = p.rolls;
    switch (input) {
        case printer::Analog::UnwinderDancer:
            return rolls[PLOTTER::kUnwinder].dancer.Value();
        case printer::Analog::UnwinderDiameter:
            return rolls[PLOTTER::kUnwinder].diameter.Value();
        case printer::Analog::FeederSensor:
            // The feeder's single sensor is kept in the dancer input of its roll entry.
            return rolls[PLOTTER::kFeeder].dancer.Value();
        case printer::Analog::WinderDancer:
            return rolls[PLOTTER::kWinder].dancer.Value();
        case printer::Analog::WinderDiameter:
            return rolls[PLOTTER::kWinder].diameter.Value();
        case printer::Analog::UnwinderDiameter1:
            return p.vq4.unwinderDiameters[0].Value();
        case printer::Analog::UnwinderDiameter2:
            return p.vq4.unwinderDiameters[1].Value();
        case printer::Analog::ExternalUnwinderDancer:
            return rolls[PLOTTER::kExtUnwinder].dancer.Value();
        case printer::Analog::ExternalUnwinderDiameter:
            return rolls[PLOTTER::kExtUnwinder].diameter.Value();
        case printer::Analog::ExternalWinderDancer:
            return rolls[PLOTTER::kExtWinder].dancer.Value();
        case printer::Analog::ExternalWinderDiameter:
            return rolls[PLOTTER::kExtWinder].diameter.Value();
    }
    return 0;
}

bool KfwDrives::WasherInput(const std::string& name) const {
    const PLOTTER& p = app_.Control().Plotter();
    const std::optional<size_t> index = IndexOf(kWasherInputs, name);
    // The index is tested before it is dereferenced; an unknown name or a missing washer reads as
    // off.
    return p.washerDrv != nullptr && index && p.washer.inputs[*index];
}

bool KfwDrives::WasherOutput(const std::string& name) const {
    const ZRFdo* output = WasherOutputOf(app_.Control().Plotter(), name);
    // A missing output reads the same as one that is switched off.
    return output != nullptr && *output;
}

bool KfwDrives::ServiceButton() const {
    return app_.Control().Plotter().safety.serviceButton;
}

printer::Durability KfwDrives::ZDurability() const {
    const ZAxisRecord& z = app_.Control().Plotter().zAxis;
    // The four values are loaded one after another, so during a run they may stem from slightly
    // different moments.
    return {.running = z.durabilityRequest.load() != 0,
            .failed = z.durabilityFailed.load() != 0,
            .cycles = z.durabilityCycles.load(),
            .deviation = z.durabilityError.load()};
}

bool KfwDrives::ControlOff() const {
    return app_.Control().Options().noCtrl;
}

void KfwDrives::UpdateEncoders() {
    app_.Control().UpdateEncoders();
}

void KfwDrives::ResetHeadsEncoder(int32_t value) {
    if (HeadLink* heads = app_.Heads()) heads->ResetEncoder(value);
}

void KfwDrives::Jog(Drive drive, int axis, bool on, int direction, int32_t speed) {
    Binding bound = Bound(drive);
    // Chooses the axis as Axis does: kBoundAxis keeps the bound one.
    if (axis != kBoundAxis) bound.axis = axis;
    if (bound.driver != nullptr) bound.driver->Jog(bound.axis, on, direction, speed, kKeep, kKeep);
}

void KfwDrives::ResetFault(Drive drive) {
    const Binding bound = Bound(drive);
    if (bound.driver != nullptr) bound.driver->ResetFault(bound.axis);
}

int KfwDrives::Waited(int result, const Binding& binding, const char* what) const {
    // Every other result passes through unchanged, and without a driver there is nothing to stop.
    if (result != kTimedOut || binding.driver == nullptr) return result;
    // Without this stop the axis could still be moving after the caller has been told that the
    // wait is over. The time-out itself is still returned.
    binding.driver->Stop(binding.axis);
    LogPrintf(GetLog(), LogSource(), "%s of %s not done in time: stopped", what,
              binding.driver->ErrorUnitName().c_str());
    return result;
}

int KfwDrives::MoveAndWait(Drive drive, int32_t position, int timeoutMs) {
    // The binding is taken once for both calls, so the axis stopped on a time-out is the one that
    // was asked to move.
    const Binding bound = Bound(drive);
    const int result = app_.Control().Plotter().MoveAndWait(timeoutMs, bound.driver, bound.axis, 0, position,
                                                            kKeep, kKeep, kKeep, kKeep);
    return Waited(result, bound, "Move");
}

int KfwDrives::HomeAndWait(Drive drive, int timeoutMs) {
    const Binding bound = Bound(drive);
    const int result =
        app_.Control().Plotter().HomeAndWait(timeoutMs, bound.driver, bound.axis, kKeep, kKeep);
    return Waited(result, bound, "Homing");
}

int KfwDrives::NamedCommand(Drive drive, const std::string& name) {
    const Binding bound = Bound(drive);
    // The name is passed on as the driver's configuration command with two zero arguments;
    // kNoDrive tells the caller that no driver took it.
    return bound.driver != nullptr ? bound.driver->SetConfig(name.c_str(), 0, 0) : kNoDrive;
}

void KfwDrives::SetWasherOutput(const std::string& name, bool on) {
    if (ZRFdo* output = WasherOutputOf(app_.Control().Plotter(), name)) *output = on;
}

void KfwDrives::SetRollJog(printer::RollJog key, bool on) {
    const auto index = static_cast<size_t>(key);
    auto& buttons = app_.Control().Plotter().vq4.pageButtons;
    // The key's numeric value is the button's place in the array; a key beyond its end is ignored.
    if (index < buttons.size()) buttons[index] = on ? 1 : 0;
}

void KfwDrives::HomeMovingRoll() {
    const Binding bound = Bound(Drive::MovingRoll);
    // Unlike HomeAndWait this does not go through Waited, so no time-out stops the axis here and
    // the result is not reported.
    if (bound.driver != nullptr) bound.driver->Home(bound.axis, kKeep, kKeep);
}

void KfwDrives::RunZDurability(bool run) {
    ZAxisRecord& z = app_.Control().Plotter().zAxis;
    z.durabilityRequest = run ? 1 : 0;
    // Starting and stopping both clear the failure mark. The cycle count and deviation are not
    // touched here.
    z.durabilityFailed = 0;
}

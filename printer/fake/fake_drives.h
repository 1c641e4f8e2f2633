#pragma once
// The drives of a fake printer: their state is what the test sets, and every command is recorded as a
// line of the printer's command list ("Jog Height 1 1 1", "NamedCommand Height M1_MoveToM2",
// "MoveAndWait PressureRoll 500 120000").
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "printer/drive_service.h"

namespace printer {

class FakePrinter;

class FakeDriveService final : public DriveService {
  public:
    struct State {
        std::map<std::pair<Drive, int>, AxisState> axes;  // the bound axis is axis kBoundAxis
        std::map<Reading, int32_t> readings;
        std::optional<std::array<int32_t, 3>> zUnitPositions;
        std::map<Analog, double> analogs;
        std::map<std::string, bool> washerInputs, washerOutputs;
        bool serviceButton = false;
        Durability durability;
        bool controlOff = false;
        int waitResult = kDone;  // what MoveAndWait and HomeAndWait answer
    };

    explicit FakeDriveService(FakePrinter& printer) : printer_(printer) {}

    void Set(const std::function<void(State&)>& change);
    // Sets one axis (the bound one by default) of a drive.
    void SetAxis(Drive drive, AxisState state, int axis = kBoundAxis);
    static AxisState Ready(int32_t position = 0);

    AxisState Axis(Drive drive, int axis) const override;
    bool Present(Drive drive) const override;
    int32_t ReadingOf(Reading reading) const override;
    std::optional<std::array<int32_t, 3>> ZUnitPositions() const override;
    double AnalogValue(Analog input) const override;
    bool WasherInput(const std::string& name) const override;
    bool WasherOutput(const std::string& name) const override;
    bool ServiceButton() const override;
    Durability ZDurability() const override;
    bool ControlOff() const override;

    void UpdateEncoders() override;
    void ResetHeadsEncoder(int32_t value) override;
    void Jog(Drive drive, int axis, bool on, int direction, int32_t speed) override;
    void ResetFault(Drive drive) override;
    int MoveAndWait(Drive drive, int32_t position, int timeoutMs) override;
    int HomeAndWait(Drive drive, int timeoutMs) override;
    int NamedCommand(Drive drive, const std::string& name) override;
    void SetWasherOutput(const std::string& name, bool on) override;
    void SetRollJog(RollJog key, bool on) override;
    void HomeMovingRoll() override;
    void RunZDurability(bool run) override;

    static const char* Name(Drive drive);

  private:
    FakePrinter& printer_;
    mutable std::mutex mutex_;
    State state_;
};

}  // namespace printer

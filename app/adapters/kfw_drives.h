#pragma once
// The drives and units of the running machine for the service pages, over machine control and the
// machine object's axis bindings.
#include "printer/drive_service.h"

class KfwApp;
class ZRFdrv;

class KfwDrives final : public printer::DriveService {
  public:
    explicit KfwDrives(KfwApp& app) : app_(app) {}

    printer::AxisState Axis(printer::Drive drive, int axis) const override;
    bool Present(printer::Drive drive) const override;
    int32_t ReadingOf(printer::Reading reading) const override;
    // The linked Z unit's motor 1, motor 2 and encoder 1 (its axes 1 to 3).
    std::optional<std::array<int32_t, 3>> ZUnitPositions() const override;
    double AnalogValue(printer::Analog input) const override;
    bool WasherInput(const std::string& name) const override;
    bool WasherOutput(const std::string& name) const override;
    bool ServiceButton() const override;
    printer::Durability ZDurability() const override;
    bool ControlOff() const override;

    void UpdateEncoders() override;
    void ResetHeadsEncoder(int32_t value) override;
    void Jog(printer::Drive drive, int axis, bool on, int direction, int32_t speed) override;
    void ResetFault(printer::Drive drive) override;
    int MoveAndWait(printer::Drive drive, int32_t position, int timeoutMs) override;
    int HomeAndWait(printer::Drive drive, int timeoutMs) override;
    int NamedCommand(printer::Drive drive, const std::string& name) override;
    void SetWasherOutput(const std::string& name, bool on) override;
    void SetRollJog(printer::RollJog key, bool on) override;
    void HomeMovingRoll() override;
    void RunZDurability(bool run) override;

  private:
    struct Binding {
        ZRFdrv* driver = nullptr;
        int axis = 0;
    };
    Binding Bound(printer::Drive drive) const;
    // Stops the axis of a wait that ran out of time, and logs it.
    int Waited(int result, const Binding& binding, const char* what) const;

    KfwApp& app_;
};

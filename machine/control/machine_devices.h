#pragma once
// The machine-level devices that several models share, created at each machine start-up: the carriage
// board with its Z axis, the fold-sensor and vacuum board, the carriage ink heaters and the dryer link
// (the dryer program on the share link, or the dryer PLC on Modbus). Each set-up creates its device,
// adds it to the automation object, binds its points to the machine object and registers the cycle
// callbacks that work on it.
//
// Threads: the set-ups run on the machine-control thread before the automation loop starts; the dryer
// link's threads run until the next start-up or the end of machine control.
#include <memory>
#include <string>

class InkFillUp;
class InkPressureControl;
class InkPumps;
class MachineControl;
class PLOTTER;
class ZRFdrv;
class ZRFshare;

class MachineDevices {
  public:
    static constexpr int kWiperNode = 8;
    static constexpr int kInkSupplyNode = 9;
    static constexpr int kCarriageNode = 10;
    static constexpr int kFoldSensorsUnit = 104;
    static constexpr const char* kFoldSensorsSpec = "tarvo_ktb:1->can0:4";
    static constexpr int kInkHeaterUnits[2] = {83, 84};
    static constexpr int kDryerPlcUnit = 52;
    static constexpr int kDryerNode = 2;  // the dryer program's share server
    // The dryer program's command codes on the share link.
    static constexpr int kDryerPowerToggle = 1716;
    static constexpr int kDryerShowPanel = 240;
    static constexpr int kDryerHidePanel = 30;
    static constexpr int kDryerInitialize = 1;
    static constexpr int kDryerExit = 241;

    explicit MachineDevices(MachineControl& control);
    ~MachineDevices();
    MachineDevices(const MachineDevices&) = delete;
    MachineDevices& operator=(const MachineDevices&) = delete;

    // A node on the PC's CAN interface ("ixxat_can:<node>") when the machine uses it, else behind the
    // gateway ("tarvo_ktb:1->can0:<node>").
    std::string NodeSpec(int node) const;
    void SetupWiper();
    // `spec` null: the node's default place. `externalAir`: the air comes from an external source.
    void SetupInkSupply(const char* spec, bool externalAir);
    void SetupCarriage(bool withAxis);
    void SetupFoldSensors();
    // Only with "-uv".
    void SetupInkHeaters();
    // The dryer of the machine's dryer kind: 6 the dryer program, 7 the dryer PLC, else none.
    void DryerUnit();
    // Ends the link to the dryer program and waits for its threads (also at the end of machine control).
    void StopDryerLink();
    // The link to the dryer program; null unless the dryer program was set up.
    ZRFshare* DryerShare() const { return dryerLink_.get(); }

    // The fill-up of the ink channels as a cycle callback; called by the machine start-up.
    void SetupInkFillUp();
    // The ink-supply units; null until their set-up ran.
    InkPressureControl* Pressure() const { return pressure_.get(); }
    InkPumps* Pumps() const { return pumps_.get(); }
    InkFillUp* FillUp() const { return fillUp_.get(); }

  private:
    // The pressure unit and the pumps, made once and registered at each set-up: their states survive a
    // restart of the machine.
    void RegisterInkUnits();
    // Adds a created driver to the automation object; null stays null.
    ZRFdrv* Add(ZRFdrv* driver);
    void StartDryerProgram();
    void SetupDryerPlc();

    MachineControl& control_;
    PLOTTER& plotter_;
    std::unique_ptr<ZRFshare> dryerLink_;
    std::unique_ptr<InkPressureControl> pressure_;
    std::unique_ptr<InkPumps> pumps_;
    std::unique_ptr<InkFillUp> fillUp_;
};

#pragma once
// The device tree of the older printer models (PLOTTER::SetupLegacyUnits): the legacy motion and
// ink-supply boards, the machine's axis references on the motion unit, the error texts of both boards,
// and on the washer models Legacy_WasherUnit, which raises and lowers the washer through the motion
// board's "Washer" bit.
//
// Threads: the set-up runs on the machine-control thread before the automation loop starts; the
// washer's Execute runs on the automation thread, its commands arrive as axis-0 moves from machine
// control's threads.
#include <cstdint>
#include <string>

#include "devices/base/io_records.h"
#include "devices/base/zrf_drv.h"
#include "devices/base/zrf_phase.h"
#include "machine/units/legacy_unit.h"

class ACC_MANAGER;
class MachineCycles;
class PLOTTER;

struct LegacySetupOptions {
    bool noMotion = false;            // "-no_motion"
    bool noInkSupply = false;         // "-no_inksupply"
    ACC_MANAGER* manager = nullptr;   // null: the program's fieldbus manager
    MachineCycles* cycles = nullptr;  // the argument of the machine's cycle callbacks; null: none added
    FlasherSettings flasher;          // how the boards' firmware update reaches the flasher
    os::Clock* waitClock = nullptr;   // the units' waiting operations (null: the performance clock)
};

class Legacy_WasherUnit : public ZRFdrv {
  public:
    static constexpr int64_t kRaiseMs = 3500;
    static constexpr int64_t kLowerMs = 5500;

    Legacy_WasherUnit(PLOTTER& plotter, const char* name, int unit);
    ~Legacy_WasherUnit() override;

    // Axis 0's move: a target other than 0 raises, 0 lowers.
    void Execute() override;
    int Phase() const { return raise_; }

  private:
    enum State : int { kIdle, kWait, kDone, kError };

    PLOTTER& plotter_;
    int64_t waitMs_ = 0;
    PerfTimer timer_;
    ZRFphase raise_;
};

// Registers the error texts of the motion unit (unit 103) and of the ink-supply unit (unit 104) of the
// given model.
void RegisterLegacyMotionErrors(ZRFdrv& motion);
void RegisterLegacyInkSupplyErrors(ZRFdrv& inkSupply, int modelId);

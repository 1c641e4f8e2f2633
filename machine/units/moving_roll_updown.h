#pragma once
// The pressure roll's up/down sequence: lowers the roll onto the media on request, takes over the
// introduction mode once it is down, raises it on request, on the pressure-roll time-out or on a halt,
// and watches the roll sensors. The "Roll down" valve output and the roll motor belong to the moving
// roll unit; the requests and sensors are the machine's.
//
// Threads: the automation thread only; the requests are written by other threads and read whole.
#include <atomic>
#include <cstdint>

#include "devices/base/io_records.h"
#include "devices/base/zrf_phase.h"

class PLOTTER;
class ZRFdrv;

// What the sequence needs of machine control and of its unit.
class RollUpDownHost {
  public:
    virtual ~RollUpDownHost() = default;
    virtual int32_t JobState() = 0;
    virtual bool IsRemoteMode() = 0;
    // Raises the unit's error 500 with the sub-code (3 moving down time-out, 4 moving up time-out,
    // 9 down sensor not active).
    virtual void RaiseUnitError(int32_t sub) = 0;
};

class RollUpDown {
  public:
    enum State : int {
        IDLE,
        MOVE_DOWN,
        WAIT_DOWN,
        DOWN_DELAY,
        DOWN,
        DOWN_TIMEOUT,
        MOVE_UP,
        WAIT_UP,
        MOVE_TO_START
    };
    static constexpr int64_t kSyncWaitMs = 3000, kDownDelayMs = 500, kUpWaitMs = 4000, kWarningMs = 2000;
    static constexpr int32_t kStillSpeed = 9;

    RollUpDown();

    // One step. `rollMotor` may be null (no motor: never busy, at rest).
    void Cycle(PLOTTER& plotter, ZRFdrv* rollMotor, RollUpDownHost& host);

    ZRFphase phase;
    std::atomic<uint8_t> rollDownOutput{0};  // "Roll down"
    std::atomic<uint8_t> rememberedMode{0};  // the introduction mode remembered for a remote job
    bool debugAuto = false;

  private:
    void Down(PLOTTER& plotter, ZRFdrv* rollMotor, RollUpDownHost& host);
    void TakeOverMode(PLOTTER& plotter, RollUpDownHost& host);

    PerfTimer wait_{}, delay_{}, down_{}, warning_{};
};

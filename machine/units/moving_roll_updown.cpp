/*
 * Steps the roll through lowering, resting on the media and rising, one phase step per Cycle call.
 * A request leads from IDLE to MOVE_DOWN; the down sensor and a short delay lead to DOWN, where
 * Down runs each cycle until the request drops, the timeout passes or a halt comes; MOVE_UP and
 * WAIT_UP then lead back to IDLE. Requests, sensors and introduction modes are shared with the
 * rest of the machine through plotter.mediaFeed.
 */
#include "machine/units/moving_roll_updown.h"

#include <cstdlib>

#include "devices/base/zrf_drv.h"
#include "machine/model/machine_states.h"
#include "machine/model/plotter.h"
#include "machine/units/moving_roll_log.h"

using moving_roll::Log;
using moving_roll::LogSource;

namespace {

int Request(const MediaFeedBlock& media) {
    return static_cast<int>(media.pressureRollRequest);
}

bool MotorBusy(ZRFdrv* motor) {
    return motor != nullptr && motor->IsBusy(0);
}

// Either direction counts as moving. With no motor the roll is at rest, so a timeout can still
// raise it.
bool MotorStill(ZRFdrv* motor) {
    return motor == nullptr || std::abs(motor->axes[0].reserved.load()) <= RollUpDown::kStillSpeed;
}

}  // namespace

RollUpDown::RollUpDown() {
    phase.SetStates(
        "M.Roll UpDown",
        "IDLE, MOVE_DOWN, WAIT_DOWN, DOWN_DELAY, DOWN, DOWN_TIMEOUT, MOVE_UP, WAIT_UP, MOVE_TO_START");
}

void RollUpDown::Cycle(PLOTTER& plotter, ZRFdrv* rollMotor, RollUpDownHost& host) {
    MediaFeedBlock& media = plotter.mediaFeed;
    switch (static_cast<int>(phase)) {
        case IDLE:
            // Set when a timeout or halt raised the roll: a request that still stands must not
            // lower it again at once. A dropped request or a sync request allows the next
            // lowering.
            if (media.rollUpPending.load() != 0) {
                if (Request(media) == 0) media.rollUpPending = 0;
                if (Request(media) != 0 && media.rollSyncRequest.load() != 0) phase = MOVE_DOWN;
            } else if (Request(media) != 0) {
                phase = MOVE_DOWN;
            }
            break;
        case MOVE_DOWN:
            Log("UpDown [MOVE_DOWN] %d", Request(media));
            media.rollUpPending = 0;
            down_.Start(true);
            rollDownOutput = 1;
            wait_.Clear();
            phase = WAIT_DOWN;
            break;
        case WAIT_DOWN:
            // A withdrawn request wins over the sensor. The 3 s limit counts only while
            // rollSyncRequest is set; without it the wait for the sensor has no limit.
            if (Request(media) == 0) {
                rollDownOutput = 0;
                phase = MOVE_UP;
            } else if (wait_.ElapsedWhile(media.rollSyncRequest.load() != 0, kSyncWaitMs)) {
                media.rollSyncRequest = 0;
                host.RaiseUnitError(3);
                phase = IDLE;
            } else if (media.rollDownSensor) {
                delay_.Clear();
                phase = DOWN_DELAY;
            }
            break;
        case DOWN_DELAY:
            if (!delay_.Expired(kDownDelayMs)) break;
            warning_.Clear();
            // All three modes get the selection, so TakeOverMode sees no change until a different
            // mode is selected.
            media.introductionActiveMode = media.introductionSelectedMode.load();
            media.introductionLastMode = media.introductionSelectedMode.load();
            rememberedMode = media.introductionSelectedMode.load();
            media.rollSyncRequest = 0;
            if (!media.rollDownSensor) host.RaiseUnitError(9);
            phase = DOWN;
            break;
        case DOWN:
            Down(plotter, rollMotor, host);
            break;
        case MOVE_UP:
            rollDownOutput = 0;
            wait_.Clear();
            phase = WAIT_UP;
            break;
        case WAIT_UP:
            if (debugAuto) break;
            if (media.rollUpSensor) {
                media.introductionActiveMode = 0;
                phase = IDLE;
            } else if (wait_.Expired(kUpWaitMs)) {
                media.introductionActiveMode = 0;
                host.RaiseUnitError(4);
                phase = IDLE;
            }
            break;
        default:
            phase = IDLE;
            break;
    }
}

void RollUpDown::TakeOverMode(PLOTTER& plotter, RollUpDownHost& host) {
    MediaFeedBlock& media = plotter.mediaFeed;
    const uint8_t selected = media.introductionSelectedMode.load();
    const uint8_t last = media.introductionLastMode.load();
    if (selected == last) return;
    const uint8_t remembered = rememberedMode.load();
    // Holds back only a change to another non-zero mode during a remote print. With 2 remembered,
    // 2 to 3 waits, while 2 to 0 and then 0 back to 2 are taken. A held change leaves
    // introductionLastMode alone, so it is tried again each cycle.
    if (remembered == 0 || selected == 0 || (last == 0 && selected == remembered) ||
        host.JobState() != JOB_PRINTING || !host.IsRemoteMode()) {
        media.introductionActiveMode = selected;
        media.introductionLastMode = selected;
        media.moveToStartRequest = 0;
        if (remembered == 0) rememberedMode = selected;
    }
}

void RollUpDown::Down(PLOTTER& plotter, ZRFdrv* rollMotor, RollUpDownHost& host) {
    MediaFeedBlock& media = plotter.mediaFeed;
    // Belt motion restarts the timeout, so it measures only the time the roll rests on a standing
    // belt.
    if (plotter.yAxisDrv != nullptr && plotter.yAxisDrv->IsBusy(0)) {
        down_.Start(true);
        media.rollSyncRequest = 0;
    }
    TakeOverMode(plotter, host);
    const int64_t timeoutMs = int64_t{plotter.unitSettings.pressureRollTimeout.load()} * 1000;
    if (timeoutMs > 0) {
        const bool timedOut = down_.ElapsedMs() >= timeoutMs && media.moveToStartRequest.load() == 0;
        if (timedOut || plotter.haltCommand.load() != 0 || media.rollCoverOpen ||
            plotter.haltInput.load() != 0) {
            // Repeated every cycle until the motor is still; only then does the roll lift.
            if (rollMotor != nullptr) rollMotor->SetAxisRequest(0);
            if (MotorStill(rollMotor)) {
                media.introductionActiveMode = 0;
                media.rollUpPending = 1;
                phase = MOVE_UP;
                Log("UpDown [MOVE_UP timeout] %d", Request(media));
                return;
            }
            if (warning_.Expired(kWarningMs)) Log("UpDown [MOVE_UP timeout] running timeout error ");
        } else {
            warning_.Clear();
        }
    }
    if (Request(media) == 0) {
        media.introductionActiveMode = 0;
        // The mode goes off at once, but the roll lifts only when the motor is no longer busy.
        if (!MotorBusy(rollMotor)) {
            Log("UpDown [MOVE_UP 2] %d", Request(media));
            media.moveToStartRequest = 0;
            phase = MOVE_UP;
        }
    }
}

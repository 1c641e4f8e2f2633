/*
 * Turns fault conditions that last long enough into one stored sub-code and answers whether the
 * unit is Ready. With no error stored, Cycle checks the relay, thermal switch, temperature and
 * then the E+L unit, stopping at the first failure; with one stored, it waits for the recovery
 * inputs instead. Selvedge runs in both cases. Failures go through Raise, which stores the code
 * before telling the host.
 */
#include "machine/units/moving_roll_supervision.h"

#include "frameworklib/parms/zrf_parm.h"
#include "machine/model/machine_states.h"
#include "machine/parms/machine_parameters.h"
#include "machine/units/moving_roll_log.h"

using moving_roll::Log;
using moving_roll::LogSource;

namespace {

constexpr int64_t kSsrMs = 2000, kThermalMs = 1500, kTempLowMs = 5000, kTempHighMs = 1000;
constexpr int64_t kElReadyMs = 1500, kTensionMs = 500, kSelvedgeMs = 500;
// The temperatures are in tenths like the reading: below 5.0 degrees for 5 s counts as a sensor
// failure, above 70.0 for 1 s as too hot.
constexpr int32_t kTempLow = 50, kTempHigh = 700, kTensionMax = 2625;
constexpr int kWidenerWithEl = 2;

}  // namespace

void RollSupervision::Raise(int32_t sub, RollSupervisionHost& host) {
    unitError = sub;
    host.RaiseUnitError(sub);
}

void RollSupervision::Temperature(const RollSupervisionInputs& in, RollSupervisionHost& host) {
    const int setPoint = parm::Int("Status.PressureRollTemperatureSetpoint");
    if (setPoint <= 0) {
        tempLow_.Clear();
        tempHigh_.Clear();
        return;
    }
    int32_t sub = 0;
    if (tempLow_.ElapsedWhile(in.rollTemperature < kTempLow, kTempLowMs)) {
        sub = kTemperatureSensor;
    } else if (tempHigh_.ElapsedWhile(in.rollTemperature > kTempHigh, kTempHighMs)) {
        LogPrintf(GetLog(), LogSource(), "PressureRoll Temperature=%d, Setpoint=%d", in.rollTemperature / 10,
                  setPoint);
        sub = kTemperatureOver;
    }
    if (sub == 0) return;
    Raise(sub, host);
    // With the set point at 0 the next Temperature call clears both timers and returns, so the
    // error is not repeated until a new set point is written.
    ZRFparm::Find("Status.PressureRollTemperatureSetpoint").SetValue(0);
    host.StopHeater();
}

void RollSupervision::Selvedge(const RollSupervisionInputs& in, RollSupervisionHost& host) {
    if (parm::Int("Status.WidenerSelvedgesPresent") == 0) return;
    if (!in.selvedgeOpenerOutput) {
        selvedgeReported_ = false;
        selvedge_.Clear();
        return;
    }
    // selvedgeReported_ limits this to one report per switching-on of the opener, since Cycle may
    // clear the stored error while the switch is still open.
    if (selvedge_.ElapsedWhile(!in.selvedgeThermalSwitch && !selvedgeReported_, kSelvedgeMs)) {
        selvedgeReported_ = true;
        Raise(kSelvedgeMotors, host);
    }
}

bool RollSupervision::Cycle(const RollSupervisionInputs& in, RollSupervisionHost& host) {
    const bool withEl = parm::Int("Options.EnableWidener") == kWidenerWithEl;
    if (unitError.load() == 0) {
        if (ssr_.ElapsedWhile(!in.ssrReady, kSsrMs))
            Raise(kSsrFailure, host);
        else if (thermal_.ElapsedWhile(!in.ssrThermalSwitch, kThermalMs))
            Raise(kThermalSwitchOff, host);
        else
            Temperature(in, host);
        if (withEl && in.elPresent && unitError.load() == 0) {
            const bool stressed =
                parm::Int("Status.Widener") != 0 && (host.BeltJogging() || host.JobState() == JOB_PRINTING);
            if (el_.ElapsedWhile(!in.elReady, kElReadyMs))
                Raise(kElFailure, host);
            else if (tension_.ElapsedWhile(stressed && in.elTension > kTensionMax, kTensionMs))
                Raise(kElTension, host);
        }
    } else if (in.ssrThermalSwitch && (in.elReady || !withEl)) {
        unitError = 0;
    }
    // Runs before the return value is formed, so a selvedge failure found now already makes this
    // cycle not Ready.
    Selvedge(in, host);
    return unitError.load() == 0 && in.motorReady;
}

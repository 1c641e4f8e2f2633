#pragma once
// The pressure roll's supervision: the heater's solid-state relay and thermal switch, the roll
// temperature against its set point, the E+L unit's readiness and tension, and the selvedge motors'
// thermal switch. A failure stores its sub-code as the unit's error (code 500) until the relay's
// thermal switch and the E+L unit are back; while the error stands the unit is not Ready.
//
// Threads: the automation thread only.
#include <atomic>
#include <cstdint>

#include "devices/base/io_records.h"

class RollSupervisionHost {
  public:
    virtual ~RollSupervisionHost() = default;
    virtual int32_t JobState() = 0;
    virtual bool BeltJogging() = 0;
    // Code 500 with the sub-code through the unit's error path.
    virtual void RaiseUnitError(int32_t sub) = 0;
    // The heater off: the roll control's "SetPoint" 0 and "Run" 0.
    virtual void StopHeater() = 0;
};

// One cycle's readings of the roll control and E+L boards and of the machine.
struct RollSupervisionInputs {
    bool ssrReady = false, ssrThermalSwitch = false;
    bool selvedgeThermalSwitch = false, selvedgeOpenerOutput = false;
    bool elPresent = false, elReady = false;
    int32_t rollTemperature = 0;  // tenths of a degree
    int32_t elTension = 0;
    bool motorReady = false;  // the roll motor's Ready status
};

class RollSupervision {
  public:
    enum Sub : int32_t {
        kSsrFailure = 1,
        kThermalSwitchOff = 2,
        kSelvedgeMotors = 5,
        kElFailure = 6,
        kElTension = 10,
        kTemperatureSensor = 11,
        kTemperatureOver = 12,
    };

    // One cycle; answers the unit's Ready status.
    bool Cycle(const RollSupervisionInputs& in, RollSupervisionHost& host);
    void Raise(int32_t sub, RollSupervisionHost& host);

    std::atomic<int32_t> unitError{0};

  private:
    void Temperature(const RollSupervisionInputs& in, RollSupervisionHost& host);
    void Selvedge(const RollSupervisionInputs& in, RollSupervisionHost& host);

    PerfTimer ssr_{}, thermal_{}, tempLow_{}, tempHigh_{}, el_{}, tension_{}, selvedge_{};
    bool selvedgeReported_ = false;
};

#pragma once
// ZRPID: a PID controller with feed-forward, dead band, integral limits, input, feed-forward and output
// scaling, and a history of its last 350 steps for the PID monitor. Named controllers are kept in the
// global PID list (at most 128).
//
// Threads: stepped from a cycle callback on the automation thread; the enable flag, the setpoint and
// the history period and freeze, which other threads set, are atomics. The monitors on other threads
// read what each step publishes (Published), never the controller's working fields.
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class ZRPID {
  public:
    static constexpr size_t kNameLength = 34;
    static constexpr int kHistory = 350;

    // One history sample.
    struct Sample {
        double scaledInput = 0, scaledFeedForward = 0, error = 0, output = 0;
        double proportional = 0, integral = 0, derivative = 0, feedForward = 0;
    };

    // What the monitors show: the terms, the gains and the loop time as the last step left them.
    struct Shown {
        Sample terms;
        double kp = 0, ki = 0, kd = 0, kf = 0;
        int64_t countsSinceLastStep = 0;
    };

    explicit ZRPID(const char* name = nullptr);
    ~ZRPID();
    ZRPID(const ZRPID&) = delete;
    ZRPID& operator=(const ZRPID&) = delete;

    // Names a controller built without a name and lists it; nothing when it is listed already.
    void SetName(const char* name);
    void Enable(bool on) { enable = on ? 1 : 0; }
    void SetOutputLimits(double minimum, double maximum);
    void SetSetpoint(double value);
    // x1 scales to y1 and x2 to y2; equal x keep the scale (logged once).
    void SetInputScale(double x1, double y1, double x2, double y2);
    void SetFeedForwardScale(double x1, double y1, double x2, double y2);
    // Output x1 scales to y1 and x2 to y2 (scaled values first); equal x keep the scale.
    void SetOutputScale(double y1, double x1, double y2, double x2);
    double Compute(double input, double feedForward);
    double Compute(double input) { return Compute(input, 0.0); }
    // One step on the stored inputs; the scaled output (the last one when disabled). Publishes the
    // controller's values for the monitors, also when disabled.
    double Step();
    void Reset();
    // The values of the last step or reset (any thread). Two fields may come from successive steps.
    Shown Published() const;
    void LogState() const;

    std::string Name() const { return name_; }
    // Sample k of the history ring (position k, 0-349) and its second mark.
    const Sample& HistorySample(int k) const { return history_[static_cast<size_t>(k % kHistory)]; }
    uint8_t SecondMark(int k) const { return secondMarks_[static_cast<size_t>(k % kHistory)]; }

    uint8_t resetOnSignChange = 0;
    double kp = 0, ki = 0, kd = 0, kf = 0;
    double deadBand = 0;
    std::atomic<uint8_t> enable{0};
    int logSource = 0;
    double outputMinimum = 0.0, outputMaximum = 100.0;
    std::atomic<double> setpoint{0}, scaledSetpoint{0};
    double input = 0, scaledInput = 0;
    double inputGain = 1.0, inputOffset = 0.0;
    double feedForward = 0, scaledFeedForward = 0;
    double feedForwardGain = 1.0, feedForwardOffset = 0.0;
    double scaledOutput = 0;
    double output = 0;
    double outputGain = 1.0, outputOffset = 0.0;
    double integralMinimum = -100.0, integralMaximum = 100.0;
    double error = 0, previousError = 0;
    double derivativeFactor = 0;
    double proportionalTerm = 0, integralTerm = 0, derivativeTerm = 0, feedForwardTerm = 0;
    int64_t lastStep = 0, countsSinceLastStep = 0;
    std::atomic<uint8_t> historyFrozen{0};
    int64_t lastSample = 0, reading = 0, sampleInterval = 0;
    std::atomic<int32_t> historyPeriodMs{0};
    std::atomic<int32_t> samplesRecorded{0};

  private:
    static constexpr size_t kShownWords = sizeof(Shown) / sizeof(uint64_t);

    Sample Terms() const;
    void Publish();
    void ComputeTerms();
    void RecordHistory();
    void WriteSample(int32_t periodMs);

    std::string name_;
    std::array<Sample, kHistory> history_{};
    std::array<uint8_t, kHistory> secondMarks_{};
    std::array<std::atomic<uint64_t>, kShownWords> shown_{};
};

// The PID list, in registration order.
std::vector<ZRPID*> PidList();

#pragma once
// The ink plant of the printer's carriage as the ink-supply board sees it: the vacuum and the
// positive-pressure air tanks charged by their loading outputs and slowly leaking, the meniscus
// pressure behind the valves, and the secondary ink tanks of the carriage filled by their pumps and
// drained by purging, each with its low and maximum level switches. The plant is stepped on simulated
// time with the outputs of the machine and answers the readings of the inputs, in the units of the
// board's raw values: tank pressures as read, the meniscus as the raw word of the sensor.
//
// Faults can be injected: a vacuum or positive pump that does not load, a meniscus leak that the
// regulator cannot make up, a stuck level switch. An outside source (a test pump on the line) can hold
// the meniscus at a pressure whatever the valves do.
//
// Threads: one test thread steps and reads the plant.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

namespace sim {

class InkPlant {
  public:
    static constexpr int kTanks = 16;  // secondary tanks: front 0-7, rear 8-15

    // The machine's outputs that the plant follows.
    struct Outputs {
        bool negativeLoad = false, positiveLoad = false;
        bool vacuumValve = false, pressureValve = false, ventValve = false;
        double meniscusSetpoint = 0;  // the regulator's set point, in hundredths of the meniscus unit
        std::array<bool, kTanks> pumpOn{};
        std::array<bool, kTanks / 2> channelOpen{};  // a channel's valves open to the heads
    };

    struct Settings {
        double negativeStart = 850, positiveStart = 5700;   // tank pressures at the start
        double negativeRate = 20, positiveRate = 200;       // per second while loading
        double negativeLeak = 2, positiveLeak = 10;         // per second
        double purgeDrain = 300;                            // positive tank per second while purging
        double meniscusRate = 2000;                         // hundredths per second towards its goal
        double sensorZeroRaw = 1000;                        // the meniscus sensor's raw word at 0
        double sensorRawPerHundredths = 408.0 / 10000.0;    // its slope
        double tankLevelStart = 60;                         // percent
        double fillRate = 10, purgeRate = 20, useRate = 0;  // percent per second
        double lowLevel = 40, maxLevel = 95;                // the switches' levels, percent
        // An outside air source (the building's compressed-air line) that keeps the positive tank at
        // this pressure whatever leaks and purges draw; 0: none, the tank is loaded by its own pump.
        double externalAir = 0;
    };

    InkPlant() : InkPlant(Settings{}) {}
    explicit InkPlant(const Settings& settings);

    void Step(std::chrono::milliseconds elapsed, const Outputs& outputs);

    // Readings.
    int NegativeRaw() const { return Raw(negative_); }
    int PositiveRaw() const { return Raw(positive_); }
    int MeniscusRaw() const;
    double Meniscus() const { return meniscus_; }
    bool TankLow(int tank) const;
    bool TankMax(int tank) const;
    double Level(int tank) const { return level_[Index(tank)]; }

    // Faults and operator actions.
    void StallNegativePump(bool stalled) { negativeStalled_ = stalled; }
    void StallPositivePump(bool stalled) { positiveStalled_ = stalled; }
    void SetMeniscusLeak(double hundredths) { meniscusLeak_ = hundredths; }  // lowers the meniscus reached
    // The meniscus held at `hundredths` by an outside source; none: the valves rule it again.
    void HoldMeniscus(std::optional<double> hundredths) { held_ = hundredths; }
    void SetNegative(double value) { negative_ = value; }
    void SetPositive(double value) { positive_ = value; }
    void SetLevel(int tank, double percent) { level_[Index(tank)] = percent; }
    void StickMaxSwitch(int tank, bool stuck) { maxStuck_[Index(tank)] = stuck; }

  private:
    static size_t Index(int tank);
    static int Raw(double value);

    Settings settings_;
    double negative_, positive_;
    double meniscus_ = 0;
    double meniscusLeak_ = 0;
    std::optional<double> held_;
    bool negativeStalled_ = false, positiveStalled_ = false;
    std::array<double, kTanks> level_{};
    std::array<bool, kTanks> maxStuck_{};
};

}  // namespace sim

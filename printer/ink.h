#pragma once
// The ink and its pressure: the ink channels, the ink supply and the pressure management unit.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace printer {

// One ink channel as the ink status icons show it.
struct InkChannel {
    // The alarm bits, as machine control's supervision last computed them.
    static constexpr uint32_t kLowPressure = 1u << 0, kHighPressure = 1u << 1, kInkLow = 1u << 2,
                              kCold = 1u << 3, kHot = 1u << 4, kWarmingUp = 1u << 7;
    bool inUse = false;    // installed, with an ink and a colour
    int colour = 0;        // colour index 1..24; 0 none
    int secondColour = 0;  // a dual channel's second colour; 0 none
    uint32_t alarms = 0;
    bool closed = false;    // its supply valve is shut
    bool disabled = false;  // switched off in the settings
    bool cleaning = false;  // its heads are being cleaned
};

inline constexpr int kInkChannels = 8;

// The ink supply as the ink page shows it.
struct InkSupplyChannel {
    uint8_t fillUpState = 0;  // shown as an LED colour; 0 idle
    uint16_t fillUpCount = 0;
    uint8_t status = 0;                       // 0 ink end, 1 ink low, 2 present
    float meniscus = 0;                       // mbar
    std::array<float, 8> headTemperatures{};  // °C, per head row of the channel's column
};

struct InkSupplyState {
    static constexpr size_t kChannels = 8, kTanks = 16;
    int pairing = 0;  // 0 every channel separate, 1 channels in pairs, 2 every channel fed by channel 0
    bool singleValveSet = false;  // one set of valves serves every channel
    bool active = false;          // the ink supply has come up
    bool pmuTestMode = false;     // "-test_pmu"
    bool pumpTest = false;        // "-test_pump": the PWM factor is offered
    uint16_t fillUpBusyMask = 0;  // bit c while channel c's fill-up runs
    std::array<InkSupplyChannel, kChannels> channels{};
    std::array<bool, kTanks> tankMax{}, tankMin{};  // the carriage tanks' level sensors
    std::array<bool, 2> airTrap{}, degasserTrap{};
};

// The pressure management unit of the PMU models.
struct PmuState {
    enum Source : int { kNone = 0, kParameters = 1, kEeprom = 2 };
    bool present = false;              // the unit's board is configured
    bool highPrecisionSensor = false;  // the board reports the high-precision meniscus sensor
    bool fault = false;
    bool pidEnabled = false;
    bool degasserTrap = false;
    int source = kNone;  // where the calibration came from
    int32_t calibrationMbar = 0, calibrationRaw = 0;
    std::string statusText;
    double vacuum = 0, pressure = 0;  // the tanks' pressures, mbar
    double meniscus = 0, smc = 0;     // the carriage tanks' sensors, scaled
    int meniscusRaw = 0, smcRaw = 0;
    uint32_t vacuumSwitches = 0, pressureSwitches = 0, pumpSeconds = 0, pumpCycles = 0;
    // How long the pump took to load the vacuum tank and the pressure tank the last time, in seconds.
    int32_t lastNegativeSeconds = 0, lastPositiveSeconds = 0;
};

class InkView {
  public:
    virtual ~InkView() = default;

    virtual std::array<InkChannel, kInkChannels> InkChannels() const = 0;
    // A head column's alarm bits (bit 2: its ink is low); 0 outside the columns.
    virtual uint32_t ColumnAlarms(int column) const = 0;
    // The ink supply and the pressure management unit, read anew.
    virtual InkSupplyState InkSupply() const = 0;
    virtual PmuState Pmu() const = 0;
};

class InkCommands {
  public:
    virtual ~InkCommands() = default;

    // Recomputes the channels' statuses, meniscus readings and head temperatures.
    virtual void UpdateHeadsStatus() = 0;
    // Opens the ink inlet valve of every channel in use whose loading is not disabled, closes the others.
    virtual void OpenInkInletValves() = 0;
    // The pressure unit: clears its fault latch; switches its meniscus controller; its status text (a
    // text that lives as long as the program); the meniscus pressure set point in hundredths of mbar.
    virtual void ResetPmuFault() = 0;
    virtual void EnableMeniscusPid(bool on) = 0;
    virtual void SetPmuStatusText(const char* text) = 0;
    virtual void SetMeniscusPressure(int32_t hundredths) = 0;
    // Offers the meniscus calibration point to the unit's board; false when the board refuses it or there
    // is none.
    virtual bool StorePmuCalibration(int32_t raw, int32_t mbar) = 0;
    // Takes a calibration: its source and values, and the meniscus sensor's scale through (zero raw → 0)
    // and (raw → mbar × 100).
    virtual void ApplyPmuCalibration(int source, int32_t mbar, int32_t raw, int32_t zeroRaw) = 0;
};

}  // namespace printer

#pragma once
// The ink supply page: per ink channel the temperature set points and readings, the meniscus pressure
// set points and readings, the valves, the capping pumps, the fill-up and the disable-loading switches,
// the carriage tanks' level sensors; the spitting, idle-cleaning and recirculation settings; and on the
// models with a pressure management unit (PMU) that unit's panel with its pressures, counters and
// calibration, which replaces the columns of pressure controls by one.
//
// Presses that wait for the machine (a fill-up that opens the capping first, the calibration) run on the
// window's asynchronous executor; everything else runs on the UI thread.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frameworklib/ui/zrf_page.h"
#include "pages/inkheads/pmu_calibration.h"
#include "printer/printer.h"

class UI_PAGE_InkSupplyParms3 : public ZRFpage {
  public:
    // Control ids (a per-channel id: its first id plus the channel).
    enum Id : int {
        kColour = 119,
        kVacuumType = 1106,
        kNumberOfTanks = 1107,
        kDisableLoading = 1108,
        kFillUp = 1116,
        kInletValve = 1124,
        kOutletValve = 1132,
        kPressureValve = 1140,
        kVacuumValve = 1148,
        kVentValve = 1156,
        kCappingPump = 1164,
        kTargetMeniscus = 1172,
        kFeedbackOffset = 1180,  // parameter only
        kTargetTemperature = 1188,
        kMeniscus = 1196,
        kTankMax = 1204,
        kTankMin = 1212,
        kTankMax2 = 1220,
        kTankMin2 = 1228,
        kLowInk = 1236,
        kTemperature = 1244,
        kDegasserTrap = 1252,
        kDegasserTrap2 = 1253,
        kAirTrap = 1254,
        kAirTrap2 = 1255,
        kDegasserPower = 1256,
        kNegativeMin = 1257,
        kNegativeCurrent = 1258,
        kNegativeMax = 1259,
        kPositiveMin = 1260,
        kPositiveCurrent = 1261,
        kPositiveMax = 1262,
        kNegativeCycle = 1263,
        kPositiveCycle = 1264,
        kPumpTime = 1265,
        kNegativeSwitches = 1266,
        kPositiveSwitches = 1267,
        kPumpSwitches = 1268,
        kMeniscusFeedback = 1269,
        kSmcFeedback = 1270,
        kMeniscusAnalog = 1271,
        kSmcAnalog = 1272,
        kPidEnabled = 1276,
        kResetFault = 1277,
        kPmuStatus = 1278,
        kCalibration = 1279,
        kPmuDegasserTrap = 1280,
        kPwmFactor = 1281,
        kPmuTab = 1287,
        kSpittingTab = 1288,
        kRecirculationTab = 1289,
        kLabels = 1628,  // "label++": 1628, 1629 … in the order of creation
    };
    enum Tab : int { kPmuPanel = 0, kSpitting = 1, kRecirculation = 2 };
    static constexpr int kChannels = 8;
    static constexpr int kEnteredPressure = 1103;  // the scratch parameter the operator types on

    UI_PAGE_InkSupplyParms3();

    void BuildControls(ZRFpage* target) override;
    void OnEnter() override;
    void OnLeave() override;
    void OnUpdate(bool blink) override;
    bool OnEvent(int id, bool async) override;

    // --- The rules, over the printer ---
    // The meniscus fields of the channel pairing: the channel of each pair of fields and its width in
    // grid units; none for an unknown pairing.
    struct MeniscusField {
        int channel = 0;
        double width = 0;
        bool operator==(const MeniscusField&) const = default;
    };
    static std::vector<MeniscusField> MeniscusFields(int pairing, int colours);
    // The head group size of the model: the channels whose temperatures are set together.
    static int GroupSize(int model);
    // The head columns the page shows: colours × heads per colour, at most 8 (logged once when a
    // machine has more).
    static int HeadColumns(int model);
    // The channel whose feedback offset a pressure entered on channel c's field adjusts.
    static int OffsetChannel(int pairing, int channel);
    // The feedback offset that makes the reading show the entered pressure plus the tanks' height,
    // held to the offset's range −120 … 120.
    static int FeedbackOffset(double reading, double entered, double tanksHeight);
    // The channel that shares channel c's tank on a "4 tanks" machine (models 10, 11, 14), or −1.
    static int TankMirror(int model, int channel);
    // The blink counter (program lifetime): its lowest bit is the colour icons' blink phase.
    static uint32_t BlinkCount() { return blinkCount_.load(); }
    // The calibration's question: the on-screen keyboard on the scratch parameter with the calibration
    // page in it; the pressure typed, none when the operator cancelled.
    static std::optional<int> AskCalibrationPressure();

  private:
    void BuildTopRows(ZRFpage& into, int model, int colours, int columns);
    void BuildChannelRows(ZRFpage& into, int colours, int pairing);
    void BuildPmuRows(ZRFpage& into, const printer::PrinterView& printer);
    void BuildBottomRows(ZRFpage& into, int model, int colours);
    void BuildSettings(ZRFpage& into, bool pmu);
    int Label(ZRFpage& into, double y, double h, const char* text);

    void UpdatePmu(const printer::PrinterView& printer);
    void UpdateChannel(const printer::PrinterView& printer, const printer::InkSupplyState& ink, int c);
    void UpdateSettings(bool pmu);

    bool ToggleOutput(printer::Printer& printer, int id);
    void DisableLoading(printer::Printer& printer, int channel);
    // The fill-up press; on the UI thread it hands the capping and carriage moves to the executor.
    bool FillUp(printer::Printer& printer, int channel, bool async);
    void TemperatureEdited(int model, int channel);
    void MeniscusEntered(printer::Printer& printer, int channel);
    void SelectTab(int tab);
    bool Calibrate(printer::Printer& printer, bool async);

    int tab_ = kPmuPanel;
    int nextLabel_ = kLabels;
    std::atomic<bool> shown_{false};
    PmuCalibrationRun calibration_;
    static std::atomic<uint32_t> blinkCount_;
};

// The name the ink supply page is registered under ("InkSupplyParms3").
const char* InkSupplyPageName();

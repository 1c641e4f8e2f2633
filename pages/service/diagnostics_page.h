#pragma once
// The motion diagnostics page: one row per drive or unit of the machine (feed, carriage, carriage
// height, wiper, washer, capping, pressure roll, the winder group, signals) with its status, position
// and buttons to reset, enable, home, move and jog it; a column of LEDs with the machine's inputs; the
// heads icons, the jog block and the exit to the system. Which rows and buttons exist depends on the
// model, the options and each drive's readiness; the page builds itself again when one of the statuses
// it watches changes. Machine commands run on the window's asynchronous executor.
#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "frameworklib/ui/zrf_page.h"
#include "pages/kit/change_watch.h"
#include "printer/printer.h"

class UI_PAGE_Diagnostics : public ZRFpage {
  public:
    // The table of LEDs that every update sets from machine statuses, end mark included.
    static constexpr size_t kMaxLeds = 64;
    // The longest wait of a move or homing the page runs on the executor.
    static constexpr int kMoveTimeoutMs = 120000;

    UI_PAGE_Diagnostics();

    void BuildControls(ZRFpage* target) override;
    void OnUpdate(bool blink) override;
    bool OnEvent(int id, bool async) override;

    // The row header's style for a drive status code (−3 error, −2 warning, −1 offline, 0 not ready,
    // 1 ready): a group frame with a red, yellow, grey or green dot.
    static int32_t HeaderStyle(int code);
    // Bit k: the k-th of the watched statuses is not 0: the readiness of X, Y, Z, the winder, the
    // unwinder, the wiper, the feeder, the front winder and the pressure roll.
    static int StatusMask(const printer::PrinterView& printer);
    // The carriage's "Move To" destination d (0 … 10) in encoder counts; none outside that range.
    static std::optional<int32_t> CarriageDestination(int d);
    // The wiper's run from start to end took `milliseconds`: its speed relative to the nominal 1750 ms,
    // and the LED colour (red below 0.9, blue above 1.1, else green).
    static double WiperSpeed(int64_t milliseconds);
    static int WiperSpeedColour(double speed);

    struct Led {
        int16_t widget;
        int16_t status;
    };
    const std::vector<Led>& Leds() const { return leds_; }

  private:
    struct Row;
    // Frame and axes.
    void BuildAxes(ZRFpage& into, Row& row, printer::DriveService* drives);
    void BuildInputs(ZRFpage& into, const printer::PrinterView& printer);
    void AddLed(int widget, int status);
    bool AxisEvent(printer::Printer& printer, printer::DriveService& drives, int id, bool async);
    void UpdateInputTexts(const printer::PrinterView& printer, printer::DriveService& drives);
    void UpdateAxes(const printer::PrinterView& printer, printer::DriveService& drives);
    // Unit rows (diagnostics_units.cpp).
    void BuildUnits(Row& row, printer::DriveService* drives);
    void BuildWiper(Row& row);
    void BuildWasher(Row& row, printer::DriveService* drives);
    void BuildCapping(Row& row);
    void BuildPressureRoll(Row& row);
    void BuildWinders(Row& row);
    void BuildSignals(Row& row);
    bool UnitEvent(printer::Printer& printer, printer::DriveService& drives, int id, bool async);
    void UpdateUnits(const printer::PrinterView& printer, printer::DriveService& drives);
    bool WasherChanged(printer::DriveService& drives);
    void CheckWiperSpeed(printer::Printer& printer);
    // Hands the event to the window's executor; true.
    bool Defer(int id);
    bool Pressed(int id);

    std::vector<Led> leds_;
    // The last wiper speed check's run in milliseconds, from the executor to the next update; -1 none.
    std::atomic<int64_t> wiperSpeedResult_{-1};
    bool watchWasher_ = false;
    FlagWatch washerWatch_;
    int lastMask_ = 0;
    // The inputs-column LEDs whose texts the update writes: the two fold sensors' and the roll sensors'
    // (by status id from status::kWinderSensor on); 0 when the row is not shown.
    int16_t foldAbortLed_ = 0, foldPauseLed_ = 0;
    int16_t rollLeds_[11] = {};
};

// The name the page is registered under ("Diagnostics").
const char* DiagnosticsPageName();

#pragma once
// The calibration of the pressure management unit's meniscus sensor, from two points: the reading with
// the meniscus line open to the vacuum, whose pressure the operator reads on a calibration instrument
// and types in, and the reading with the line open to the atmosphere, which is zero. The point is stored
// in the unit's board, or in two parameters when the board refuses it.
//
// A run has three parts. The first and the last wait for the pressures to settle (seconds, the status
// text blinking meanwhile) and run on the window's asynchronous executor; between them the operator
// types the pressure on the on-screen keyboard, on the UI thread. The stage hands the run from one
// thread to the other. Every wait is bounded; a cancelled or failed run restores the pressure and the
// valves all the same.
#include <atomic>
#include <functional>
#include <optional>

#include "frameworklib/ui/zrf_page.h"
#include "oslayer/time/clock.h"
#include "printer/printer.h"

class PmuCalibrationRun {
  public:
    enum Stage : int { kIdle, kStarting, kAwaitingPressure, kTyping, kFinishing };
    // The texts the run shows.
    static constexpr const char* kStarted = "PMU Calibration...";
    static constexpr const char* kNegative = "PMU Calibration: negative pressure";
    static constexpr const char* kAtmospheric = "PMU Calibration: atmospheric pressure";
    static constexpr const char* kRestoring = "PMU Calibration: restoring pressure";
    static constexpr const char* kFailed = "PMU Calibration failed: restoring pressure";

    // How the run waits: on this clock, redrawing the pages between its steps.
    struct Waits {
        os::Clock& clock;
        std::function<void()> redraw;
    };

    Stage GetStage() const { return static_cast<Stage>(stage_.load()); }
    // A new run, unless one runs (or the unit is in fault): true when the caller starts it.
    bool Claim(const printer::PrinterView& printer);
    // Gives a claimed run back before it began (the executor could not take it).
    void Release();
    // Executor: the inlet valves closed, the set point to 70 mbar, the line open to the vacuum, and the
    // wait for it. The run then awaits the pressure.
    void Begin(printer::Printer& printer, const Waits& waits);
    // UI thread: the run that awaits the pressure is given to this caller to ask for it.
    bool TakeKeyboard();
    // UI thread: the pressure the operator typed (none: cancelled), or the page was left while the run
    // awaited it (true when it did). The run then finishes.
    void Typed(std::optional<int> mbar);
    bool Abandon();
    // Executor: the atmospheric point, the calibration stored and the scale set when both points are
    // usable, then the pressure and the valves restored. The run then ends.
    void Finish(printer::Printer& printer, const Waits& waits);

    // The status text blinks once a second for `ms`, the pages redrawn every half second.
    static void BlinkWait(printer::Printer& printer, const Waits& waits, const char* text, int ms);

  private:
    // The calibration from the two raw points; false (nothing changed) when they give no scale.
    static bool Store(printer::Printer& printer, int mbar, int negativeRaw, int atmosphericRaw);
    void Restore(printer::Printer& printer, const Waits& waits, bool failed);

    std::atomic<int> stage_{kIdle};
    std::atomic<bool> confirmed_{false};
    std::atomic<int> typed_{0};
};

// The page shown inside the keyboard while the operator types the pressure: the warning that a reading
// outside 60 … 80 mbar means an air leak.
class UI_PAGE_PMU_calibration_page : public ZRFpage {
  public:
    UI_PAGE_PMU_calibration_page();
    void BuildControls(ZRFpage* target) override;
    void OnEnter() override;
};

const char* PmuCalibrationPageName();

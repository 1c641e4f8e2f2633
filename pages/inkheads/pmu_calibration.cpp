/*
 * Runs a two-point calibration of the meniscus sensor by switching the line's valves, then shows
 * the operator's warning rows. Claim takes the idle stage, Begin brings the line to vacuum,
 * TakeKeyboard and Typed (or Abandon) settle the operator's part, and Finish measures, stores and
 * goes back to idle through Restore. stage_ is the shared state that orders this: Begin and Finish
 * return at once when the stage is not theirs, and the moves two callers could compete for are
 * compare-exchanges.
 */
#include "pages/inkheads/pmu_calibration.h"

#include <chrono>

#include "frameworklib/log/zrf_log.h"
#include "frameworklib/parms/zrf_parm.h"
#include "machine/model/io_ids.h"
#include "machine/parms/machine_parameters.h"
#include "pages/kit/controls.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kPageName = "PMU_calibration_page";
constexpr int kInletValves = 8;
// 7000 / 100 = 70 mbar, the same unit Restore reaches by multiplying the target parameter by 100.
constexpr int kNegativeSetPoint = 7000;  // hundredths of mbar
constexpr int kTickMs = 500;

// Channel 0's valves of the meniscus line, the atmospheric one first.
void LineValves(printer::Printer& printer, bool vent, bool vacuum) {
    printer.SetOutput(output::kVentValve, vent ? 1 : 0);
    printer.SetOutput(output::kPressureValve, 0);
    printer.SetOutput(output::kVacuumValve, vacuum ? 1 : 0);
}

constexpr PageElement kWarningRows[] = {
    kit::Row(1628, "ID_TEXT1", 0x118, {0, 8.5, 8.0, 0.5}, nullptr,
             "Warning! If the value on the calibration instrument is less than 60"),
    kit::Row(1629, "ID_TEXT2", 0x118, {0, 9.0, 8.0, 0.5}, nullptr,
             "or more than 80 it mean that there is an air leakage in the piping system."),
};

}  // namespace

bool PmuCalibrationRun::Claim(const printer::PrinterView& printer) {
    if (printer.Pmu().fault) return false;
    int idle = kIdle;
    // The exchange succeeds only from kIdle, so of two presses in a row just one gets true and
    // starts a run.
    return stage_.compare_exchange_strong(idle, kStarting);
}

void PmuCalibrationRun::Release() {
    int starting = kStarting;
    // Does nothing once the stage has left kStarting, so a late call cannot end a run that is
    // under way.
    stage_.compare_exchange_strong(starting, kIdle);
}

void PmuCalibrationRun::BlinkWait(printer::Printer& printer, const Waits& waits, const char* text, int ms) {
    // The wait goes in whole ticks: 5000 ms makes ten, with the text at 0, 1000, 2000 … and a
    // blank at 500, 1500 …, so it ends blank. A length between ticks is rounded up: 700 waits 1000
    // ms.
    for (int t = 0; t < ms; t += kTickMs) {
        printer.SetPmuStatusText(t % 1000 == 0 ? text : "");
        if (waits.redraw) waits.redraw();
        waits.clock.sleepFor(std::chrono::milliseconds(kTickMs));
    }
}

void PmuCalibrationRun::Begin(printer::Printer& printer, const Waits& waits) {
    if (GetStage() != kStarting) return;
    if (printer.Pmu().fault) {  // the unit failed since the press
        // No valve or set point has been touched yet, so the run can end here without Restore.
        stage_ = kIdle;
        return;
    }
    LogPrintf(GetLog(), kit::LogSource(), "PMU calibration started");
    printer.SetPmuStatusText(kStarted);
    for (int c = 0; c < kInletValves; ++c) printer.SetOutput(output::kInletValve + c, 0);
    waits.clock.sleepFor(1s);
    printer.SetRequest(printer::Request::PmuCalibrating, 0, true);
    printer.SetMeniscusPressure(kNegativeSetPoint);
    LineValves(printer, false, true);
    BlinkWait(printer, waits, kNegative, 5000);
    // Set only after the wait, so that the keyboard cannot be taken before the line has had its
    // time at vacuum.
    stage_ = kAwaitingPressure;
    if (waits.redraw) waits.redraw();
}

bool PmuCalibrationRun::TakeKeyboard() {
    int awaiting = kAwaitingPressure;
    return stage_.compare_exchange_strong(awaiting, kTyping);
}

void PmuCalibrationRun::Typed(std::optional<int> mbar) {
    // Keeps a typed 0 apart from a cancel: 0 is confirmed, and Store refuses it as a failure,
    // while a cancel only restores.
    confirmed_ = mbar.has_value();
    typed_ = mbar.value_or(0);
    // The stage comes last: once Finish reads kFinishing on the other thread, the answer and the
    // value are already there.
    stage_ = kFinishing;
}

bool PmuCalibrationRun::Abandon() {
    confirmed_ = false;
    int awaiting = kAwaitingPressure;
    // Fails when TakeKeyboard came first; the run then reaches kFinishing through Typed instead.
    return stage_.compare_exchange_strong(awaiting, kFinishing);
}

bool PmuCalibrationRun::Store(printer::Printer& printer, int mbar, int negativeRaw, int atmosphericRaw) {
    // A pressure of 0 or less, or two equal points, give no scale: the old one is kept.
    if (mbar <= 0 || negativeRaw == atmosphericRaw) {
        LogPrintf(GetLog(), kit::LogSource(),
                  "PMU calibration refused: %d mbar, raw %d at vacuum, %d at atmosphere", mbar, negativeRaw,
                  atmosphericRaw);
        return false;
    }
    int source = printer::PmuState::kEeprom;
    // The parameters are written only when this call returns false; the new scale is applied in
    // both cases, with the source that holds it.
    if (!printer.StorePmuCalibration(negativeRaw, mbar)) {
        source = printer::PmuState::kParameters;
        ZRFparm::Find("InkSupply.PMU.Calib_InputMbarValue") = mbar;
        ZRFparm::Find("InkSupply.PMU.Calib_ReadRawValue") = negativeRaw;
    }
    printer.ApplyPmuCalibration(source, mbar, negativeRaw, atmosphericRaw);
    LogPrintf(GetLog(), kit::LogSource(), "PMU calibration: %d mbar at raw %d, zero at raw %d (%s)", mbar,
              negativeRaw, atmosphericRaw, source == printer::PmuState::kEeprom ? "EEPROM" : "PARAMETERS");
    return true;
}

void PmuCalibrationRun::Finish(printer::Printer& printer, const Waits& waits) {
    if (GetStage() != kFinishing) return;
    bool failed = false;
    if (confirmed_) {
        const int mbar = typed_;
        // Must be read before LineValves opens the line to the atmosphere, as this is the reading
        // that belongs to the typed pressure.
        const int negativeRaw = printer.Pmu().meniscusRaw;
        // Store refuses 0 or less anyway, so the ten seconds at atmosphere are spared.
        if (mbar > 0) {
            printer.SetPmuStatusText(kAtmospheric);
            LineValves(printer, true, false);
            BlinkWait(printer, waits, kAtmospheric, 10000);
        }
        failed = !Store(printer, mbar, negativeRaw, printer.Pmu().meniscusRaw);
    }
    Restore(printer, waits, failed);
}

void PmuCalibrationRun::Restore(printer::Printer& printer, const Waits& waits, bool failed) {
    const char* text = failed ? kFailed : kRestoring;
    printer.SetPmuStatusText(text);
    printer.SetMeniscusPressure(static_cast<int>(ZRFparm::ById(parm::kTargetMeniscus)) * 100);
    LineValves(printer, false, true);
    BlinkWait(printer, waits, text, 5000);
    // The request stays on until the set point and the vacuum valve have been back for five
    // seconds; another five follow before the inlet valves open.
    printer.SetRequest(printer::Request::PmuCalibrating, 0, false);
    BlinkWait(printer, waits, text, 5000);
    printer.SetPmuStatusText("");
    printer.OpenInkInletValves();
    // Idle comes after the valves are restored, because from here on Claim can start a new run.
    stage_ = kIdle;
    if (waits.redraw) waits.redraw();
}

UI_PAGE_PMU_calibration_page::UI_PAGE_PMU_calibration_page() {
    Register(this, kPageName);
}

void UI_PAGE_PMU_calibration_page::BuildControls(ZRFpage* target) {
    kit::AddRows(kit::BuildTarget(*this, target), kWarningRows);
}

void UI_PAGE_PMU_calibration_page::OnEnter() {
    // Red on a pale band: red on the keyboard's grey-blue ground had no contrast to read by.
    for (const PageElement& row : kWarningRows) {
        // Finds the widgets by the ids of the same table that BuildControls adds, so both follow a
        // change to the rows.
        ZRFwidget* warning = GetWidget(row.id);
        warning->SetTextColor(255, 0, 0);
        warning->SetBackColor(255, 255, 255, 224);
    }
}

const char* PmuCalibrationPageName() {
    return kPageName;
}

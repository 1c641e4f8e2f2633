/*
 * Shows the progress of a carriage speed calibration that runs on the executor, and offers a small
 * column of buttons for testing the winders. StartSpeedCalibration leaves a request and shows the
 * page; OnEnter takes the request and posts kRun, and OnEvent performs the calibration when kRun
 * comes back as an asynchronous event. Meanwhile OnUpdate polls the step states and marks each one
 * it has displayed. The atomic running_ links the two sides: while it is set, the back button
 * stays hidden.
 */
#include "pages/media/speed_calibration.h"

#include <algorithm>

#include "frameworklib/log/zrf_log.h"
#include "frameworklib/ui/zrf_panel.h"
#include "pages/kit/controls.h"

namespace {

constexpr const char* kCalibrationName = "SpeedCalibration";
constexpr const char* kWinderTestName = "UnWinderTestPage";
constexpr const char* kMechanicalName = "MechanicalParametersTree";

// Calibration states.
constexpr uint8_t kRunning = 1, kRunningShown = 2, kDone = 3, kDoneShown = 4;

using Calibration = UI_PAGE_SpeedCalibration;

// Labels and results are each repeated six times, one grid row apart, so the result of step n has
// the id kFirstResult + n, on which OnUpdate relies. The captions between the bars go to the
// labels in step order.
constexpr PageElement kCalibrationRows[] = {
    kit::Repeated(kit::Row(Calibration::kFirstLabel, "ID_TEXT1", 0x20160, {1, 1, 4.5, 1}, nullptr,
                           "Std. Speed Fwd. Calibration: |Std. Speed Rev. Calibration: |"
                           "High Speed Fwd. Calibration: |High Speed Rev. Calibration: |"
                           "Max. Speed Fwd. Calibration: |Max. Speed Rev. Calibration: "),
                  Calibration::kSteps, {0, 1}),
    kit::Repeated(kit::Row(Calibration::kFirstResult, "ID_TEXT11", 0x200E0, {5.5, 1, 1.5, 1}),
                  Calibration::kSteps, {0, 1}),
    kit::Row(Calibration::kBack, "ID_CARRIAGE_SPEED_CALIBRATION_DONE", 0x400, {0, 9, 1, 1}, "Icon_Back", ""),
};

using WinderTest = UI_PAGE_UnWinderTestPage;

constexpr PageElement kWinderTestRows[] = {
    kit::Row(104, "ID_MEDIA_FEED_REV", 0x401, {7, 0, 1, 0.75}, "Arrow_up_small", ""),
    kit::Row(1483, "ID_UP", 0x100400, {7, 0.75, 1, 0.75}, "Arrow_up[30,30]", ""),
    kit::Row(1484, "ID_DOWN", 0x100400, {7, 1.5, 1, 0.75}, "Arrow_down[30,30]", ""),
    kit::Row(103, "ID_MEDIA_FEED_FWD", 0x401, {7, 2.25, 1, 0.75}, "Arrow_down_small", ""),
    kit::Row(WinderTest::kAutoMode, "ID_XXX1", 0x401, {7, 3, 1, 0.75}, nullptr, "Auto mode"),
    kit::Row(WinderTest::kFindDiameters, "ID_XXX4", 0x400, {7, 3.75, 1, 0.75}, nullptr, "Find\ndiameters"),
};

}  // namespace

// ---- Speed calibration ----

UI_PAGE_SpeedCalibration::UI_PAGE_SpeedCalibration() {
    Register(this, kCalibrationName);
}

void UI_PAGE_SpeedCalibration::BuildControls(ZRFpage* target) {
    kit::AddRows(kit::BuildTarget(*this, target), kCalibrationRows);
}

// Turns a state still to be displayed into its text and its "shown" counterpart: 1 gives "..." and
// 2, 3 gives "done!" and 4. Other states give a null text and themselves, so a text is not written
// again at each update.
UI_PAGE_SpeedCalibration::Shown UI_PAGE_SpeedCalibration::Advance(uint8_t state) {
    if (state == kRunning) return {"...", kRunningShown};
    if (state == kDone) return {"done!", kDoneShown};
    return {nullptr, state};
}

void UI_PAGE_SpeedCalibration::OnEnter() {
    ZRFpanel* panel = ZRFpanel::Main();
    // Returning before the exchange keeps the request pending for a later entry.
    if (panel == nullptr) return;
    // Reading and clearing the request in one step makes it start one calibration only; entering
    // the page again does not repeat it.
    if (requested_.exchange(false)) {
        // Set before posting, because the executor may finish and clear the flag before
        // PostAsyncEvent returns. Setting it afterwards could leave it true for good and the back
        // button hidden.
        running_ = true;
        if (!panel->PostAsyncEvent(kRun, false)) {
            LogPrintf(GetLog(), kit::LogSource(), "Speed calibration not started: the executor is busy");
            running_ = false;
        }
    }
    panel->SetWidgetsVisible(!running_, {kBack});
}

void UI_PAGE_SpeedCalibration::OnUpdate(bool /*blink*/) {
    printer::Printer* printer = printer::Current();
    if (printer != nullptr) {
        const printer::Mechanics mechanics = printer->MechanicsState();
        for (int step = 0; step < kSteps; ++step) {
            const uint8_t state = mechanics.calibration[static_cast<size_t>(step)];
            const Shown shown = Advance(state);
            // The calibration may have moved the step on meanwhile: then its next state shows next time.
            if (shown.text != nullptr &&
                printer->AdvanceCalibration(static_cast<size_t>(step), state, shown.next))
                GetWidget(kFirstResult + step)->SetTextString(shown.text);
        }
    }
    // Repeated at each update, since the calibration ends on the executor; this brings the button
    // back once running_ is false.
    if (ZRFpanel* panel = ZRFpanel::Main()) panel->SetWidgetsVisible(!running_, {kBack});
}

bool UI_PAGE_SpeedCalibration::OnEvent(int id, bool async) {
    if (id == kBack && !async) {
        kit::ShowPage(kMechanicalName);
        return true;
    }
    // The calibration runs only on the asynchronous pass. A plain kRun event goes to the base
    // class, so the long run does not block the UI.
    if (id != kRun || !async) return ZRFpage::OnEvent(id, async);
    printer::Printer* printer = printer::Current();
    const bool calibrated = printer != nullptr && printer->CalibrateCarriageSpeed();
    LogPrintf(GetLog(), kit::LogSource(), "Carriage speed calibration %s", calibrated ? "done" : "failed");
    // Cleared after success and failure alike, also without a printer, and before the pages are
    // refreshed, so that the refresh finds the run ended.
    running_ = false;
    if (ZRFpanel* panel = ZRFpanel::Main()) panel->UpdatePages(false);
    return true;
}

void StartSpeedCalibration() {
    // The request has to come first: OnEnter looks for it when the page is shown.
    UI_PAGE_SpeedCalibration::Request();
    kit::ShowPage(kCalibrationName);
}

// ---- Winder test panel ----

UI_PAGE_UnWinderTestPage::UI_PAGE_UnWinderTestPage() {
    Register(this, kWinderTestName);
}

void UI_PAGE_UnWinderTestPage::BuildControls(ZRFpage* target) {
    kit::AddRows(kit::BuildTarget(*this, target), kWinderTestRows);
}

// Taken from the table, so it follows changes to the rows. The last button starts at 3.75 and is
// 0.75 high, which gives 4.5.
double UI_PAGE_UnWinderTestPage::Bottom() {
    double bottom = 0;
    for (const PageElement& row : kWinderTestRows) bottom = std::max(bottom, row.y + row.h);
    return bottom;
}

void UI_PAGE_UnWinderTestPage::OnUpdate(bool /*blink*/) {
    const printer::Printer* printer = printer::Current();
    if (printer == nullptr) return;
    const printer::Mechanics mechanics = printer->MechanicsState();
    // The button is lit when either of the two rolls is in automatic mode, the same test OnEvent
    // uses to choose the next mode.
    GetWidget(kAutoMode)->SetValue(mechanics.winderAuto || mechanics.unwinderAuto ? 1 : 0);
}

bool UI_PAGE_UnWinderTestPage::OnEvent(int id, bool async) {
    printer::Printer* printer = printer::Current();
    if (printer == nullptr || (id != kAutoMode && id != kFindDiameters)) return ZRFpage::OnEvent(id, async);
    if (id == kAutoMode) {
        const printer::Mechanics mechanics = printer->MechanicsState();
        // One roll in automatic mode is enough for a press to release; only with both out of it
        // does the press switch to automatic.
        printer->SetRollsMode(mechanics.winderAuto || mechanics.unwinderAuto ? printer::RollsMode::Release
                                                                             : printer::RollsMode::Automatic,
                              false);
        return true;
    }
    // The press only posts the same id to the executor. The event then returns with async set and
    // reaches the search below, off the UI path.
    if (!async) {
        if (ZRFpanel* panel = ZRFpanel::Main()) panel->PostAsyncEvent(kFindDiameters, true);
        return true;
    }
    printer->FindRollDiameters();
    return true;
}

const char* SpeedCalibrationPageName() {
    return kCalibrationName;
}

const char* WinderTestPageName() {
    return kWinderTestName;
}

/*
 * Lays out the test print's controls and refreshes them by polling the printer's state. Each
 * update first asks whether the test still runs: if not, it finishes the test and leaves the
 * widgets alone, otherwise it sets the status line and the two mode buttons from one snapshot.
 * Presses act on the printer, and the next update shows their effect.
 */
#include "pages/operation/test_print_page.h"

#include "frameworklib/log/zrf_log.h"
#include "machine/model/machine_states.h"
#include "pages/kit/control_ids.h"
#include "pages/kit/controls.h"
#include "pages/kit/warning_line.h"
#include "pages/operation/feed_washer_pages.h"
#include "pages/operation/mode_pages.h"
#include "pages/operation/status_bar.h"

namespace {

constexpr const char* kName = "TestPrintPage";

constexpr uint32_t kInfoStyle = UI_SHADOW | UI_LEFT;
constexpr PageElement kRows[] = {
    kit::Row(UI_PAGE_TestPrintPage::kPause, "ID_TEST_LOCAL", kKindButton | kit::kYellow, {0, 0, 1, 1},
             "Icon_Pause"),
    kit::Row(UI_PAGE_TestPrintPage::kContinue, "ID_TEST_REMOTE", kKindButton | kit::kGreen, {1, 0, 1, 1},
             "Icon_Play"),
    kit::Row(panel_code::kAbortPrint, "ID_ABORTPRINT", kKindButton, {7, 0, 1, 1}, "Icon_Abort"),
    kit::Row(control::kStatusLine, "ID_STATUS", UI_SHADOW | UI_LEFT_FIT | UI_FONT_HUGE, {1, 1.5, 5, 1}),
    kit::Row(control::kJobName, "ID_JOBNAME", kInfoStyle | UI_FONT_BIG, {1, 2.8, 6, 0.7}),
    kit::Row(control::kPrintMode, "ID_PRINTMODE", kInfoStyle | UI_FONT_MEDIUM, {1, 3.5, 6, 0.5}),
    kit::Row(control::kMeters, "ID_METERS", UI_SHADOW | UI_RIGHT | UI_FONT_HUGE, {6, 1, 2, 1}),
    kit::Row(control::kSpeed, "ID_SPEED", UI_SHADOW | UI_RIGHT | UI_FONT_BIG, {6, 2, 2, 0.75}),
};

}  // namespace

UI_PAGE_TestPrintPage::UI_PAGE_TestPrintPage() {
    Register(this, kName);
}

// The order sets the priority: a latched fold hides the end of the media, and either hides the
// job's state.
std::string UI_PAGE_TestPrintPage::StatusText(const printer::PrinterView& printer,
                                              const std::string& unchanged) {
    const printer::Warnings warnings = printer.CurrentWarnings();
    if (warnings.foldLatched) return "<Fold detected!>";
    if ((warnings.word & warnings::kMediaEnd) != 0) return "<End of media>";
    switch (const int32_t state = printer.JobState()) {
        case JOB_IDLE:
            return "<Ready>";
        case JOB_PRINTING:
            return ModePage::PrintingText(printer, unchanged);
        default:
            return ModePage::JobStatusText(printer, state, unchanged);
    }
}

void UI_PAGE_TestPrintPage::BuildControls(ZRFpage* target) {
    ZRFpage& into = kit::BuildTarget(*this, target);
    kit::AddRows(into, kRows);
    into.AddSubPage(StatusAndControlsName(), 0);
    into.AddSubPage(FeedCompAndWasherName(), 0);
}

void UI_PAGE_TestPrintPage::OnUpdate(bool /*blink*/) {
    printer::Printer* printer = printer::Current();
    if (printer == nullptr) return;
    const printer::TestPrintState test = printer->TestPrint();
    if (!test.running) {
        printer->EndTestPrint();
        // Returns without touching the widgets, since a finished test has no state left for them
        // to show.
        return;
    }
    ZRFwidget* line = GetWidget(control::kStatusLine);
    // The line's present caption goes in as `unchanged`, so a state with nothing new to say writes
    // the same text back.
    line->SetTextString(StatusText(*printer, line->captionSource));
    // Both values come from the one `paused` flag, so the buttons stay opposite and follow the
    // printer rather than the press.
    GetWidget(kPause)->SetValue(test.paused ? 1 : 0);
    GetWidget(kContinue)->SetValue(test.paused ? 0 : 1);
}

bool UI_PAGE_TestPrintPage::OnEvent(int id, bool async) {
    printer::Printer* printer = printer::Current();
    // Other ids, Abort among them, go to the base page before the null check on the printer.
    if (id != kPause && id != kContinue) return ZRFpage::OnEvent(id, async);
    if (printer == nullptr) return true;
    if (id == kPause) {
        static const int source = RegisterLogSource(GetLog(), "MainApp");
        LogPrintf(GetLog(), source, "EnterLocalMode from TestPrintPage");
        printer->EnterLocalMode(true);
    } else if (!printer->RemoteMode()) {
        // Reached in local mode; in remote mode a press on Continue is taken as handled and does
        // nothing.
        printer->ContinueTestPrint();
    }
    return true;
}

const char* TestPrintPageName() {
    return kName;
}

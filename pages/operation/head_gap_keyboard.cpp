/*
 * Adds a height check and two jog arrows beside the keyboard that edits the head gap. OnEvent
 * passes a press on together with whether the typed value is valid, and the static methods turn it
 * into printer moves, so they depend on neither the keyboard window nor the widgets. The
 * conversion from millimetres to Z counts is shared with the local page, so both move the heads to
 * the same height for the same gap.
 */
#include "pages/operation/head_gap_keyboard.h"

#include "frameworklib/log/zrf_log.h"
#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/ui/zrf_keyboard.h"
#include "frameworklib/ui/zrf_panel.h"
#include "machine/model/io_ids.h"
#include "machine/parms/machine_parameters.h"
#include "pages/kit/controls.h"

namespace {

constexpr const char* kName = "HeadGap_Keyboard";
// Models 0 to 2 move the heads from the local page.
constexpr int kLastLegacyModel = 2;
constexpr int32_t kPrintingPosition = 943;  // "Motion.Carriage.PrintingPosition", X counts
constexpr int kPercent = 100;

constexpr PageElement kRows[] = {
    kit::Row(UI_PAGE_HeadGap_Keyboard::kCheckHeight, "ID_HEAD_HEIGHT_CHECK",
             kKindButton | UI_CENTER | UI_FONT_MEDIUM, {0, 9, 3, 1}, nullptr, "<Check height>"),
    kit::Row(UI_PAGE_HeadGap_Keyboard::kLeft, "ID_LEFT", kKindButton | kStyleMomentary, {6, 9, 1, 1},
             "Arrow_left"),
    kit::Row(UI_PAGE_HeadGap_Keyboard::kRight, "ID_RIGHT", kKindButton | kStyleMomentary, {7, 9, 1, 1},
             "Arrow_right"),
};

int Log() {
    static const int source = RegisterLogSource(GetLog(), "MainApp");
    return source;
}

bool AtCapping(const printer::PrinterView& printer) {
    return printer.Status(status::kCappingClosed) != 0;
}

// Away from the capping: the capping opens and the carriage goes to its printing position first; false
// when one of them failed (the jog does not start).
bool LeaveCapping(printer::Printer& printer) {
    if (!printer.MoveCapping(printer::CappingMove::Open)) {
        LogPrintf(GetLog(), Log(), "Head gap: the capping did not open, no jog");
        if (ZRFpanel* panel = ZRFpanel::Main()) kit::Tell(*panel, "<Capping did not open>");
        return false;
    }
    // The jog speed is a percentage of the speed range. Multiplying first keeps small percentages
    // from vanishing in the integer division: 25 of 3000 gives 75000 / 100 = 750, while 25 / 100
    // first would give 0.
    const int32_t speed =
        parm::Int(parm::kCarriageJogSpeed) * parm::Int(parm::kCarriageMaxSpeedRange) / kPercent;
    return printer.MoveCarriage(parm::Int(kPrintingPosition), speed);
}

}  // namespace

int32_t HeadGapCounts(double millimetres) {
    // The offset is in counts already, so it is added after the conversion.
    return ZCounts(millimetres) + parm::Int(parm::kHeightOffset);
}

UI_PAGE_HeadGap_Keyboard::UI_PAGE_HeadGap_Keyboard() {
    Register(this, kName);
}

void UI_PAGE_HeadGap_Keyboard::BuildControls(ZRFpage* target) {
    ZRFpage& into = kit::BuildTarget(*this, target);
    const printer::Printer* printer = printer::Current();
    if ((printer != nullptr && printer->Model() > kLastLegacyModel) || kit::EditorShowsAll())
        kit::AddRows(into, kRows);
}

bool UI_PAGE_HeadGap_Keyboard::InputValid() const {
    // A missing keyboard window counts as invalid input, so no move starts without one.
    return keyboardWindow != nullptr && keyboardWindow->IsInputValid();
}

void UI_PAGE_HeadGap_Keyboard::OnUpdate(bool /*blink*/) {
    GetWidget(kCheckHeight)->SetEnabled(InputValid() ? 1 : 0);
}

void UI_PAGE_HeadGap_Keyboard::CheckHeight(printer::Printer& printer, bool inputValid) {
    if (!inputValid) return;
    printer.MoveHeight(HeadGapCounts(parm::Value(parm::kMediaHeadHeight)));
}

void UI_PAGE_HeadGap_Keyboard::Arrow(printer::Printer& printer, int id, bool pressed, bool inputValid) {
    // The release is handled before the validity check, so a jog ends even when the typed value
    // became invalid during the press.
    if (!pressed) {
        printer.JogCarriage(false, 0);
        return;
    }
    if (!inputValid) return;
    if (id == kRight) {
        // The right arrow does nothing at the capping; only the left one can leave it.
        if (!AtCapping(printer)) printer.JogCarriage(true, 0);
        return;
    }
    if (AtCapping(printer) && !LeaveCapping(printer)) return;
    printer.JogCarriage(true, 1);
}

bool UI_PAGE_HeadGap_Keyboard::OnEvent(int id, bool async) {
    printer::Printer* printer = printer::Current();
    if (id != kCheckHeight && id != kLeft && id != kRight) return ZRFpage::OnEvent(id, async);
    // Without a printer the page's own buttons are still used up, with no effect.
    if (printer == nullptr) return true;
    if (id == kCheckHeight)
        CheckHeight(*printer, InputValid());
    else
        Arrow(*printer, id, GetWidget(id)->pressed, InputValid());
    return true;
}

const char* HeadGapKeyboardName() {
    return kName;
}

/*
 * Drives the pages a position keyboard shows beside its digits: a live reading, a button that
 * copies it into the keyboard, and for some pages buttons that move the axis. PositionKeyboard
 * does the shared work, and each derived page supplies its reading through Position, a row table
 * for its buttons and, where it has buttons, a Move. An event is first compared with the copy
 * button, then offered to Move, and goes to ZRFpage when Move returns false. Without a current
 * printer the text stays as it was and events go straight to ZRFpage.
 */
#include "pages/media/position_keyboards.h"

#include <cstdio>

#include "devices/base/zrf_drv.h"
#include "frameworklib/ui/zrf_keyboard.h"
#include "machine/model/io_ids.h"
#include "machine/parms/machine_parameters.h"
#include "pages/kit/control_ids.h"
#include "pages/kit/controls.h"

namespace {

constexpr int kPercent = 100;
constexpr int32_t kHold = 0x100400;       // an image button that reports its press and its release
constexpr int32_t kStep = 0x2000400;      // an image button with its caption beside the icon
// The bits of the two above combined: 0x100400 | 0x2000400 = 0x2100400.
constexpr int32_t kHoldStep = 0x2100400;  // the same, reporting its press and its release
constexpr int kHeadsUp = 183, kHeadsDown = 184, kHeadsUpStep = 185, kHeadsDownStep = 186;
constexpr int kWiperHome = 1421, kWiperStep = 1037, kWiperJog = 1039;
constexpr double kZStepMillimetres = 0.1;
constexpr int32_t kPrintStartPosition = 943;  // "Motion.Carriage.PrintingPosition"

// BuildControls adds this row to each of these pages, so the rows in the tables below keep clear
// of columns 0 to 2 of grid row 9.
constexpr PageElement kCurrentRow = kit::Row(PositionKeyboard::kCurrentValue, "ID_CURRENT_VALUE", 0x4D8,
                                             {0, 9, 3, 1}, nullptr, "Current position");
constexpr PageElement kXRows[] = {
    kit::Row(control::kLeft, "ID_LEFT", kHold, {6, 9, 1, 1}, "Arrow_left", ""),
    kit::Row(control::kRight, "ID_RIGHT", kHold, {7, 9, 1, 1}, "Arrow_right", ""),
};
// The jog buttons must report their release, because that is what stops the jog. The step buttons
// must not: Move ignores the pressed state for them, so a reported release would step a second
// time.
constexpr PageElement kZRows[] = {
    kit::Row(kHeadsUpStep, "ID_HEADS_UP_01", kStep, {7, 6, 1, 1}, "Icon_Heads_up", "+0.1"),
    kit::Row(kHeadsUp, "ID_HEADS_UP", kHoldStep, {7, 7, 1, 1}, "Icon_Heads_up", "Jog"),
    kit::Row(kHeadsDown, "ID_HEADS_DOWN", kHoldStep, {7, 8, 1, 1}, "Icon_Heads_down", "Jog"),
    kit::Row(kHeadsDownStep, "ID_HEADS_DOWN_01", kStep, {7, 9, 1, 1}, "Icon_Heads_down", "-0.1"),
};
constexpr PageElement kWiperRows[] = {
    kit::Row(kWiperHome, "ID_DEBUG_WIPER_HOME", 0x400, {7, 6, 1, 1}, nullptr, "Home"),
    kit::Row(kWiperStep, "ID_WIPER_STEP_FWD", kStep, {7, 8, 1, 1}, "Icon_Heads_up", "+1"),
    kit::Row(kWiperJog, "ID_WIPER_JOG", kHoldStep, {7, 9, 1, 1}, "Icon_Heads_up", "Jog"),
};

int32_t Read(const printer::PrinterView& printer, status::Id id) {
    return static_cast<int32_t>(printer.Status(id));
}

bool Capped(const printer::PrinterView& printer) {
    return printer.Status(status::kCappingClosed) != 0;
}

}  // namespace

void PositionKeyboard::BuildControls(ZRFpage* target) {
    ZRFpage& into = kit::BuildTarget(*this, target);
    kit::AddRow(into, kCurrentRow);
    // own_ only refers to the derived page's table, so that table has to outlive the page; the
    // ones above are constants of static storage. A page built with an empty span gets the shared
    // row alone.
    kit::AddRows(into, own_);
}

void PositionKeyboard::OnUpdate(bool /*blink*/) {
    const printer::Printer* printer = printer::Current();
    if (printer == nullptr) return;
    char text[96];
    // The longest text, with -2147483648 as the value, is 31 characters, well within the buffer.
    std::snprintf(text, sizeof text, "  %s: %d", "Current position", Position(*printer));
    GetWidget(kCurrentValue)->SetTextString(text);
}

bool PositionKeyboard::OnEvent(int id, bool async) {
    printer::Printer* printer = printer::Current();
    if (printer == nullptr) return ZRFpage::OnEvent(id, async);
    if (id == kCurrentValue) {
        // The position is read anew at the press, so the keyboard gets the present value even if
        // the text is one update old. With no keyboard window open the press is consumed without
        // effect.
        if (keyboardWindow != nullptr) keyboardWindow->SetValue(Position(*printer));
        return true;
    }
    // Press and release arrive under the same id, so the widget's state tells Move which of the
    // two it is.
    return Move(*printer, id, GetWidget(id)->pressed) || ZRFpage::OnEvent(id, async);
}

UI_PAGE_X_Encoder_Keyboard::UI_PAGE_X_Encoder_Keyboard() : PositionKeyboard(kXRows) {
    Register(this, XEncoderKeyboardName());
}

int32_t UI_PAGE_X_Encoder_Keyboard::Position(const printer::PrinterView& printer) const {
    return Read(printer, status::kXEncoder);
}

bool UI_PAGE_X_Encoder_Keyboard::Move(printer::Printer& printer, int id, bool pressed) {
    if (id != control::kLeft && id != control::kRight) return false;
    // The release is handled before the capping is looked at, so letting go stops the jog whatever
    // the capping's state.
    if (!pressed) {
        printer.JogCarriage(false, 0);
        return true;
    }
    // A press to the right while capped is consumed but moves nothing; only the left button opens
    // the capping.
    if (id == control::kRight) {
        if (!Capped(printer)) printer.JogCarriage(true, 0);
        return true;
    }
    if (Capped(printer)) {
        // Jog speed is a percentage of the speed range. Multiplying first keeps the precision: 30
        // with a range of 2000 gives 600, while 30 / 100 in whole numbers would give 0.
        const int32_t speed =
            parm::Int(parm::kCarriageJogSpeed) * parm::Int(parm::kCarriageMaxSpeedRange) / kPercent;
        // The capping must be open before the carriage travels. If either move reports false the
        // press ends here, still consumed, and no jog starts.
        if (!printer.MoveCapping(printer::CappingMove::Open)) return true;
        if (!printer.MoveCarriage(parm::Int(kPrintStartPosition), speed)) return true;
    }
    // The second argument selects the direction: 1 for left, 0 for right.
    printer.JogCarriage(true, 1);
    return true;
}

UI_PAGE_Z_Encoder_Keyboard::UI_PAGE_Z_Encoder_Keyboard() : PositionKeyboard(kZRows) {
    Register(this, ZEncoderKeyboardName());
}

int32_t UI_PAGE_Z_Encoder_Keyboard::Position(const printer::PrinterView& printer) const {
    return Read(printer, status::kZEncoder);
}

bool UI_PAGE_Z_Encoder_Keyboard::Move(printer::Printer& printer, int id, bool pressed) {
    switch (id) {
        case kHeadsUp:
        case kHeadsDown:
            // The second argument is true for down. On release the first argument alone matters:
            // false ends the jog.
            if (pressed)
                printer.JogHeight(true, id == kHeadsDown);
            else
                printer.JogHeight(false, false);
            return true;
        case kHeadsUpStep:
        case kHeadsDownStep: {
            const int32_t step = ZCounts(kZStepMillimetres);
            // The target is an absolute count, worked out from the height at the moment of the
            // press. If 0.1 mm were 20 counts, a press at 1500 would go to 1520 for "+0.1" and to
            // 1480 for "-0.1".
            const int32_t target = Position(printer) + (id == kHeadsUpStep ? step : -step);
            printer.MoveHeight(target, true);
            return true;
        }
        default:
            return false;
    }
}

// With an empty table and the inherited Move, which refuses each id, this page can only show and
// copy its reading.
UI_PAGE_S_Encoder_Keyboard::UI_PAGE_S_Encoder_Keyboard() : PositionKeyboard({}) {
    Register(this, SEncoderKeyboardName());
}

int32_t UI_PAGE_S_Encoder_Keyboard::Position(const printer::PrinterView& printer) const {
    return Read(printer, status::kSEncoder);
}

UI_PAGE_Wiper_Encoder_Keyboard::UI_PAGE_Wiper_Encoder_Keyboard() : PositionKeyboard(kWiperRows) {
    Register(this, WiperEncoderKeyboardName());
}

int32_t UI_PAGE_Wiper_Encoder_Keyboard::Position(const printer::PrinterView& printer) const {
    return printer.MechanicsState().wiperPosition;
}

bool UI_PAGE_Wiper_Encoder_Keyboard::Move(printer::Printer& printer, int id, bool pressed) {
    switch (id) {
        case kWiperHome:
            printer.HomeWiper();
            return true;
        case kWiperStep: {
            // One snapshot supplies the drive flag, position and step, so the three belong
            // together. At position 300 with a step of 50 the target is 250; without a wiper drive
            // the press is consumed and nothing moves.
            const printer::Mechanics wiper = printer.MechanicsState();
            if (wiper.wiperDrive) printer.WiperMove(wiper.wiperPosition - wiper.wiperStep, kKeep);
            return true;
        }
        case kWiperJog:
            // The pressed state is passed straight on: a press starts the jog and the release ends
            // it.
            printer.JogWiperStation(pressed);
            return true;
        default:
            return false;
    }
}

UI_PAGE_FoldSensor_Abort_Keyboard::UI_PAGE_FoldSensor_Abort_Keyboard() : PositionKeyboard({}) {
    Register(this, FoldAbortKeyboardName());
}

int32_t UI_PAGE_FoldSensor_Abort_Keyboard::Position(const printer::PrinterView& printer) const {
    // The sensor's level takes the place of an axis position here, so the base class can show and
    // copy it unchanged.
    return Read(printer, status::kFoldAbortLevel);
}

UI_PAGE_FoldSensor_Pause_Keyboard::UI_PAGE_FoldSensor_Pause_Keyboard() : PositionKeyboard({}) {
    Register(this, FoldPauseKeyboardName());
}

int32_t UI_PAGE_FoldSensor_Pause_Keyboard::Position(const printer::PrinterView& printer) const {
    return Read(printer, status::kFoldPauseLevel);
}

const char* XEncoderKeyboardName() {
    return "X_Encoder_Keyboard";
}
const char* ZEncoderKeyboardName() {
    return "Z_Encoder_Keyboard";
}
const char* SEncoderKeyboardName() {
    return "S_Encoder_Keyboard";
}
const char* WiperEncoderKeyboardName() {
    return "Wiper_Encoder_Keyboard";
}
const char* FoldAbortKeyboardName() {
    return "FoldSensor_Abort_Keyboard";
}
const char* FoldPauseKeyboardName() {
    return "FoldSensor_Pause_Keyboard";
}

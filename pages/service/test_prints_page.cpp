/*
 * Lays out the advanced tests page from constant tables of rows and decides which of its controls
 * are shown and which take presses. BuildControls picks the rows by printer model and access
 * level. OnEnter then brings the channel toggles into line with the ink channels in use, and
 * OnUpdate keeps enabling or disabling the buttons from the state of the heads and the stop
 * inputs. OnEvent handles the feeding cross, the dual X check and the print mode itself and leaves
 * other ids to ZRFpage. The current printer may be null in each of these steps.
 */
#include "pages/service/test_prints_page.h"

#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/ui/zrf_panel.h"
#include "machine/model/model_sets.h"
#include "pages/kit/controls.h"
#include "pages/kit/ink_drops.h"
#include "pages/kit/jog_controls.h"
#include "pages/kit/warning_line.h"
#include "pages/shell/shell_services.h"
#include "printer/views/ink_columns.h"

namespace {

using Page = UI_PAGE_AdvancedTests;

constexpr const char* kName = "AdvancedTests";
constexpr int kMenuEntry = 1308;
constexpr int kServiceLevel = 5;
constexpr int kWaveformLevel = 3;  // "WF" shows above it
constexpr int32_t kLevel3Button = 0x600400;
// The machines with two X encoders to compare.
constexpr model::Set kDualEncoders{model::kMiniVesto, model::kVqk20};

// A field of the top row, one cell high.
constexpr PageElement Field(int id, double x, double w, const char* name, const char* caption,
                            int32_t style) {
    return kit::Row(id, name, style, {x, 0, w, 1}, nullptr, caption);
}

// A button 1.5 cells wide; its caption in the small font, which holds the longest ones ("Long bidir
// alignment", "Dual X encoder check") on one line.
constexpr PageElement Button(int id, double x, double y, const char* name, const char* caption,
                             int32_t style = kLevel3Button, double h = 0.75) {
    // The font bits of the given style are cleared before the small font is put in, so a row can
    // pass a style such as 0x400 without choosing a font.
    return kit::Row(id, name, (style & ~int32_t(kStyleFontMask)) | int32_t(UI_FONT_SMALL), {x, y, 1.5, h},
                    nullptr, caption);
}

// The repeated colour toggle gives one control per channel, with ids from 1309 up, which OnEnter
// addresses as kTestColours + c. With a step of 0.75 the eighth stands at x = 1.5 + 7 * 0.75 =
// 6.75. The cell at x 3, y 7 is left free here for the grid or the dual X check.
constexpr PageElement kSettingRows[] = {
    Field(211, 1.5, 1, "ID_ACTIVEHEADSROWS", "Active rows", 0x8c0),
    Field(40, 2.75, 1, "ID_PRINTSTART", "Print start", 0x940),
    Field(1335, 3.75, 1, "ID_TESTWIDTH", "Test width", 0x940),
    Field(1336, 4.75, 1, "ID_TESTLENGTH", "Test length", 0x940),
    Button(1337, 6, 0.25, "ID_TESTDISABLEMEDIAFEEDING", "Disable feeding", 0x600402),
    kit::Repeated(kit::Row(Page::kTestColours, "ID_TESTCOLOR1", 0x2000401, {1.5, 1.5, 0.75, 0.75}, "",
                           "1|2|3|4|5|6|7|8"),
                  Page::kChannels, {0.75, 0}),
    kit::Row(Page::kPrintMode, "ID_FULLDENSITY_PRINTMODE", 0x8c0, {1.5, 2.5, 3.5, 1}, nullptr, "Print mode"),
    kit::Row(1334, "ID_FULLDENSITY_PRINTDIR", 0x8c0, {5, 2.5, 1.5, 1}, nullptr, "Direction"),
    kit::Row(1326, "ID_TESTDOTSIZE", 0x900, {6.5, 2.5, 1, 1}, nullptr, "Dot size"),
    Button(Page::kFullDensity, 6, 4, "ID_FULLDENSITY", "Full density", 0x400),
    Button(Page::kAllLevels, 6, 4.75, "ID_TESTDRAW_ALL_LEVELS", "All levels test draw", 0x400),
    Button(Page::kTestDraw, 6, 5.5, "ID_TESTDRAW", "Test draw", 0x400),
    Button(447, 1.5, 4, "ID_X_ALIGNMENT_TEST_FINE", "X Fine forward"),
    Button(448, 3, 4, "ID_X_ALIGNMENT_TEST_FINE_REV", "X Fine reverse"),
    Button(453, 1.5, 4.75, "ID_SLANT_REL_BLACK", "Slant rel. black"),
    Button(1328, 3, 4.75, "ID_LONGBIDIRTEST", "Long bidir alignment"),
    Button(1329, 1.5, 5.5, "ID_PLANAR_TEST", "Planar check test"),
    Button(1330, 3, 5.5, "ID_ADVANCE_BIDIR_TEST", "Advance bidir test"),
    Button(446, 1.5, 6.25, "ID_X_ALIGNMENT_CHECK", "Carriage bar Check"),
    Button(1332, 3, 6.25, "ID_VERTICAL_LINES", "Vertical Lines"),
    Button(449, 1.5, 7, "ID_X_SW_ENC_CHECK", "X encoder check"),
};
// Takes the same cell as kDualXRow, so a page may hold just one of the two.
constexpr PageElement kGridRow = Button(Page::kGrid, 3, 7, "ID_TEST_GRID", "Grid");
constexpr PageElement kDualXRow =
    Button(Page::kDualXCheck, 3, 7, "ID_X_DUAL_ENC_CHECK", "Dual X encoder check", 0x600404);
constexpr PageElement kFeedingRows[] = {
    Button(Page::kBitmap, 1.5, 8.2, "ID_TEST_BITMAP", "Bitmap", kLevel3Button, 0.8),
    Button(1341, 1.5, 9.2, "ID_FEEDING_STEP_TEST", "Feeding step test", kLevel3Button, 0.8),
    kit::Row(1342, "ID_FEEDING_STEP_ADVANCE", 0x600940, {3, 9, 1, 1}, nullptr, "Step (mm)"),
    Button(Page::kFeedingCross, 4.5, 9.2, "ID_FEEDING_COMP_TEST", "Feeding cross", 0x510, 0.8),
};
// Fits the gap beside "X Fine reverse", which ends at x = 3 + 1.5 = 4.5; this one ends at 5, short
// of the column at 6.
constexpr PageElement kWaveformRow =
    kit::Row(Page::kWaveform, "ID_TEST_WF_SPEED", kLevel3Button, {4.5, 4, 0.5, 0.75}, nullptr, "WF");

}  // namespace

UI_PAGE_AdvancedTests::UI_PAGE_AdvancedTests() {
    Register(this, kName);
}

bool UI_PAGE_AdvancedTests::Stopped(const printer::PrinterView& printer) {
    return (printer.CurrentWarnings().word & (warnings::kCovers | warnings::kRollCover)) != 0;
}

// Stricter than FullDensityAllowed: the heads must have reached Ready.
bool UI_PAGE_AdvancedTests::TestsAllowed(const printer::PrinterView& printer) {
    return printer.Heads().state == printer::HeadLinkState::Ready && !Stopped(printer);
}

// Heads in a state other than Ready or Initialising still allow full density, while TestsAllowed
// refuses them.
bool UI_PAGE_AdvancedTests::FullDensityAllowed(const printer::PrinterView& printer) {
    return printer.Heads().state != printer::HeadLinkState::Initialising && !Stopped(printer);
}

// Without a current printer the model counts as 0, so the page gets the grid button and neither
// the waveform button nor the jog controls.
void UI_PAGE_AdvancedTests::BuildControls(ZRFpage* target) {
    ZRFpage& into = kit::BuildTarget(*this, target);
    into.AddSubPage("MenuParms", kMenuEntry);
    kit::AddRows(into, kSettingRows);
    const printer::Printer* printer = printer::Current();
    const int model = printer != nullptr ? printer->Model() : 0;
    // The dual X encoder check takes the grid's place on the machines that have it.
    kit::AddRow(into, kDualEncoders.Has(model) ? kDualXRow : kGridRow);
    kit::AddRows(into, kFeedingRows);
    // The comparison is strict: level 3 does not get the button, level 4 does.
    if (printer != nullptr && printer->AccessLevel() > kWaveformLevel) kit::AddRow(into, kWaveformRow);
    if (printer != nullptr) kit::AddJogControls(into, *printer, 5.5, 6.75, 0.75, true);
}

void UI_PAGE_AdvancedTests::OnEnter() {
    const printer::Printer* printer = printer::Current();
    if (printer == nullptr) return;
    const auto inks = printer->InkChannels();
    for (int c = 0; c < kChannels; ++c) {
        const bool inUse = inks[static_cast<size_t>(c)].inUse;
        // The parameter is fetched and cleared before the widget is looked up, so an unused
        // channel is reset even where the page has no toggle for it.
        ZRFparm& colour = ZRFparm::ById(kTestColours + c);
        // A channel out of use is never printed by a test.
        if (!inUse) colour = 0;
        ZRFwidget* toggle = GetWidget(kTestColours + c);
        if (toggle == nullptr) continue;
        toggle->SetEnabled(inUse);
        toggle->SetImage(kit::InkDropImage(views::InkColumnColour(c), kit::kSmallDrop).c_str(), false);
        // Comes after the clearing above, so the toggle of an unused channel shows the cleared
        // value.
        toggle->UpdateFromParameter();
    }
    // The bitmap button is shown from level 5 up. The level is read on entry, not in OnUpdate.
    if (ZRFpanel* panel = ZRFpanel::Main())
        panel->SetWidgetsVisible(printer->AccessLevel() >= kServiceLevel, {kBitmap});
}

void UI_PAGE_AdvancedTests::OnUpdate(bool /*blink*/) {
    const printer::Printer* printer = printer::Current();
    ZRFpanel* panel = ZRFpanel::Main();
    if (printer == nullptr || panel == nullptr) return;
    // The feeding cross is not in this list, so neither the heads nor the stop inputs disable it
    // here.
    panel->SetWidgetsEnabled(TestsAllowed(*printer), {kAllLevels, kTestDraw, 447, 448, 453, 1328, 1329, 1330,
                                                      446, 1332, 449, kGrid, kBitmap, 1341, kDualXCheck});
    panel->SetWidgetsEnabled(FullDensityAllowed(*printer), {kFullDensity});
    // Must follow the general call, whose result it replaces for these two buttons. At level 5,
    // with the heads initialising and no stop active, the first call disables "Test draw" and this
    // one enables it again.
    if (printer->AccessLevel() >= kServiceLevel)
        panel->SetWidgetsEnabled(!Stopped(*printer), {kAllLevels, kTestDraw});
}

bool UI_PAGE_AdvancedTests::OnEvent(int id, bool async) {
    printer::Printer* printer = printer::Current();
    switch (id) {
        case kFeedingCross:
            // Needs the shell but no printer; the event counts as handled even when there is no
            // shell.
            if (shell::Services* shell = shell::Current()) shell->RunTestDraw(kFeedingCross);
            return true;
        case kDualXCheck:
            if (printer == nullptr) return true;
            // The check takes two passes. A press arrives with async false and posts the same id,
            // and the asynchronous pass then runs the check. A press while the check is running
            // stops it instead of posting another.
            if (async) {
                printer->CheckDualXEncoders();
            } else if (printer->DualXCheckRunning()) {
                printer->StopDualXCheck();
            } else if (ZRFpanel* panel = ZRFpanel::Main()) {
                panel->PostAsyncEvent(kDualXCheck, false);
            }
            return true;
        case kPrintMode:
            if (printer != nullptr) printer->RebuildPrintModes();
            kit::ShowPage(nullptr);
            return true;
        default:
            // The other test buttons, "Test draw" among them, have no case here and go to the base
            // class.
            return ZRFpage::OnEvent(id, async);
    }
}

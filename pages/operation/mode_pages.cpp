/*
 * Runs the two main operating pages, local and remote, on a shared base that tracks the job state,
 * writes the status line and changes pages. Each update compares the printer's mode and job state
 * with what the page was built for; on a difference a page is shown anew and the rest of the
 * update is skipped. BuildControls has to call BeginControls, which sets the job state that later
 * updates compare against. Local events that move the machine do so in a second, asynchronous
 * call. The remote page returns to local mode when a warning blocks or machine control is lost.
 */
#include "pages/operation/mode_pages.h"

#include <algorithm>
#include <cstdio>

#include "frameworklib/log/zrf_log.h"
#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/ui/zrf_panel.h"
#include "frameworklib/ui/zrf_skin.h"
#include "machine/model/io_ids.h"
#include "machine/model/machine_states.h"
#include "machine/model/model_sets.h"
#include "machine/parms/machine_parameters.h"
#include "pages/kit/control_ids.h"
#include "pages/kit/controls.h"
#include "pages/kit/jog_controls.h"
#include "pages/operation/feed_washer_pages.h"
#include "pages/operation/head_gap_keyboard.h"
#include "pages/operation/standby_page.h"
#include "pages/operation/status_bar.h"
#include "pages/shell/shell_services.h"

namespace {

constexpr const char* kLocalName = "LocalModePage";
constexpr const char* kRemoteName = "RemoteModePage";
// The status line while machine control is lost to a fieldbus error (the error box names the error).
constexpr const char* kControlLostText = "<Printer error condition!>";

// Both pages use these rows, except that the local page leaves them out during maintenance. Code
// that touches the two buttons has to allow for that.
constexpr PageElement kModeRows[] = {
    kit::Row(panel_code::kLocal, "ID_LOCAL", kKindButton | kit::kYellow, {0, 0, 1, 1}, "Icon_Pause"),
    kit::Row(panel_code::kRemote, "ID_REMOTE", kKindButton | kit::kGreen, {1, 0, 1, 1}, "Icon_Play"),
};
constexpr PageElement kAbortRow =
    kit::Row(panel_code::kAbortPrint, "ID_ABORTPRINT", kKindButton, {7, 0, 1, 1}, "Icon_Abort");
// The status line and the metres end above the labels of the media row (the labels of its fields stand
// above the fields' rectangles), and the metres and the speed keep a margin from the screen's edge.
constexpr PageElement kStatusRow =
    kit::Row(control::kStatusLine, "ID_STATUS", UI_SHADOW | UI_LEFT_FIT | UI_FONT_HUGE, {1, 1.25, 5, 0.9});
// The status line while the dryer program's panel is shown below the tab row.
constexpr PageElement kTabStatusRow =
    kit::Row(control::kStatusLine, "ID_STATUS", UI_SHADOW | UI_LEFT_FIT | UI_FONT_BIG, {1, 1, 5, 0.75});
constexpr PageElement kMetersRow =
    kit::Row(control::kMeters, "ID_METERS", UI_SHADOW | UI_RIGHT | UI_FONT_HUGE, {6, 1.25, 1.9, 0.9});

// The local page's own controls.
constexpr int kExitMaintenance = 7;
constexpr int kPowerOff = 24;
constexpr int kBeltBack = 29;
constexpr int kPrintStart = parm::kPrintStart, kPrintWidth = parm::kPrintWidth;
using control::kInfo, control::kParameters, control::kSetup;
constexpr int kMedia = 171, kCleaning = 127;
constexpr int kMediaName = 172, kMediaCode = 173, kTension = parm::kMediaTension, kUvLamps = 179,
              kHeadGap = parm::kMediaHeadHeight;
constexpr int kUnwinderTorque = 223;
// Active only while no job exists (those of the other pages included).
constexpr int kMediaList = 176, kMediaNew = 177, kMenu = 242;
// The jog block's reverse media feed, hidden in glue-application mode.
constexpr int kReverseFeed = panel_code::kMediaFeedReverse, kReverseJog = control::kUp;

constexpr PageElement kExitMaintenanceRow =
    kit::Row(kExitMaintenance, "ID_EXIT_MAINTENANCE", kKindButton | UI_CENTER | UI_FONT_MEDIUM, {0, 0, 2, 1},
             nullptr, "<Exit maintenance>");
// The same cell as the abort button, so a page may add only one of the two.
constexpr PageElement kPowerOffRow =
    kit::Row(kPowerOff, "ID_POWEROFF", kKindButton, {7, 0, 1, 1}, "Icon_Poweroff");
constexpr uint32_t kMediaField = UI_ALTERNATE_SKIN | kKindInput | UI_LEFT;
constexpr uint32_t kNumberField = kKindInput | UI_RIGHT;
constexpr PageElement kNavigationRows[] = {
    kit::Row(kInfo, "ID_INFO", kKindButton, {0, 3.5, 1, 1}, "Icon_Info"),
    kit::Row(kSetup, "ID_SETUP", kKindButton, {0, 4.5, 1, 1}, "Icon_Settings"),
    kit::Row(kParameters, "ID_PARAMETERS", kKindButton, {0, 5.5, 1, 1}, "Icon_Maint"),
    kit::Row(kPrintStart, "ID_PRINTSTART", kNumberField, {1.5, 3.5, 1, 1}, nullptr, "<Print start>"),
    kit::Row(kPrintWidth, "ID_PRINTWIDTH", kNumberField, {1.5, 5.25, 1, 1}, nullptr, "<Print width>"),
    kit::Row(kMedia, "ID_MEDIA", kKindButton, {7, 3.5, 1, 1}, "Icon_Media"),
    kit::Row(kCleaning, "ID_CLEANING", kKindButton | UI_CENTER, {7, 4.5, 1, 1}, "Icon_Cleaning"),
};
constexpr PageElement kBeltBackRow = kit::Row(
    kBeltBack, "ID_BELT_MOVE_BACK", kStyleHoldToSwitchOn | kStyleHoldToSwitchOff | kKindButton | UI_CENTER,
    {7, 5.5, 1, 1}, "Icon_BeltBack");

// The remote page's media and job lines.
constexpr int kMediaInfo = 95;
constexpr uint32_t kInfoLine = UI_SHADOW | UI_LEFT | UI_FONT_MEDIUM;
constexpr PageElement kRemoteInfoRows[] = {
    kit::Row(kMediaInfo, "ID_MEDIAINFO", kInfoLine, {1, 2.5, 5, 0.5}),
    kit::Row(control::kJobName, "ID_JOBNAME", kInfoLine, {1, 3, 6, 0.5}),
    kit::Row(control::kPrintMode, "ID_PRINTMODE", kInfoLine, {1, 3.5, 6, 0.5}),
    kMetersRow,
    kit::Row(control::kSpeed, "ID_SPEED", UI_SHADOW | UI_RIGHT | UI_FONT_BIG, {6, 2.25, 1.9, 0.75}),
};

// "<text>: n %" with n = part × 100 / whole, at most 100; `unchanged` while the whole is not known.
std::string Percent(const char* text, int64_t part, int64_t whole, const std::string& unchanged) {
    // A whole of 0 would divide by zero, so the old text is kept until the engine knows its
    // totals.
    if (whole <= 0) return unchanged;
    char line[96];
    // The division rounds down and is done in 64 bits: 37 of 48 gives 3700 / 48 = 77, and 50 of 48
    // gives 104, shown as 100.
    std::snprintf(line, sizeof line, "%s: %d %%", text,
                  static_cast<int>(std::min<int64_t>(100, part * 100 / whole)));
    return line;
}

std::string Dots(const char* text) {
    return std::string(text) + "...";
}

// What the machine does besides the job, for the local line; "" when nothing.
std::string LocalActivity(const printer::PrinterView& printer) {
    // The first match wins, so the end of the media hides a running activity, and recirculation
    // hides cleaning and spitting.
    if ((printer.CurrentWarnings().word & warnings::kMediaEnd) != 0) return "<End of media>";
    const printer::Activity activity = printer.CurrentActivity();
    if (activity.recirculation) return Dots("<Recirculation>");
    if (activity.cleaning) return Dots("<Cleaning>");
    if (activity.spitting) return Dots("<Spitting>");
    return "";
}

std::string OrElse(const std::string& text, const char* otherwise) {
    return text.empty() ? otherwise : text;
}

int Log() {
    static const int source = RegisterLogSource(GetLog(), "MainApp");
    return source;
}

bool Legacy(const printer::PrinterView& printer) {
    return IsLegacyModel(printer.Model());
}

// The unwinder of model 12 is in use: its torque field and text are shown.
bool UnwinderShown(const printer::PrinterView& printer) {
    // Model, enabled device and actual use must all hold; the model is tested first, so other
    // machines read neither the parameter nor the measurement.
    return printer.Model() == model::kMiniVesto && !ZRFparm::Find("Devices.Enable.Unwinder").IsZero() &&
           printer.Measured().unwinderInUse;
}

double TargetTorque() {
    return ZRFparm::Find("Settings.Unwinder.TargetTorque").Value();
}

}  // namespace

bool UI_PAGE_LocalModePage::TensionField(const printer::PrinterView& printer) {
    // UV machines never get this field, because AddMediaRows puts the lamp field in the same cell.
    // The other conditions need a winder type of zero and a built-in winder option other than 1.
    return !printer.Options().uv && model::kVq4_16Config.Has(printer.Model()) &&
           ZRFparm::Find("Motion.Winder.Type").IsZero() &&
           ZRFparm::Find("Options.BuiltinWinderUnwinder") != 1;
}

void UI_PAGE_LocalModePage::AddMediaRows(ZRFpage& into, const printer::PrinterView& printer) {
    const bool model12 = printer.Model() == model::kMiniVesto;
    // Model 12 shifts the row left by half a column, which makes room for the torque field: the
    // media code then ends at -0.5 + 5.5 + 1.5 = 6.5, where that field begins.
    const double x0 = model12 ? -0.5 : 0;
    const bool uv = printer.Options().uv, tension = TensionField(printer);
    // The field is built for model 12 in any case; ShowUnwinder hides it while the unwinder is not
    // in use.
    if (model12)
        kit::AddRow(into, kit::Row(kUnwinderTorque, "ID_UNWINDER_TORQUE", kNumberField,
                                   {6.5, 2.25, 1.5, 0.75}, nullptr, "<Unwind. force(RD)>"));
    // The media name gives up 0.75 of its width when a lamp or tension field follows: 1 + 2.75 =
    // 3.75 is where that field starts, and 1 + 3.5 = 4.5 is where the head gap starts without it.
    kit::AddRow(into, kit::Row(kMediaName, "ID_MEDIANAME", kMediaField,
                               {x0 + 1, 2.25, uv || tension ? 2.75 : 3.5, 0.75}, nullptr, "<Media>"));
    if (uv)
        kit::AddRow(into, kit::Row(kUvLamps, "ID_UV_LAMPS_POWER", kMediaField, {x0 + 3.75, 2.25, 0.75, 0.75},
                                   nullptr, "<UV Lamps>"));
    else if (tension)
        kit::AddRow(into, kit::Row(kTension, "ID_MEDIA_TENSION", kMediaField, {x0 + 3.75, 2.25, 0.75, 0.75},
                                   nullptr, "<Tensioning>"));
    kit::AddRow(into, kit::Row(kHeadGap, "ID_HEAD_HEIGHT", kNumberField, {x0 + 4.5, 2.25, 1, 0.75}, nullptr,
                               "<Head gap>"));
    kit::AddRow(into, kit::Row(kMediaCode, "ID_MEDIACODE", kMediaField, {x0 + 5.5, 2.25, 1.5, 0.75}, nullptr,
                               "<Media code>"));
}

std::string UI_PAGE_RemoteModePage::MediaInfoText(const printer::PrinterView& printer) {
    const char* code = ZRFparm::Find("Status.CurrentMediaCode").GetText();
    // Stays empty without a code, so the line carries no label with nothing behind it.
    char codePart[96] = "";
    if (code != nullptr && code[0] != '\0')
        std::snprintf(codePart, sizeof codePart, "- <Media code>: %s", code);
    // The remote page shows the gap with the carriage height offset added: a set gap of 3.0 with
    // an offset of 0.5 reads 3.5.
    const double gap =
        parm::Value(parm::kMediaHeadHeight) + ZRFparm::Find("Motion.CarriageHeight.OffsetMM").Value();
    const std::string media = printer.Media().current;
    char line[256];
    if (printer.Model() != model::kMiniVesto) {
        std::snprintf(line, sizeof line, "%s: %s - %s: %.1f %s", "<Media>", media.c_str(), "<Head gap>", gap,
                      codePart);
        return line;
    }
    char torque[64] = "";
    if (UnwinderShown(printer))
        std::snprintf(torque, sizeof torque, "UForce:%.0f %% (%.1f)", TargetTorque(),
                      printer.Measured().unwinderReadings[1] * 6.25 / 10);
    std::snprintf(line, sizeof line, "%s: %s - %s: %.1f %s %s", "<Media>", media.c_str(), "<Head gap>", gap,
                  codePart, torque);
    return line;
}

// The order matters: the media feed is stopped and, on models with a washer, the washer is lowered
// before the belt moves; the winders are in automatic mode during the move and released after it.
// It waits for the washer, so it belongs in the second, asynchronous call of Changed.
void UI_PAGE_LocalModePage::BeltBack(printer::Printer& printer) {
    printer.StopMediaFeed();
    if (model::kWasher.Has(printer.Model())) {
        printer.WaitWasher(kWasherWaitSeconds);
        printer.LowerWasher();
    }
    // The winders' mode goes back whatever became of the move.
    printer.SetRollsMode(printer::RollsMode::Automatic, true);
    // The offset loses its fraction and is negated to run the belt backwards: 50.7 becomes -50
    // before the conversion to counts.
    const int32_t distance =
        YCounts(-static_cast<int>(ZRFparm::Find("Motion.Belt.MoveBackButtonOffset").Value()));
    printer.MoveBelt(distance, BeltSpeed(parm::Int(parm::kBeltJogSpeed)));
    printer.SetRollsMode(printer::RollsMode::Release, true);
}

void UI_PAGE_LocalModePage::MoveToHeadGap(printer::Printer& printer) {
    printer.MoveHeight(HeadGapCounts(parm::Value(parm::kMediaHeadHeight)));
}

std::string ModePage::JobStatusText(const printer::PrinterView& printer, int32_t state,
                                    const std::string& unchanged) {
    // The states both pages word alike; any state not listed keeps the text already on the line.
    switch (state) {
        case JOB_STARTING:
            return "<Starting print job...>";
        case JOB_RECEIVING: {
            // Received lines are measured against the engine's height, so 500 of 2000 reads 25 %;
            // while the height is 0 the old text stays.
            const printer::EngineState engine = printer.Engine();
            return Percent("<Receiving data>", engine.receivedLines, engine.height, unchanged);
        }
        case JOB_HEATING:
            return "<Warming up inks...>";
        case JOB_ABORTING:
            return "<Aborting...>";
        default:
            return unchanged;
    }
}

std::string ModePage::PrintingText(const printer::PrinterView& printer, const std::string& unchanged) {
    // Progress counts swathes, so the figure moves in steps: with 40 swathes each adds 2.5, shown
    // as 2, 5, 7 and so on.
    const printer::EngineState engine = printer.Engine();
    return Percent("<Printing>", engine.printedSwathes, engine.totalSwathes, unchanged);
}

std::string ModePage::LocalStatusText(const printer::PrinterView& printer, const std::string& unchanged) {
    if (printer.MachineState() == ST_ERROR) return kControlLostText;
    const int32_t state = printer.JobState();
    switch (state) {
        case JOB_IDLE:
            return OrElse(LocalActivity(printer), "<Ready>");
        case JOB_RESERVED:
        case JOB_PRINTING:  // paused in local mode
            return OrElse(LocalActivity(printer), "<Ready to print...>");
        default:
            return JobStatusText(printer, state, unchanged);
    }
}

std::string ModePage::RemoteStatusText(const printer::PrinterView& printer, uint32_t blinks,
                                       const std::string& unchanged) {
    if (printer.MachineState() == ST_ERROR) return kControlLostText;
    const int32_t state = printer.JobState();
    switch (state) {
        case JOB_IDLE:
            return printer.CurrentActivity().spitting ? "<Spitting>" : "<Ready>";
        case JOB_RESERVED:
            return unchanged;
        case JOB_PRINTING: {
            const printer::Activity activity = printer.CurrentActivity();
            const char* doing = activity.cleaning ? "<Cleaning>" : activity.spitting ? "<Spitting>" : nullptr;
            // Cleaning or spitting during a print replaces the progress figure and blinks: the
            // line is empty on odd counts and shows the activity on even ones.
            if (doing != nullptr) return blinks % 2 != 0 ? "" : Dots(doing);
            return PrintingText(printer, unchanged);
        }
        default:
            return JobStatusText(printer, state, unchanged);
    }
}

void ModePage::BeginControls() {
    const printer::Printer* printer = printer::Current();
    // Taken while the page is being built, so that Switched reports only later changes. Without a
    // printer the job counts as idle.
    jobState_.Reset(printer != nullptr ? printer->JobState() : JOB_IDLE);
}

bool ModePage::DryerPanelShown() {
    const shell::Services* shell = shell::Current();
    return shell != nullptr && shell->DryerPanelShown();
}

void ModePage::AddStatusLine(ZRFpage& into, std::span<const PageElement> lines) {
    // Only the smaller status line is added then; the lines passed in are left out.
    if (DryerPanelShown()) {
        kit::AddRow(into, kTabStatusRow);
        return;
    }
    kit::AddRow(into, kStatusRow);
    for (const PageElement& line : lines) kit::AddRow(into, line);
}

void ModePage::Draw(ZRFwnd* window) {
    if (window == nullptr) return;
    window->PaintBackground(nullptr);
    // Drawn between painting and copying, so the work surface receives the separator along with
    // the background.
    if (DryerPanelShown())
        window->BackgroundDC().DrawBitmap(0, 0, GetSkinBitmap("Tab_Separator", true, false).get(), 255);
    const os::Surface& background = window->Background();
    window->WorkDC().copy(0, 0, background, background.bounds());
}

void ModePage::ShowMode(bool remote) {
    // Needs both mode buttons on the page and sets them as a pair, so exactly one of them is on.
    GetWidget(panel_code::kLocal)->SetValue(remote ? 0 : 1);
    GetWidget(panel_code::kRemote)->SetValue(remote ? 1 : 0);
}

// On true a page has been shown anew, so the caller has to end its update at once and not touch
// its widgets. The mode is compared first: if mode and job changed together, the other page is
// shown and this one is not built again in between.
bool ModePage::Switched(bool remote, const char* other) {
    const printer::Printer* printer = printer::Current();
    if (printer == nullptr) return false;
    if (printer->RemoteMode() != remote) {
        kit::ShowPage(other);
        return true;
    }
    if (!jobState_.Changed(printer->JobState())) return false;
    // A null name builds the current page again; what it contains, such as abort or power off,
    // depends on the job.
    kit::ShowPage(nullptr);
    return true;
}

void ModePage::SetStatusLine(const std::string& text, bool ignored) {
    ZRFwidget* line = GetWidget(control::kStatusLine);
    // The colour is set on each call, so the yellow of an ignored warning does not stay on the
    // text that follows it.
    if (ignored)
        line->SetTextColor(255, 255, 0);
    else
        line->SetTextColor(0, 0, 0);
    line->SetTextString(text);
}

UI_PAGE_LocalModePage::UI_PAGE_LocalModePage() {
    Register(this, kLocalName);
}

void UI_PAGE_LocalModePage::BuildControls(ZRFpage* target) {
    ZRFpage& into = kit::BuildTarget(*this, target);
    BeginControls();
    const printer::Printer* printer = printer::Current();
    const bool maintenance = printer != nullptr && printer->MachineState() == ST_MAINTENANCE;
    if (maintenance)
        kit::AddRow(into, kExitMaintenanceRow);
    else
        kit::AddRows(into, kModeRows);
    AddStatusLine(into, std::span(&kMetersRow, 1));
    if (printer != nullptr) AddMediaRows(into, *printer);
    // Abort while a job exists; without power control there is no power-off button to take its place.
    const bool job = printer != nullptr && printer->JobState() != JOB_IDLE;
    // With no job and no power control the abort button is built too, but OnUpdate hides it while
    // the printer is idle. A job that starts or ends changes the job state, so Switched builds the
    // page again and the choice is made anew.
    if (job || ZRFparm::Find("Devices.Enable.PowerControl").IsZero())
        kit::AddRow(into, kAbortRow);
    else
        kit::AddRow(into, kPowerOffRow);
    kit::AddRows(into, kNavigationRows);
    if (printer != nullptr) kit::AddJogControls(into, *printer, 3.5, 3.5, 1.0, true);
    // With an offset of zero the belt would not move, so the button is left out.
    if (!ZRFparm::Find("Motion.Belt.MoveBackButtonOffset").IsZero()) kit::AddRow(into, kBeltBackRow);
    into.AddSubPage(StatusAndControlsName(), 0);
    // Editing the head gap shows its keyboard page (not on a stand-in for a missing parameter).
    if (ZRFparm& gap = ZRFparm::ById(kHeadGap); gap.id == kHeadGap)
        gap.SetKeyboardPage(ZRFpage::Find(HeadGapKeyboardName()));
}

void UI_PAGE_LocalModePage::OnEnter() {
    // In maintenance the mode buttons were not built, so there is nothing to set.
    if (printer::Current() != nullptr && printer::Current()->MachineState() != ST_MAINTENANCE)
        ShowMode(false);
    rotation_.Restart();
}

void UI_PAGE_LocalModePage::OnLeave() {
    // The permission to power off is withdrawn when the page goes, as its OnUpdate no longer keeps
    // it in step with the job.
    if (printer::Printer* printer = printer::Current())
        printer->SetRequest(printer::Request::PowerOffAllowed, 0, false);
}

void UI_PAGE_LocalModePage::OnUpdate(bool /*blink*/) {
    ZRFpanel* panel = ZRFpanel::Main();
    if (panel) panel->SetWidgetsVisible(ZRFparm::ById(parm::kGlueMode).IsZero(), {kReverseFeed, kReverseJog});
    if (Switched(false, kRemoteName)) return;
    printer::Printer* printer = printer::Current();
    if (printer == nullptr) return;
    const bool idle = printer->JobState() == JOB_IDLE;
    // Renewed at each update, so the permission ends as soon as an update sees a job.
    printer->SetRequest(printer::Request::PowerOffAllowed, 0, idle);
    // The warnings are set before the status line and the remote button read them, so both reflect
    // this update's state.
    MarkPageWarnings(*printer);
    if (panel) {
        panel->SetWidgetsEnabled(
            idle, {kMediaName, kMediaList, kMediaNew, kMenu, kSetup, kParameters, kPrintStart, kPrintWidth});
        const printer::MotionState motion = printer->Motion();
        panel->SetWidgetsEnabled(motion.ready && !motion.starting, {kExitMaintenance});
        panel->SetWidgetsVisible(!idle, {panel_code::kAbortPrint});
    }
    ShowUnwinder(*printer);
    ShowStatusLine(*printer);
    // Remote mode is refused on the same conditions that make the remote page fall back to local
    // mode; otherwise a press would bounce straight back.
    if (panel)
        panel->SetWidgetsEnabled(
            !warnings::Blocks(printer->CurrentWarnings()) && printer->MachineState() != ST_ERROR,
            {panel_code::kRemote});
}

void UI_PAGE_LocalModePage::ShowUnwinder(const printer::PrinterView& printer) {
    // Other models have no such widget, so the test has to come before GetWidget.
    if (printer.Model() != model::kMiniVesto) return;
    const bool shown = UnwinderShown(printer);
    GetWidget(kUnwinderTorque)->SetVisible(shown ? 1 : 0);
    if (shown)
        GetWidget(kUnwinderTorque)
            ->SetText("%.0f %% (%.1f)", TargetTorque(), printer.Measured().unwinderReadings[0] * 6.25);
}

void UI_PAGE_LocalModePage::MarkPageWarnings(printer::Printer& printer) {
    // Without a head link (outside the program's run) there is no heads state to report.
    const printer::HeadsState heads = printer.Heads();
    if (heads.present) printer.SetWarning(warnings::kHeads, heads.state != printer::HeadLinkState::Ready);
    // Set from the status each time, true or false, so the warning follows the input both ways.
    printer.SetWarning(warnings::kWiperWater, printer.Status(status::kWiperWaterEmpty) != 0);
    printer.SetWarning(warnings::kWasteTank, printer.Status(status::kWasteTankFull) != 0);
}

void UI_PAGE_LocalModePage::ShowStatusLine(const printer::PrinterView& printer) {
    const printer::Warnings warnings = printer.CurrentWarnings();
    // A fold during a job stays on the line until remote mode is entered again.
    const uint32_t shown = warnings.word | (warnings.foldLatched ? warnings::kFold : 0);
    const ZRFpanel* panel = ZRFpanel::Main();
    // The rotation picks which of the shown warnings is on the line, using the panel's blink
    // count; AskToIgnore later asks it for the current choice.
    const int index = rotation_.Update(shown, warnings.word, panel ? panel->blinkCounter.load() : 0);
    if (shown == 0 || printer.MachineState() == ST_ERROR) {
        SetStatusLine(LocalStatusText(printer, GetWidget(control::kStatusLine)->captionSource), false);
        return;
    }
    const bool ignored = index >= 0 && (warnings.ignored & warnings::Bit(index)) != 0;
    SetStatusLine(warnings::Text(printer, index), ignored);
}

bool UI_PAGE_LocalModePage::OnEvent(int id, bool async) {
    printer::Printer* printer = printer::Current();
    ZRFpanel* panel = ZRFpanel::Main();
    switch (id) {
        case control::kStatusLine:
            if (printer != nullptr && panel != nullptr) AskToIgnore(*printer, *panel);
            return true;
        case control::kStandby:
            kit::ShowPage(StandbyPageName());
            return true;
        case kPowerOff:
            if (printer != nullptr && panel != nullptr &&
                kit::AskYesNo(*panel, "<Really power off printer>?"))
                printer->SetRequest(printer::Request::PowerOffRequest, 0, true);
            return true;
        // These may move the machine, so the async flag goes along; Changed needs it to tell the
        // first call from the second.
        case kBeltBack:
        case kMediaName:
        case kHeadGap:
        case kTension:
            if (printer != nullptr) Changed(*printer, id, async);
            return true;
        case kUvLamps:
            LogPrintf(GetLog(), Log(), "UV lamps power changed to %d",
                      static_cast<int>(parm::Value(kUvLamps)));
            if (printer != nullptr) printer->SaveMedia(printer->Media().current);
            return true;
        case kUnwinderTorque:
            LogPrintf(GetLog(), Log(), "Unwinder torque changed in %.1f percent", TargetTorque());
            if (printer != nullptr) printer->ResetUnwinderTorqueCorrection();
            return true;
        default:
            return ModePage::OnEvent(id, async);
    }
}

void UI_PAGE_LocalModePage::AskToIgnore(printer::Printer& printer, ZRFpanel& panel) {
    const int index = rotation_.Index();
    if (index < 0) return;
    // The bit is fixed before the question is asked, so the answer applies to the warning that was
    // shown even if the rotation moves on meanwhile.
    const uint32_t bit = warnings::Bit(index);
    const printer::Warnings warnings = printer.CurrentWarnings();
    // The warning has to be both active and ignorable. A fold that is only latched is missing from
    // the word, so it cannot be ignored here.
    if ((warnings.word & warnings.ignorable & bit) == 0) return;
    printer.IgnoreWarning(bit, kit::AskYesNo(panel, "<Ignore this warning>?"));
}

// An event that moves the machine passes here twice. The first call saves or loads and posts the
// event again; the second makes the move. For the head gap, models that are not legacy stop after
// the save, while legacy ones post and then move the heads. The belt button does nothing in the
// first call but post.
void UI_PAGE_LocalModePage::Changed(printer::Printer& printer, int id, bool async) {
    // What moves the machine or waits for it runs on the panel's executor, in the event's second call.
    const bool moves =
        id == kBeltBack || id == kTension || ((id == kMediaName || id == kHeadGap) && Legacy(printer));
    if (!async) {
        if (id == kMediaName) {
            // Loading comes before the posted move, so MoveToHeadGap reads the head gap after the
            // new media is loaded.
            printer.LoadMedia(ZRFparm::ById(kMediaName).GetText());
            kit::ShowPage(nullptr);
        }
        if (id == kHeadGap) {
            LogPrintf(GetLog(), Log(), "Head height changed to '%.2f'", parm::Value(kHeadGap));
            printer.SaveMedia(printer.Media().current);
        }
        if (id == kTension) {
            LogPrintf(GetLog(), Log(), "Media tension changed to %d %%",
                      static_cast<int>(parm::Value(kTension)));
            printer.SaveMedia(printer.Media().current);
        }
        if (moves) {
            if (ZRFpanel* panel = ZRFpanel::Main()) panel->PostAsyncEvent(id, true);
        }
        return;
    }
    if (id == kBeltBack) BeltBack(printer);
    // An edited tension is saved in any case but is applied to the rolls only while tension is
    // active.
    if (id == kTension && printer.Measured().tensionActive)
        printer.SetRollsMode(printer::RollsMode::Tension, true);
    // The page is not built again from here: the executor never touches the UI (the media's page was
    // built in the first call).
    if (id == kMediaName || id == kHeadGap) MoveToHeadGap(printer);
}

UI_PAGE_RemoteModePage::UI_PAGE_RemoteModePage() {
    Register(this, kRemoteName);
}

void UI_PAGE_RemoteModePage::BuildControls(ZRFpage* target) {
    ZRFpage& into = kit::BuildTarget(*this, target);
    BeginControls();
    kit::AddRows(into, kModeRows);
    kit::AddRow(into, kAbortRow);
    AddStatusLine(into, kRemoteInfoRows);
    into.AddSubPage(StatusAndControlsName(), 0);
    into.AddSubPage(FeedCompAndWasherName(), 0);
}

void UI_PAGE_RemoteModePage::OnLeave() {
    if (printer::Printer* printer = printer::Current())
        printer->SetRequest(printer::Request::PowerOffAllowed, 0, false);
}

void UI_PAGE_RemoteModePage::OnEnter() {
    ShowMode(true);
}

void UI_PAGE_RemoteModePage::OnUpdate(bool blink) {
    if (blink) ++blinks_;
    if (printer::Printer* printer = printer::Current())
        printer->SetRequest(printer::Request::PowerOffAllowed, 0, printer->JobState() == JOB_IDLE);
    if (Switched(true, kLocalName)) return;
    printer::Printer* printer = printer::Current();
    if (printer == nullptr) return;
    SetStatusLine(RemoteStatusText(*printer, blinks_, GetWidget(control::kStatusLine)->captionSource), false);
    GetWidget(kMediaInfo)->SetTextString(MediaInfoText(*printer));
    // Comes last, because it may show the local page and leave this page's widgets behind.
    LeaveOnBlockingWarning(*printer);
}

void UI_PAGE_RemoteModePage::LeaveOnBlockingWarning(printer::Printer& printer) {
    // Without machine control every job would abort at once: the printer takes none.
    if (printer.MachineState() == ST_ERROR) {
        // The mode is changed before the page is shown; in the other order the local page could
        // still find remote mode and switch back.
        printer.EnterLocalMode(false);
        kit::ShowPage(kLocalName);
        return;
    }
    const printer::Warnings warnings = printer.CurrentWarnings();
    if (!warnings::Blocks(warnings)) return;
    printer.EnterLocalMode(true);
    // An empty ink also posts the home code to the shell, if there is one, before the local page
    // is shown.
    if ((warnings.word & warnings::kInkEmpty) != 0) {
        static const int source = RegisterLogSource(GetLog(), "MainApp");
        LogPrintf(GetLog(), source, "EnterLocalMode due to InkEnd");
        if (shell::Services* shell = shell::Current()) shell->PostPanelCode(control::kHome, 0);
    }
    kit::ShowPage(kLocalName);
}

const char* LocalModePageName() {
    return kLocalName;
}

const char* RemoteModePageName() {
    return kRemoteName;
}

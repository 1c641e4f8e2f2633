#include "pages/operation/mode_pages.h"

#include <algorithm>
#include <cstdio>

#include "frameworklib/log/zrf_log.h"
#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/ui/zrf_panel.h"
#include "machine/model/io_ids.h"
#include "machine/model/machine_states.h"
#include "pages/kit/control_ids.h"
#include "pages/kit/controls.h"

namespace {

constexpr const char* kLocalName = "LocalModePage";
constexpr const char* kRemoteName = "RemoteModePage";
// The status line while machine control is lost to a fieldbus error (the error box names the error).
constexpr const char* kControlLostText = "<Printer error condition!>";

constexpr PageElement kModeRows[] = {
    {.id = panel_code::kLocal,
     .count = 1,
     .style = kKindButton | kit::kYellow,
     .x = 0,
     .y = 0,
     .w = 1,
     .h = 1,
     .bitmap = "Icon_Pause",
     .name = "ID_LOCAL",
     .caption = ""},
    {.id = panel_code::kRemote,
     .count = 1,
     .style = kKindButton | kit::kGreen,
     .x = 1,
     .y = 0,
     .w = 1,
     .h = 1,
     .bitmap = "Icon_Play",
     .name = "ID_REMOTE",
     .caption = ""},
};
constexpr PageElement kAbortRow{.id = panel_code::kAbortPrint,
                                .count = 1,
                                .style = kKindButton,
                                .x = 7,
                                .y = 0,
                                .w = 1,
                                .h = 1,
                                .bitmap = "Icon_Abort",
                                .name = "ID_ABORTPRINT",
                                .caption = ""};
constexpr PageElement kStatusRow{.id = control::kStatusLine,
                                 .count = 1,
                                 .style = UI_SHADOW | UI_LEFT_FIT | UI_FONT_HUGE,
                                 .x = 1,
                                 .y = 1.25,
                                 .w = 5,
                                 .h = 1,
                                 .name = "ID_STATUS",
                                 .caption = ""};

// "<text>: n %" with n = part × 100 / whole, at most 100; `unchanged` while the whole is not known.
std::string Percent(const char* text, int64_t part, int64_t whole, const std::string& unchanged) {
    if (whole <= 0) return unchanged;
    char line[96];
    std::snprintf(line, sizeof line, "%s: %d %%", text,
                  static_cast<int>(std::min<int64_t>(100, part * 100 / whole)));
    return line;
}

std::string Dots(const char* text) {
    return std::string(text) + "...";
}

// What the machine does besides the job, for the local line; "" when nothing.
std::string LocalActivity(const printer::PrinterView& printer) {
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

// The job states whose text is the same on both pages.
std::string SharedStatusText(const printer::PrinterView& printer, int32_t state,
                             const std::string& unchanged) {
    switch (state) {
        case JOB_STARTING:
            return "<Starting print job...>";
        case JOB_RECEIVING: {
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

}  // namespace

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
            return SharedStatusText(printer, state, unchanged);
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
            if (doing != nullptr) return blinks % 2 != 0 ? "" : Dots(doing);
            const printer::EngineState engine = printer.Engine();
            return Percent("<Printing>", engine.printedSwathes, engine.totalSwathes, unchanged);
        }
        default:
            return SharedStatusText(printer, state, unchanged);
    }
}

void ModePage::BeginControls() {
    const printer::Printer* printer = printer::Current();
    jobState_.Reset(printer != nullptr ? printer->JobState() : JOB_IDLE);
}

void ModePage::ShowMode(bool remote) {
    GetWidget(panel_code::kLocal)->SetValue(remote ? 0 : 1);
    GetWidget(panel_code::kRemote)->SetValue(remote ? 1 : 0);
}

bool ModePage::Switched(bool remote, const char* other) {
    const printer::Printer* printer = printer::Current();
    if (printer == nullptr) return false;
    if (printer->RemoteMode() != remote) {
        kit::ShowPage(other);
        return true;
    }
    if (!jobState_.Changed(printer->JobState())) return false;
    kit::ShowPage(nullptr);
    return true;
}

void ModePage::SetStatusLine(const std::string& text, bool ignored) {
    ZRFwidget* line = GetWidget(control::kStatusLine);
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
    kit::AddRows(into, kModeRows);
    kit::AddRow(into, kStatusRow);
    // Abort while a job exists; without power control there is no power-off button to take its place.
    const printer::Printer* printer = printer::Current();
    const bool job = printer != nullptr && printer->JobState() != JOB_IDLE;
    if (job || ZRFparm::Find("Devices.Enable.PowerControl").IsZero()) kit::AddRow(into, kAbortRow);
}

void UI_PAGE_LocalModePage::OnEnter() {
    ShowMode(false);
    rotation_.Restart();
}

void UI_PAGE_LocalModePage::OnUpdate(bool /*blink*/) {
    if (Switched(false, kRemoteName)) return;
    printer::Printer* printer = printer::Current();
    if (printer == nullptr) return;
    MarkPageWarnings(*printer);
    ZRFpanel* panel = ZRFpanel::Main();
    if (panel) panel->SetWidgetsVisible(printer->JobState() != JOB_IDLE, {panel_code::kAbortPrint});
    ShowStatusLine(*printer);
    if (panel)
        panel->SetWidgetsEnabled(
            !warnings::Blocks(printer->CurrentWarnings()) && printer->MachineState() != ST_ERROR,
            {panel_code::kRemote});
}

void UI_PAGE_LocalModePage::MarkPageWarnings(printer::Printer& printer) {
    // Without a head link (outside the program's run) there is no heads state to report.
    const printer::HeadsState heads = printer.Heads();
    if (heads.present) printer.SetWarning(warnings::kHeads, heads.state != printer::HeadsState::kReady);
    printer.SetWarning(warnings::kWiperWater, printer.Status(status::kWiperWaterEmpty) != 0);
    printer.SetWarning(warnings::kWasteTank, printer.Status(status::kWasteTankFull) != 0);
}

void UI_PAGE_LocalModePage::ShowStatusLine(const printer::PrinterView& printer) {
    const printer::Warnings warnings = printer.CurrentWarnings();
    // A fold during a job stays on the line until remote mode is entered again.
    const uint32_t shown = warnings.word | (warnings.foldLatched ? warnings::kFold : 0);
    const ZRFpanel* panel = ZRFpanel::Main();
    const int index = rotation_.Update(shown, warnings.word, panel ? panel->blinkCounter.load() : 0);
    if (shown == 0 || printer.MachineState() == ST_ERROR) {
        SetStatusLine(LocalStatusText(printer, GetWidget(control::kStatusLine)->captionSource), false);
        return;
    }
    const bool ignored = index >= 0 && (warnings.ignored & warnings::Bit(index)) != 0;
    SetStatusLine(warnings::Text(printer, index), ignored);
}

bool UI_PAGE_LocalModePage::OnEvent(int id, bool async) {
    if (id != control::kStatusLine) return ModePage::OnEvent(id, async);
    printer::Printer* printer = printer::Current();
    ZRFpanel* panel = ZRFpanel::Main();
    const int index = rotation_.Index();
    if (printer == nullptr || panel == nullptr || index < 0) return true;
    const uint32_t bit = warnings::Bit(index);
    const printer::Warnings warnings = printer->CurrentWarnings();
    if ((warnings.word & warnings.ignorable & bit) == 0) return true;
    printer->IgnoreWarning(bit, kit::AskYesNo(*panel, "<Ignore this warning>?"));
    return true;
}

UI_PAGE_RemoteModePage::UI_PAGE_RemoteModePage() {
    Register(this, kRemoteName);
}

void UI_PAGE_RemoteModePage::BuildControls(ZRFpage* target) {
    ZRFpage& into = kit::BuildTarget(*this, target);
    BeginControls();
    kit::AddRows(into, kModeRows);
    kit::AddRow(into, kAbortRow);
    kit::AddRow(into, kStatusRow);
}

void UI_PAGE_RemoteModePage::OnEnter() {
    ShowMode(true);
}

void UI_PAGE_RemoteModePage::OnUpdate(bool blink) {
    if (blink) ++blinks_;
    if (Switched(true, kLocalName)) return;
    printer::Printer* printer = printer::Current();
    if (printer == nullptr) return;
    SetStatusLine(RemoteStatusText(*printer, blinks_, GetWidget(control::kStatusLine)->captionSource), false);
    LeaveOnBlockingWarning(*printer);
}

void UI_PAGE_RemoteModePage::LeaveOnBlockingWarning(printer::Printer& printer) {
    // Without machine control every job would abort at once: the printer takes none.
    if (printer.MachineState() == ST_ERROR) {
        printer.EnterLocalMode(false);
        kit::ShowPage(kLocalName);
        return;
    }
    const printer::Warnings warnings = printer.CurrentWarnings();
    if (!warnings::Blocks(warnings)) return;
    printer.EnterLocalMode(true);
    if ((warnings.word & warnings::kInkEmpty) != 0) {
        static const int source = RegisterLogSource(GetLog(), "MainApp");
        LogPrintf(GetLog(), source, "EnterLocalMode due to InkEnd");
        printer.PostPanelCode(control::kHome, 0);
    }
    kit::ShowPage(kLocalName);
}

const char* LocalModePageName() {
    return kLocalName;
}

const char* RemoteModePageName() {
    return kRemoteName;
}

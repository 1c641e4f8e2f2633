/*
 * Shows the state of the print heads line by line and runs the service actions on them. Each
 * update takes one copy of the head table, turns the heads from the scroll position on into lines
 * through LineOf, and then sets the buttons from the same copy. The blink counter and one
 * error-text index per head carry over between updates and drive the blinking and the turning of
 * messages. The captions, the columns and the set of buttons depend on whether a job runs when the
 * page is built and entered, so the speed test ends by showing the page anew. Actions that wait
 * for hardware are posted first and run on the second, asynchronous pass.
 */
#include "pages/inkheads/heads_diagnostics.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "frameworklib/log/zrf_log.h"
#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/ui/zrf_dc.h"
#include "frameworklib/ui/zrf_panel.h"
#include "frameworklib/ui/zrf_widget.h"
#include "machine/model/io_ids.h"
#include "machine/model/machine_states.h"
#include "machine/model/model_sets.h"
#include "pages/inkheads/heads_kit.h"
#include "pages/kit/controls.h"

namespace {

using heads::Pixels;

constexpr const char* kName = "HeadsDiagnostics";
constexpr int kMenuEntry = 1346;
constexpr int kLedHeader = 1488, kListHeader = 1587;
constexpr int kFirstLed = 1489, kFirstList = 1588;
constexpr int kSpeedTest = 1349;
constexpr int kEncoderMonitorOn = 1000;
// The speed test's job state changes within this bound, else the page is built again anyway.
constexpr auto kSpeedTestWait = std::chrono::seconds(10);
constexpr auto kSpeedTestPoll = std::chrono::milliseconds(1);

// The list's header and lines in the small font: the default one was higher than a line and wider than its
// columns (the head's place was cut at the frame's edge, the serial and the status at their columns' ends).
constexpr uint32_t kSmallLed = 0x30c0 | UI_FONT_SMALL;
constexpr uint32_t kLineStyle = UI_LEFT | UI_FONT_SMALL;
constexpr uint32_t kGreenToggle = kKindButton | kit::kGreen;

constexpr PageElement kHeaderRows[] = {
    kit::Row(kLedHeader, "ID_LED0", UI_CENTER | UI_FONT_SMALL, {1.75, Pixels(15), 0.75, Pixels(17)}, nullptr,
             "Head"),
};
constexpr PageElement kReinitRow =
    kit::Row(heads::kReinit, "ID_HEADS_REINIT", kKindButton, {7, 0, 1, 1}, nullptr, "Reinit");
// This row and the next share one id and one place, so just one of them may be built;
// BuildControls picks by printer model. The other one must be held to switch on.
constexpr PageElement kEnableRow =
    kit::Row(heads::kBoardsPower, "ID_BOARDSPOWER", kGreenToggle, {7, 1, 1, 1}, nullptr, "Enable");
constexpr PageElement kBoardPowerRow =
    kit::Row(heads::kBoardsPower, "ID_BOARDSPOWER", kGreenToggle | kStyleHoldToSwitchOn, {7, 1, 1, 1},
             nullptr, "Board\nPower");
constexpr PageElement kHeadsPowerRow =
    kit::Row(heads::kHeadsPower, "ID_HEADSPOWER", kGreenToggle | kStyleHoldToSwitchOn, {7, 8, 1, 1}, nullptr,
             "Heads\nPower");
constexpr PageElement kSpeedTestRow =
    kit::Row(kSpeedTest, "ID_HEADS_SPEED_TEST", kGreenToggle, {7, 9, 1, 1}, nullptr, "Speed test");
constexpr PageElement kScrollRow =
    kit::Row(heads::kScrollBar, "ID_SCROLL", kKindScrollBar, {6.3, Pixels(9), 0.4, Pixels(573)}, nullptr, "");

// The same code reads as progress while the link initialises and as a failure afterwards, hence
// two texts per status.
struct StatusRow {
    int colour;
    const char* initialising;
    const char* otherwise;
};
// The position is the head's status code, so the order must not change: LineOf also compares codes
// with 1, 2 and 3 to choose blinking, encoder and serial.
constexpr StatusRow kStatuses[] = {
    {kit::kGrey, "Connecting to ZRHC", "ZRHC connection failure"},
    {kit::kBlue, "Connecting to HCC", "HCC connection failure"},
    {kit::kLightGrey, "Connecting to Printhead", "Printhead not found"},
    {kit::kGreen, "Ready", "Ready"},
    {kit::kRed, "Head error", "Head error"},
    {kit::kYellow, "Head in warning state", "Head in warning state"},
    {kit::kRed, "Incompatible print head", "Incompatible print head"},
};
constexpr int kStatusCount = static_cast<int>(std::size(kStatuses));

// The bit counts from 0 to 31 within its own mask; MakeErrorTexts uses it as an array index
// without a check.
struct NamedBit {
    int bit;
    const char* text;
};
constexpr NamedBit kErrorNames[] = {
    {0, "Board not initialized"},
    {1, "Board set temperature error"},
    {2, "Board communication failure"},
    {3, "Voltage protection"},
    {4, "Power module failure"},
    {5, "Power module voltage out of range"},
    {7, "Head not found"},
    {9, "Printjob error"},
    {10, "Head not found"},
    {12, "Printjob error"},
    {13, "Processor halted"},
    {14, "Head overtemperature"},
    {15, "Head overtemperature"},
    {31, "Connection lost!"},
};
constexpr NamedBit kWarningNames[] = {
    {0, "High temperature"},           {1, "WARNING_MC_ONB_LAST_WRITE"},  {2, "WARNING_POW_WAITING_DATA"},
    {3, "WARNING_EEPROM_ACCESS"},      {5, "Temperature sensor failure"}, {6, "Stepper board failure"},
    {8, "Temperature sensor failure"}, {9, "Voltage out of range"},       {10, "Head not connected"},
    {11, "Head not connected"},        {12, "Data link failure"},         {13, "Data link failure"},
    {14, "Control link failure"},      {15, "Control link failure"},      {16, "Head 1 overclock"},
    {17, "Head 2 overclock"},
};

// Every bit first gets a numbered text, then the known ones are replaced. Error bit 6 has no name
// and stays "Error bit 6", while warning bit 5 lands at index 37 as "Temperature sensor failure".
std::array<std::string, UI_PAGE_HeadsDiagnostics::kErrorTexts> MakeErrorTexts() {
    std::array<std::string, UI_PAGE_HeadsDiagnostics::kErrorTexts> texts;
    for (int bit = 0; bit < 32; ++bit) {
        texts[bit] = "Error bit " + std::to_string(bit);
        texts[32 + bit] = "Warning bit " + std::to_string(bit);
    }
    for (const NamedBit& e : kErrorNames) texts[e.bit] = e.text;
    for (const NamedBit& w : kWarningNames) texts[32 + w.bit] = w.text;
    return texts;
}

// Indexes 0 to 31 test the error mask and 32 to 63 the warning mask: 37 tests warning bit 5. The
// range check keeps a stray index from being read as some other bit.
bool BitSet(int index, uint32_t errors, uint32_t warnings) {
    if (index < 0 || index >= UI_PAGE_HeadsDiagnostics::kErrorTexts) return false;
    const uint32_t mask = index < 32 ? errors : warnings;
    return ((mask >> (index % 32)) & 1u) != 0;
}

bool BoardsPowered() {
    return heads::ParmInt(heads::kBoardsPower) != 0;
}

// Heads are numbered column by column, so for n below this count n / rows is an existing column
// and n % rows a place in it.
int HeadCount(const printer::HeadTables& table) {
    return heads::Columns(table) * heads::RowsPerColour();
}

// The head-enable masks of the mapped heads: each port that names a controller and a head sets that
// head's bit in its controller's mask.
std::array<int32_t, printer::HeadTables::kControllers> MappedMasks(const printer::HeadTables& table) {
    // All masks start at 0, so a controller without mapped heads ends up with none enabled. Head 3
    // of a controller adds 8 to its mask.
    std::array<int32_t, printer::HeadTables::kControllers> masks{};
    const int rows = heads::RowsPerColour();
    for (int c = 0; c < heads::Columns(table); ++c)
        for (int n = 0; n < rows; ++n) {
            const printer::HeadAddress a = printer::DecodeHeadPort(table.ports[c][n]);
            if (a.valid()) masks[a.controller] |= 1 << a.head;
        }
    return masks;
}

// A column stop: its width in pixels and its alignment (0 left, 2 right).
constexpr int32_t Stop(int width, int align) {
    // The width sits in the upper 16 bits and the alignment in the lower: Stop(60, 2) is 60 *
    // 65536 + 2 = 3932162.
    return (width << 16) | align;
}

// The columns end 4 of the line's 371 pixels before its right end, where the frame's border begins (a
// right-aligned last column ran into it); the temperature's column is wide enough to keep it apart from
// the encoder's value.
void SetLineColumns(ZRFwidget& widget, bool job) {
    // The number of stops must match the fields separated by "|" in LineOf and in the list header:
    // three during a job, four without one.
    if (job)
        widget.SetColumns(Stop(235, 0), Stop(70, 0), Stop(60, 2));
    else
        widget.SetColumns(Stop(200, 0), Stop(70, 0), Stop(56, 2), Stop(41, 2));
}

}  // namespace

UI_PAGE_HeadsDiagnostics::UI_PAGE_HeadsDiagnostics() {
    Register(this, kName);
}

const char* UI_PAGE_HeadsDiagnostics::StatusText(int status, bool initialising) {
    if (status < 0 || status >= kStatusCount) return "";
    return initialising ? kStatuses[status].initialising : kStatuses[status].otherwise;
}

const std::string& UI_PAGE_HeadsDiagnostics::ErrorText(int index) {
    // Built on the first call and kept for the life of the program, so the returned references
    // stay valid.
    static const std::array<std::string, kErrorTexts> texts = MakeErrorTexts();
    static const std::string none;
    return index >= 0 && index < kErrorTexts ? texts[index] : none;
}

int UI_PAGE_HeadsDiagnostics::NextErrorIndex(int index, uint32_t errors, uint32_t warnings) {
    // The masks may change while the search runs: it ends after one round whatever it finds.
    int e = index;
    for (int step = 0; step < kErrorTexts; ++step) {
        // The search starts behind `index` and wraps at 64, so the last step tests `index` itself.
        // With error bit 2 and warning bit 0 set, it goes from 2 to 32 and from 32 back to 2.
        e = (e + 1) % kErrorTexts;
        if (BitSet(e, errors, warnings)) return e;
    }
    return index;
}

// `table` must be the one that n was counted from, as the ports are indexed without a check, and
// rowsPerColour must not be 0. `errorIndex` belongs to the head and is changed only when an error
// or warning text is shown.
UI_PAGE_HeadsDiagnostics::Line UI_PAGE_HeadsDiagnostics::LineOf(const printer::PrinterView& printer,
                                                                const printer::HeadTables& table, int n,
                                                                int rowsPerColour, int counter, bool advance,
                                                                int& errorIndex) {
    Line line;
    // With 8 rows per colour, head 13 is column 1, row 5 and is shown as "2.6".
    const int column = n / rowsPerColour, row = n % rowsPerColour;
    const printer::HeadAddress a = printer::DecodeHeadPort(table.ports[column][row]);
    const bool powered = BoardsPowered();
    if (!a.valid() || !powered) {
        // The remaining fields stay empty, and the LED keeps its defaults: not configured, no
        // text.
        line.text = std::string(" ") + (powered ? "Not configured" : "Power off") + "|| ";
        return line;
    }
    line.configured = true;
    // A group size of 0 would make the division below fail. With a group of 2, four heads share a
    // number: head 3 gives 1 and head 4 gives 2.
    const int group = std::max(1, table.groupSize);
    char text[96];
    std::snprintf(text, sizeof text, "%d.%d [%d/%d] ", column + 1, row + 1, a.controller + 1,
                  a.head / (2 * group) + 1);
    line.ledText = text;

    const printer::HeadReading& head = table.heads[a.controller][a.head];
    // A code beyond the table is shown as its last entry instead of reading past the end.
    const int status = std::min<int>(head.status, kStatusCount - 1);
    const bool initialising = printer.Heads().state == printer::HeadLinkState::Initialising;
    int colour = kStatuses[status].colour;
    // While connecting, the colour alternates with 0 on even counter values, which makes the LED
    // blink.
    if (initialising && (status == 1 || status == 2)) colour *= counter % 2;
    // The later assignment wins: errors cover warnings, and a compatibility of 1 to 3 covers both.
    if (head.warnings != 0) colour = kit::kYellow;
    if (head.errors != 0) colour = kit::kRed;
    const std::optional<HeadRecord>& installed = table.installed[column][row];
    // Indexed by compatibility; entry 0 is a filler that the range check below never lets through.
    static constexpr int kCompatibilityColours[] = {-1, kit::kRed, kit::kYellow, kit::kGreen};
    if (installed && installed->compatible >= 1 && installed->compatible <= 3)
        colour = kCompatibilityColours[installed->compatible];
    line.ledColour = colour;

    std::string message = StatusText(status, initialising);
    if (head.errors != 0 || head.warnings != 0) {
        // The text turns every fourth counted update; an index whose bit is not (or no longer) set moves
        // on at once, so that the line never names a bit the head does not report.
        if (advance || !BitSet(errorIndex, head.errors, head.warnings))
            errorIndex = NextErrorIndex(errorIndex, head.errors, head.warnings);
        message = ErrorText(errorIndex);
    }
    if (installed && installed->compatible != 0) message = "Incompatible printhead";

    // During a job three fields are written, otherwise four, in step with SetLineColumns. snprintf
    // cuts a text that is too long for the buffer.
    if (printer.JobState() != JOB_IDLE) {
        std::snprintf(text, sizeof text, " %s|%d MB/s| %d", message.c_str(), head.dataRate, head.jobErrors);
    } else {
        // The serial is shown from status 3 on and the encoder from status 2 on; before that the
        // fields stay empty, so no stale or meaningless value appears.
        const std::string serial = status >= 3 && installed ? installed->serialText : "";
        const std::string number = status < 2 ? "" : std::to_string(head.encoder);
        std::snprintf(text, sizeof text, " %s|%s| %s|%4.1f", message.c_str(), serial.c_str(), number.c_str(),
                      static_cast<double>(table.temperatures[a.controller][a.head]));
    }
    line.text = text;
    return line;
}

void UI_PAGE_HeadsDiagnostics::BuildControls(ZRFpage* target) {
    ZRFpage& into = kit::BuildTarget(*this, target);
    const printer::Printer* printer = printer::Current();
    // Taken once for the whole build: the header captions and the buttons below must agree on
    // whether a job runs.
    const bool job = printer != nullptr && printer->JobState() != JOB_IDLE;
    const int count = printer != nullptr ? HeadCount(printer->HeadTable()) : 0;
    kit::AddRows(into, kHeaderRows);
    into.AddControls(1, 0, 0, 2.5, Pixels(15), 3.75, Pixels(17), nullptr, UI_CENTER | UI_FONT_SMALL,
                     kListHeader, "ID_LIST0", {job ? " Status|Speed|Errors" : " Status|Serial|Encoder|°C"});
    for (int i = 0; i < kLines; ++i) {
        const double y = Pixels(32 + 17 * i);
        // Lines beyond the last head get a plain control under the same id, so OnEnter and
        // UpdateLines can address the lines without asking which kind was built.
        if (i < count || kit::EditorShowsAll())
            into.AddControlsCopy(1, 0, 0, 2.31, y, 0.75, Pixels(17), "[17,17]", kSmallLed, kFirstLed + i,
                                 heads::IndexedName("ID_LED1", i), {""});
        else
            into.AddControlsCopy(1, 0, 0, 1.75, y, 0.75, Pixels(17), nullptr, UI_CENTER, kFirstLed + i,
                                 heads::IndexedName("ID_LED1", i), {""});
        into.AddControlsCopy(1, 0, 0, 2.5, y, 3.75, Pixels(17), nullptr, kLineStyle, kFirstList + i,
                             heads::IndexedName("ID_LIST1", i), {""});
    }
    into.AddSubPage("MenuParms", kMenuEntry);
    // Reinit and the power buttons are left out while a job runs. The speed test stays, since the
    // same button also stops the running job.
    if (!job || kit::EditorShowsAll()) {
        kit::AddRow(into, kReinitRow);
        kit::AddRow(into,
                    printer != nullptr && printer->Model() == model::kVq3 ? kEnableRow : kBoardPowerRow);
        kit::AddRow(into, kHeadsPowerRow);
    }
    kit::AddRow(into, kSpeedTestRow);
    kit::AddRow(into, kScrollRow);
}

void UI_PAGE_HeadsDiagnostics::Draw(ZRFwnd* window) {
    ZRFpage::Draw(window);
    if (window == nullptr) return;
    // The frame has the top and height of the scroll bar, 9 and 573 pixels. It goes into the
    // background after the page's own drawing and is then brought to the window.
    window->BackgroundDC().DrawSkinElement(171, 9, 455, 573, 0, 1);
    window->RestoreBackground(0, 0, 0, 0);
}

void UI_PAGE_HeadsDiagnostics::OnEnter() {
    printer::Printer* printer = printer::Current();
    if (printer == nullptr) return;
    const bool job = printer->JobState() != JOB_IDLE;
    GetWidget(kLedHeader)->SetBackColor(200, 220, 250, 128);
    ZRFwidget* header = GetWidget(kListHeader);
    header->SetBackColor(200, 220, 250, 128);
    // The job state is read anew here, and header and lines get the same stops so that captions
    // stand over their values.
    SetLineColumns(*header, job);
    for (int i = 0; i < kLines; ++i) {
        // Alternating opacity sets neighbouring lines apart.
        const int alpha = i % 2 == 0 ? 128 : 64;
        GetWidget(kFirstLed + i)->SetBackColor(220, 220, 220, alpha);
        ZRFwidget* list = GetWidget(kFirstList + i);
        list->SetBackColor(220, 220, 220, alpha);
        SetLineColumns(*list, job);
    }
    ZRFwidget* scroll = GetWidget(heads::kScrollBar);
    const int count = HeadCount(printer->HeadTable());
    // The scroll bar counts heads, not pages: with 40 heads it covers 40, shows 32 and moves by
    // 32. Up to 32 heads all fit and it is hidden.
    scroll->totalCount = count;
    scroll->visibleCount = kLines;
    scroll->pageStep = kLines;
    scroll->SetVisible(count > kLines ? 1 : 0);
    scroll->Paint();
    // Paired with OnLeave, which sets it back to 0.
    printer->SetEncoderMonitor(kEncoderMonitorOn);
}

void UI_PAGE_HeadsDiagnostics::OnLeave() {
    if (printer::Printer* printer = printer::Current()) printer->SetEncoderMonitor(0);
}

void UI_PAGE_HeadsDiagnostics::OnUpdate(bool blink) {
    const printer::Printer* printer = printer::Current();
    if (printer == nullptr) return;
    // Updates without blink, such as those from scrolling, leave the counter alone and so do not
    // disturb the blinking.
    if (blink) ++counter_;
    // One copy serves both calls, so lines and buttons show the same moment.
    const printer::HeadTables table = printer->HeadTable();
    UpdateLines(*printer, table);
    UpdateButtons(*printer, table);
}

void UI_PAGE_HeadsDiagnostics::UpdateLines(const printer::PrinterView& printer,
                                           const printer::HeadTables& table) {
    const int rows = heads::RowsPerColour();
    const int count = HeadCount(table);
    // A negative scroll position counts as the top.
    const int first = std::max(0, GetWidget(heads::kScrollBar)->value);
    for (int k = 0; k < kLines; ++k) {
        const int n = first + k;
        if (n >= count) break;
        const printer::HeadAddress a = printer::DecodeHeadPort(table.ports[n / rows][n % rows]);
        // A port without a valid address has no place in errorIndex_, so it gets a throwaway
        // index. The real ones are kept by controller and head, not by line, so a head keeps its
        // turn when the list is scrolled.
        int unused = 0;
        int& index = a.valid() ? errorIndex_[a.controller][a.head] : unused;
        const Line line = LineOf(printer, table, n, rows, counter_, counter_ % 4 == 0, index);
        ZRFwidget* led = GetWidget(kFirstLed + k);
        led->SetLed(line.configured ? 1 : 0, line.ledColour, false);
        led->SetTextString(line.ledText);
        GetWidget(kFirstList + k)->SetTextString(line.text);
    }
}

void UI_PAGE_HeadsDiagnostics::UpdateButtons(const printer::PrinterView& printer,
                                             const printer::HeadTables& table) {
    const bool boards = BoardsPowered();
    // True in every link state but initialising; Reinit and the speed test need this and powered
    // boards.
    const bool idleHeads = printer.Heads().state != printer::HeadLinkState::Initialising;
    GetWidget(heads::kBoardsPower)->SetEnabled(!table.boardsUpdating);
    ZRFwidget* headsPower = GetWidget(heads::kHeadsPower);
    headsPower->SetEnabled(!table.boardsUpdating);
    // A parameter value of -1 hides the button.
    headsPower->SetVisible(heads::ParmInt(heads::kHeadsPower) != -1 ? 1 : 0);
    GetWidget(heads::kReinit)->SetEnabled(idleHeads && boards);
    ZRFwidget* speed = GetWidget(kSpeedTest);
    speed->SetEnabled(idleHeads && boards);
    // The toggle follows the job state rather than the last press, so it also drops back when the
    // test ends by itself.
    speed->SetValue(printer.JobState() != JOB_IDLE ? 1 : 0);
}

// The first switch sorts out the ids that need the executor, the second runs them. A new action
// has to be added to both, because the second one's default is the heads power.
bool UI_PAGE_HeadsDiagnostics::OnEvent(int id, bool async) {
    printer::Printer* printer = printer::Current();
    switch (id) {
        case heads::kScrollBar:
            OnUpdate(false);
            return true;
        case heads::kBoardsPower:
        case heads::kReinit:
        case kSpeedTest:
        case heads::kHeadsPower:
            break;
        default:
            return ZRFpage::OnEvent(id, async);
    }
    if (printer == nullptr) return true;
    // They talk to the head controllers and wait for them: on the executor, not the UI thread.
    if (!async) {
        // Only posts the same id; the work is done when it returns with async set.
        if (ZRFpanel* panel = ZRFpanel::Main()) panel->PostAsyncEvent(id, true);
        return true;
    }
    switch (id) {
        case heads::kBoardsPower:
            // The toggle's parameter is read as the wanted state, not as what the boards currently
            // do.
            if (BoardsPowered()) {
                printer->HeadsLifecycle(printer::HeadsStep::Start);
                LogPrintf(GetLog(), kit::LogSource(), "Boards Power ON");
            } else {
                printer->HeadsLifecycle(printer::HeadsStep::Off);
                // Switching the boards off also takes away the heads' supply output, after the
                // lifecycle step has run.
                printer->SetOutput(output::kHeadsPower, 0);
                LogPrintf(GetLog(), kit::LogSource(), "Boards Power OFF");
            }
            break;
        case heads::kReinit:
            printer->HeadsLifecycle(printer::HeadsStep::Restart);
            break;
        case kSpeedTest:
            SpeedTest(*printer);
            break;
        default:
            HeadsPower(*printer);
            break;
    }
    return true;
}

void UI_PAGE_HeadsDiagnostics::HeadsPower(printer::Printer& printer) {
    const printer::HeadTables table = printer.HeadTable();
    // With the boards off or the heads simulated nothing is sent, but the switch is still logged.
    const bool send = BoardsPowered() && !table.simulatedHeads;
    if (heads::ParmInt(heads::kHeadsPower) != 0) {
        if (send) {
            // The masks go out before the enable, so that it already finds the mapped heads;
            // switching off runs in the reverse order and ends with empty masks.
            printer.SetHeadMasks(MappedMasks(table));
            printer.SetHeadsEnable(true);
        }
        LogPrintf(GetLog(), kit::LogSource(), "Heads Power ON");
        return;
    }
    if (send) {
        printer.SetHeadsEnable(false);
        printer.SetHeadMasks({});
    }
    LogPrintf(GetLog(), kit::LogSource(), "Heads Power OFF");
}

void UI_PAGE_HeadsDiagnostics::SpeedTest(printer::Printer& printer) {
    // Remembered before anything is requested: it picks between abort and start, and the loop
    // below waits until the job state differs from it.
    const bool stopping = printer.JobState() != JOB_IDLE;
    if (stopping)
        printer.RequestAbort();
    else if (!printer.StartSpeedTest())
        LogPrintf(GetLog(), kit::LogSource(), "Speed test not started");
    // The job state changes (the test's job ends or starts); a test that never does is not waited for
    // longer than the bound: the page is built again with what the state then is.
    const auto deadline = std::chrono::steady_clock::now() + kSpeedTestWait;
    // Stopping waits for idle, starting waits for a job. The steady clock keeps the bound even if
    // the system clock is set meanwhile. This blocks its thread, so it must stay off the UI
    // thread.
    while ((printer.JobState() != JOB_IDLE) == stopping && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(kSpeedTestPoll);
    kit::ShowPage(nullptr);
}

const char* HeadsDiagnosticsName() {
    return kName;
}

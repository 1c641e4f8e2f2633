/*
 * Builds the tree page from the catalogue's tables and carries out its buttons. Lines() flattens
 * the model's sections, with the rows of the open one, into a list; AddTree shows the part of it
 * that starts at firstLine_, and AddDeviceColumn stacks the device switches beside it. A press or
 * a scroll changes openSection_ or firstLine_ and then shows the page again, so the controls are
 * laid out from that state and not moved one by one. OnEvent takes the buttons first and leaves
 * titles and arrows to OnCommand. Work that moves an axis is posted and done when the event
 * returns with async set.
 */
#include "pages/media/mech_page.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "frameworklib/log/zrf_log.h"
#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/ui/zrf_panel.h"
#include "machine/model/io_ids.h"
#include "machine/parms/machine_parameters.h"
#include "pages/kit/controls.h"
#include "pages/media/position_keyboards.h"
#include "pages/media/speed_calibration.h"
#include "pages/operation/mode_pages.h"

namespace {

using Page = UI_PAGE_MechanicalParametersTree;
using namespace std::chrono_literals;

constexpr const char* kName = "MechanicalParametersTree";
constexpr double kLineHeight = 0.5;
constexpr int32_t kTitleStyle = 0xD8;
// This value and kDeviceStyle both contain 0x800000, which is LevelStyle(4), so they already ask
// for mech::kSwitchLevel. A change of that level has to be made in these styles too.
constexpr int32_t kSwitchStyle = 0x80A800;
constexpr int32_t kLabelStyle = 0x150;
constexpr int32_t kUnitStyle = 0xD0;
constexpr int32_t kFieldStyle = 0xA978;
constexpr int32_t kButtonStyle = 0x8400 | UI_FONT_SMALL;
constexpr int32_t kDeviceStyle = 0x40808489;
constexpr int32_t kReconnectStyle = 0x8500;
// Added to a y or a height to mark it as pixels; without it the same argument counts in grid rows.
constexpr double kPixels = 4096;
// The tree's columns: titles and labels, fields and switches, units; the scroll bar after the units.
constexpr double kTreeX = 1.65, kFieldX = 4.15, kUnitX = 5.65;

// The parameters the keyboard pages attach to.
struct KeyboardAttachment {
    const char* (*page)();
    std::initializer_list<int> parameters;
};

// The diameter sensors' "Set" buttons.
struct DiameterButton {
    int button;
    int parameter;
    printer::DiameterSensor sensor;
};
constexpr DiameterButton kDiameterButtons[] = {
    {1076, 1075, printer::DiameterSensor::Unwinder},
    {1059, 1058, printer::DiameterSensor::Winder},
    {1079, 1077, printer::DiameterSensor::Unwinder1000},
    {1080, 1078, printer::DiameterSensor::Unwinder500},
};
// The sensor reads 650 mm at full scale (raw 10000); its input reads 74 at the set distance and 2 more
// per millimetre closer.
constexpr int kSensorSpan = 650, kSensorFullScale = 10000, kSensorBase = 74, kSensorSlope = 2;

// The carriage height's stored positions.
struct HeightButton {
    int button;
    const char* parameter;
};
constexpr HeightButton kHeightButtons[] = {
    {928, "Motion.CarriageHeight.Offset"},
    {929, "Motion.Carriage.CappingPositionZ"},
    {930, "Motion.Carriage.WipingPositionZ"},
};

// The option edits after which the rows that depend on them are built again.
constexpr int kRebuildingOptions[] = {990, 1045, 1046, 1063, 1096};

constexpr int kEffectiveHeadGap = 182;
constexpr int kRecirculationInstalled = 1307;
constexpr int kWinderType = 1046, kUnwinderType = 1063, kExtractionTimeout = 1004;
// The wiper's second search starts this many steps past the first find, at a twentieth of the speed.
constexpr int kWiperBackSteps = 20, kWiperSlowDivisor = 20;
constexpr auto kSensorPoll = 10ms;

// The access level sits in the bits from 21 up, clear of kFieldStyle, so the two can be joined
// with OR: level 3 is 0x600000, level 4 is 0x800000.
int32_t LevelStyle(int level) {
    return level << 21;
}

// The pixel row of a tree line: half a grid row per line below the panel's top origin.
int LineTop(int line) {
    const ZRFpanel* panel = ZRFpanel::Main();
    const int cell = panel != nullptr ? panel->gridCellHeight : 60;
    const int margin = panel != nullptr ? panel->gridMarginY : 0;
    return static_cast<int>(kLineHeight * line * cell) + margin;
}

const DiameterButton* DiameterOf(int button) {
    for (const DiameterButton& b : kDiameterButtons)
        if (b.button == button) return &b;
    return nullptr;
}

const HeightButton* HeightOf(int button) {
    for (const HeightButton& b : kHeightButtons)
        if (b.button == button) return &b;
    return nullptr;
}

bool Rebuilds(int id) {
    for (const int option : kRebuildingOptions)
        if (option == id) return true;
    return false;
}

void SetActive(bool on, std::initializer_list<int> ids) {
    if (ZRFpanel* panel = ZRFpanel::Main()) panel->SetWidgetsEnabled(on, ids);
}

// The event comes back to OnEvent with async true, which is how a handler gets long work off the
// UI thread. Without a panel nothing is posted.
void PostAsync(int id) {
    if (ZRFpanel* panel = ZRFpanel::Main()) panel->PostAsyncEvent(id, true);
}

// Waits while the wiper's sensor reads `level`: true once it reads otherwise; false at the bound or,
// with `watchFault`, when the wiper's axis reports an error.
bool WaitWhileSensor(printer::Printer& printer, os::Clock& clock, bool level, bool watchFault) {
    const auto deadline = clock.now() + Page::kWiperWaitBound;
    for (;;) {
        // The sensor is looked at before the fault and the deadline, so a change that arrives
        // during the last pause still counts. A sensor that already differs from `level` returns
        // at once.
        if ((printer.Status(status::kWiperHome) != 0) != level) return true;
        if (watchFault && printer.MechanicsState().wiperFault) return false;
        if (clock.now() >= deadline) return false;
        clock.sleepFor(kSensorPoll);
    }
}

bool Home(printer::Printer& printer) {
    return printer.HomeWiper();
}

}  // namespace

UI_PAGE_MechanicalParametersTree::UI_PAGE_MechanicalParametersTree() {
    Register(this, kName);
}

// The value function looks the parameter up by name at each call, so a condition sees the value of
// that moment. It captures nothing, so the context does not depend on the printer staying alive.
mech::Context UI_PAGE_MechanicalParametersTree::ContextOf(const printer::PrinterView& printer) {
    return {.model = printer.Model(),
            .level = printer.AccessLevel(),
            .uv = printer.Options().uv,
            .value = [](const char* name) { return ZRFparm::Find(name).Value(); }};
}

void UI_PAGE_MechanicalParametersTree::AttachKeyboardPages() {
    static const KeyboardAttachment attachments[] = {
        {XEncoderKeyboardName, {951, 952, 943, 948, 946, 950}},
        {SEncoderKeyboardName, {1014, 1015, 1013, 1012}},
        {ZEncoderKeyboardName, {927, 949, 947, 959, 960}},
        {WiperEncoderKeyboardName, {1034, 1035, 1036}},
        {FoldAbortKeyboardName, {999}},
        {FoldPauseKeyboardName, {1000}},
    };
    for (const KeyboardAttachment& attachment : attachments) {
        ZRFpage* page = ZRFpage::Find(attachment.page());
        for (const int id : attachment.parameters) ZRFparm::ById(id).SetKeyboardPage(page);
    }
}

void UI_PAGE_MechanicalParametersTree::BuildControls(ZRFpage* target) {
    ZRFpage& into = kit::BuildTarget(*this, target);
    into.AddSubPage("MenuParms", 918);
    AttachKeyboardPages();
    const printer::Printer* printer = printer::Current();
    if (printer == nullptr) return;
    AddDeviceColumn(into, *printer);
    AddTree(into, *printer);
}

void UI_PAGE_MechanicalParametersTree::AddDeviceColumn(ZRFpage& into, const printer::PrinterView& printer) {
    const ZRFpanel* panel = ZRFpanel::Main();
    const int cell = panel != nullptr ? panel->gridCellHeight : 60;
    const int margin = panel != nullptr ? panel->gridMarginY : 0;
    // The top of the reconnect button, whose lower edge lies on grid row 10: for a cell of 60 that
    // is 600 - 45 = 555, plus the margin.
    int y = 10 * cell + margin - static_cast<int>(0.75 * cell);
    into.AddControls(1, 0, 0, 6.75, kPixels + y, 1.25, 0.75, nullptr, kReconnectStyle, kReconnect,
                     "ID_DEV_RECONNECT", {"Reconnect"});
    const std::vector<const mech::DeviceSwitch*> devices = mech::DeviceSwitchesOf(ContextOf(printer));
    // The switches stack up from the reconnect button. The winder test panel fills the top of the same
    // column: where all the switches would reach into it, they stand closer, each as high as its step.
    const int step = static_cast<int>(0.55 * cell);
    int closer = step;
    if (WinderTestShown(printer) && !devices.empty()) {
        const int top = static_cast<int>(UI_PAGE_UnWinderTestPage::Bottom() * cell) + margin;
        // Shares the room between the panel and the reconnect button evenly. If the panel ended at
        // pixel 180 and the button began at 555, 15 switches would get 25 pixels each instead of
        // 33. The empty test above keeps this from dividing by zero.
        closer = std::min(step, (y - top) / static_cast<int>(devices.size()));
    }
    const double height = closer < step ? kPixels + closer : 0.55;
    for (const mech::DeviceSwitch* device : devices) {
        y -= closer;
        into.AddControls(1, 0, 0, 6.75, kPixels + y, 1.25, height, nullptr, kDeviceStyle, device->id,
                         device->name, {device->caption});
    }
}

// The column and the tree both ask this, so the switches make room exactly when the panel is
// added. The first line with the open number is the section's title; a number the list does not
// have gives false.
bool UI_PAGE_MechanicalParametersTree::WinderTestShown(const printer::PrinterView& printer) {
    if (openSection_ == 0 || ContextOf(printer).level < mech::kSwitchLevel) return false;
    const std::vector<Line> lines = Lines(printer);
    const auto open =
        std::find_if(lines.begin(), lines.end(), [](const Line& l) { return l.number == openSection_; });
    return open != lines.end() && open->section->winderTest;
}

// `place` counts from the top of the visible part, not from the start of the list. The label and
// unit ids are built from it, so the same id stands for another row once the tree has scrolled.
void UI_PAGE_MechanicalParametersTree::AddRowControls(ZRFpage& into, const mech::Row& row, int place) {
    const double y = kLineHeight * place;
    into.AddControlsCopy(1, 0, 0, kTreeX, y, 2.45, 0.55, nullptr, kLabelStyle, kLabelBase + place,
                         "ID_TEXT1+(l_count-l_start)", {row.label});
    // Indexed by the field count less one. The fields share a width of 1.5 whatever their number:
    // two stand at 4.15 and 4.90, three at 4.15, 4.65 and 5.15, and the last one ends at 5.65,
    // where the units begin.
    static constexpr double kX[3][3] = {
        {kFieldX}, {kFieldX, kFieldX + 0.75}, {kFieldX, kFieldX + 0.5, kFieldX + 1}};
    static constexpr double kW[3] = {1.5, 0.75, 0.5};
    static constexpr const char* kNames[3] = {"id1", "id2", "id3"};
    const int count = row.fieldCount;
    for (int k = 0; k < count; ++k) {
        const mech::Field& field = row.fields[static_cast<size_t>(k)];
        const char* caption = field.caption != nullptr ? field.caption : row.label;
        const int32_t given = LevelStyle(row.level);
        if (field.button) {
            // As high as the line, like the fields beside it, its caption in the small font: a button of
            // 22 pixels cut its caption and reached into the next line.
            into.AddControls(1, 0, 0, kX[count - 1][k], kPixels + LineTop(place), kW[count - 1],
                             kPixels + LineTop(1) - LineTop(0), nullptr, given | kButtonStyle, field.id,
                             kNames[k], {caption});
        } else {
            into.AddControls(1, 0, 0, kX[count - 1][k], y, kW[count - 1], 0.5, nullptr, given | kFieldStyle,
                             field.id, kNames[k], {caption});
        }
    }
    if (row.unit != nullptr)
        into.AddControlsCopy(1, 0, 0, kUnitX, y, 0.7, 0.55, nullptr, kUnitStyle, kUnitBase + place,
                             "ID_UNIT1+(l_count-l_start)", {row.unit});
}

std::vector<UI_PAGE_MechanicalParametersTree::Line> UI_PAGE_MechanicalParametersTree::Lines(
    const printer::PrinterView& printer) {
    const mech::Context context = ContextOf(printer);
    std::vector<Line> lines;
    int number = 0;
    for (const mech::Section* section : mech::SectionsOf(printer.Model())) {
        // OnCommand recognises numbers up to kMaxSections only, so the title of a later section
        // would not react to a press.
        if (++number > kMaxSections) break;
        lines.push_back({section, number, nullptr});
        if (openSection_ != number) continue;
        // Title lines carry a null row, and that is how the callers tell them from these parameter
        // lines.
        for (const mech::Row* row : mech::RowsOf(*section, context)) lines.push_back({section, number, row});
    }
    return lines;
}

void UI_PAGE_MechanicalParametersTree::AddTree(ZRFpage& into, const printer::PrinterView& printer) {
    const std::vector<Line> lines = Lines(printer);
    const int count = static_cast<int>(lines.size());
    // The list gets shorter when a section closes, so the old position may lie past the end. The
    // inner max keeps the upper limit from going below 0 for a short list; with ten lines more
    // than kLines the limit is 10.
    firstLine_ = std::clamp(firstLine_, 0, std::max(0, count - kLines));
    // The winder test panel joins the open winder section for a service technician.
    if (WinderTestShown(printer)) into.AddSubPage(WinderTestPageName(), 0);
    for (int l = firstLine_; l < std::min(count, firstLine_ + kLines); ++l) {
        const Line& line = lines[static_cast<size_t>(l)];
        const int place = l - firstLine_;
        if (line.row != nullptr) {
            AddRowControls(into, *line.row, place);
            continue;
        }
        const double y = kLineHeight * place;
        const mech::Section& section = *line.section;
        if (section.arrow)
            into.AddControls(1, 0, 0, kTreeX - 0.25, y + 0.1, 0, 0,
                             openSection_ == line.number ? "Tree_Open" : "Tree_Closed", 0,
                             kArrowBase + line.number, "ID_TREE1+t_count-1", {""});
        into.AddControlsCopy(1, 0, 0, kTreeX, y, section.switchId != 0 ? 2 : 4, 0.55, nullptr, kTitleStyle,
                             kTitleBase + line.number, "ID_TITLE1+t_count-1", {section.title});
        if (section.switchId != 0)
            into.AddControls(1, 0, 0, kFieldX, y, 1.5, 0.5, nullptr, kSwitchStyle, section.switchId, "id",
                             {""});
    }
    // More lines than the tree shows: a scroll bar moves them.
    if (count > kLines)
        into.AddControls(1, 0, 0, kUnitX + 0.7, 0, 0.4, 10, nullptr, kKindScrollBar, kScroll, "ID_SCROLL",
                         {""});
    // OnEnter sets up the scroll bar from this count, so the tree has to be built before the page
    // is entered.
    lineCount_ = count;
}

void UI_PAGE_MechanicalParametersTree::OnEnter() {
    if (ZRFwidget* scroll = GetWidget(kScroll); scroll != nullptr && lineCount_ > kLines) {
        scroll->totalCount = lineCount_;
        scroll->visibleCount = kLines;
        scroll->pageStep = kLines;
        scroll->value = firstLine_;
        scroll->Paint();
    }
    const printer::Printer* printer = printer::Current();
    const int model = printer != nullptr ? printer->Model() : 0;
    // The same limit as WideSetD in the catalogue: on a kSetD model with a printing width above
    // 2300 the winder type is locked.
    SetActive(!(model::kSetD.Has(model) && parm::Value("Motion.Carriage.PrintingWidth") > 2300),
              {kWinderType});
    SetActive(false, {kUnwinderType, kExtractionTimeout});
    // All three forward speeds have to be non-zero for the calibration button to show 1.
    const bool calibrated = parm::Value("Motion.Carriage.CalibratedSpeed1Forward") != 0 &&
                            parm::Value("Motion.Carriage.CalibratedSpeed2Forward") != 0 &&
                            parm::Value("Motion.Carriage.CalibratedSpeed3Forward") != 0;
    GetWidget(kStartCalibration)->SetValue(calibrated ? 1 : 0);
}

bool UI_PAGE_MechanicalParametersTree::OnCommand(int id, bool /*async*/) {
    int section = 0;
    // Sections count from 1, so the base id itself belongs to none: kArrowBase + 3 and kTitleBase
    // + 3 both mean section 3.
    if (id > kArrowBase && id <= kArrowBase + kMaxSections) section = id - kArrowBase;
    if (id > kTitleBase && id <= kTitleBase + kMaxSections) section = id - kTitleBase;
    if (section == 0) return false;
    // A single number holds the state, so opening one section closes another, and pressing the
    // open one closes it. It has to change before Lines is called below, which adds rows for this
    // number.
    openSection_ = openSection_ == section ? 0 : section;
    // An opened section is shown from its title down, as far as the lines go.
    if (const printer::Printer* printer = printer::Current(); printer != nullptr && openSection_ != 0) {
        const std::vector<Line> lines = Lines(*printer);
        for (int l = 0; l < static_cast<int>(lines.size()); ++l) {
            const Line& line = lines[static_cast<size_t>(l)];
            if (line.row != nullptr || line.number != openSection_) continue;
            int end = l + 1;
            while (end < static_cast<int>(lines.size()) && lines[static_cast<size_t>(end)].row != nullptr)
                ++end;
            if (l < firstLine_ || end > firstLine_ + kLines) firstLine_ = l;
        }
    }
    kit::ShowPage(nullptr);
    return true;
}

bool UI_PAGE_MechanicalParametersTree::SetDiameterSensor(printer::Printer& printer, int buttonId) {
    const DiameterButton* button = DiameterOf(buttonId);
    if (button == nullptr) return false;
    const int32_t raw = printer.DiameterRaw(button->sensor);
    if (raw <= 0) {
        // No sensor, or no reading yet: the stored distance and the input's scale stay.
        LogPrintf(GetLog(), kit::LogSource(), "Diameter sensor %d: no reading, distance not set", buttonId);
        return false;
    }
    ZRFparm& distance = ZRFparm::ById(button->parameter);
    double millimetres = static_cast<double>(raw) * kSensorSpan / kSensorFullScale;
    // Raw 4000 gives 4000 * 650 / 10000 = 260 mm. For a parameter type below kFloat the fraction
    // is dropped: raw 4010 is 260.65 and becomes 260.
    if (distance.type < ZRFparm::kFloat) millimetres = std::trunc(millimetres);
    distance.SetValue(millimetres);
    // Read back from the parameter, so that the scale follows the stored distance. For 260 mm raw2
    // is 4000 and value1 is 260 * 2 + 74 = 594: the input then reads 594 at raw 0 and 74 at raw
    // 4000.
    const double v = distance.Value();
    const int32_t raw2 = static_cast<int32_t>(v * kSensorFullScale) / kSensorSpan;
    const int32_t value1 = static_cast<int32_t>(v * kSensorSlope) + kSensorBase;
    printer.ScaleDiameter(button->sensor, 0, value1, raw2, kSensorBase);
    return true;
}

bool UI_PAGE_MechanicalParametersTree::FindWiperDownPosition(printer::Printer& printer, os::Clock& clock) {
    const printer::Mechanics wiper = printer.MechanicsState();
    if (!wiper.wiperDrive) return false;
    const auto failed = [](const char* why) {
        LogPrintf(GetLog(), kit::LogSource(), "Wiper down position: %s", why);
        return false;
    };
    // The round-up is 0 while the search homes and moves; a successful search sets it from the new
    // position after the final homing.
    printer.WiperRoundUp(0);
    if (!Home(printer)) return failed("homing failed");
    // The first find: out of the sensor and onto it again.
    printer.WiperJog(true, wiper.wiperJogSpeed);
    // The second wait starts only after the sensor has gone off. Neither wait watches for an axis
    // error here, so a fault shows up as a time-out.
    bool found =
        WaitWhileSensor(printer, clock, true, false) && WaitWhileSensor(printer, clock, false, false);
    // Stopped before the result is tested, so a time-out does not leave the wiper jogging.
    printer.WiperJog(false, wiper.wiperJogSpeed);
    if (!found) return failed("sensor not found (time-out)");
    clock.sleepFor(500ms);
    const int32_t first = printer.MechanicsState().wiperPosition;
    if (!Home(printer)) return failed("homing failed");
    // With a first find at 5000 and a step of 10, the slow search starts from 5200.
    if (!printer.WiperMove(first + kWiperBackSteps * wiper.wiperStep, parm::Int("Motion.Wiper.ToStartSpeed")))
        return failed("move failed");
    // The slow find: out of the sensor, then off it.
    const int32_t slow = wiper.wiperJogSpeed / kWiperSlowDivisor;
    printer.WiperJog(true, slow);
    found = WaitWhileSensor(printer, clock, true, true) && WaitWhileSensor(printer, clock, false, true);
    printer.WiperJog(false, slow);
    if (!found) return failed("sensor not found at low speed (time-out or axis error)");
    clock.sleepFor(500ms);
    const int32_t down = printer.MechanicsState().wiperPosition;
    // Only the slow find is stored; the first one just gave its starting point.
    ZRFparm::ById(parm::kWiperDownPos).SetValue(static_cast<double>(down));
    ZRFparm::Save(false);
    clock.sleepFor(1s);
    // The result is not tested, because the position is already saved by now.
    Home(printer);
    printer.WiperRoundUp(parm::Int(parm::kWiperDownPos));
    LogPrintf(GetLog(), kit::LogSource(), "Wiper down position found: %d", down);
    return true;
}

bool UI_PAGE_MechanicalParametersTree::OnEvent(int id, bool async) {
    printer::Printer* printer = printer::Current();
    if (printer == nullptr) return ZRFpage::OnEvent(id, async);
    if (const HeightButton* height = HeightOf(id)) {
        // The carriage moves from the executor: the UI thread does not wait for it.
        if (!async)
            PostAsync(id);
        else
            printer->MoveHeight(parm::Int(height->parameter));
        return true;
    }
    if (DiameterOf(id) != nullptr) {
        SetDiameterSensor(*printer, id);
        kit::ShowPage(nullptr);
        return true;
    }
    if (Rebuilds(id)) {
        kit::ShowPage(nullptr);
        return false;
    }
    switch (id) {
        case kScroll:
            // The tree from the scroll bar's line on.
            firstLine_ = GetWidget(kScroll)->value;
            kit::ShowPage(nullptr);
            return true;
        case kEffectiveHeadGap:
            ZRFparm::ById(parm::kMediaHeadHeight).SetOffset(parm::Value(kEffectiveHeadGap));
            return true;
        case kStartCalibration:
            if (!async) StartSpeedCalibration();
            return true;
        case kWidener:
            // Machine control starts again with the widener's new setting, from the executor.
            if (!async) {
                kit::ShowPage(nullptr);
                PostAsync(id);
                return true;
            }
            // This pause belongs to the posted pass, so it holds up the executor and not the page.
            os::Clock::system().sleepFor(500ms);
            printer->RestartMachineControl();
            return true;
        case kRecirculationInstalled:
            // Works one way: a value of 0 also switches recirculation off, but any other value
            // leaves the enable setting as it is.
            if (parm::Int(kRecirculationInstalled) == 0)
                ZRFparm::Find("InkSupply.Recirculation.Enable").SetValue(0);
            return true;
        case kFindWiperDown:
            if (!async) {
                PostAsync(id);
                return true;
            }
            // Done on the posted pass because the search sleeps and may wait up to kWiperWaitBound
            // more than once. Success leads to the local mode page; a failure leaves this page
            // showing.
            if (FindWiperDownPosition(*printer, os::Clock::system())) kit::ShowPage(LocalModePageName());
            return true;
        case kReconnect:
            printer->RestartMachineControl();
            return true;
        default:
            // An id that is neither a title nor an arrow gets false from here.
            return OnCommand(id, async);
    }
}

const char* MechanicalPageName() {
    return kName;
}

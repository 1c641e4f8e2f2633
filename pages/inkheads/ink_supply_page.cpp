/*
 * Shows and operates the ink supply: temperatures, pressures, valves, fill-up, spitting and
 * recirculation. BuildControls chooses between one column of controls per channel and the PMU's
 * panel with tabs, and OnUpdate then copies the printer's state into the controls and decides what
 * can be pressed. Controls of a channel have the id of channel 0 plus the channel, and OnEvent
 * turns an id back into a channel that way. Fill-up and calibration continue in an asynchronous
 * pass, which posts its redraws to the UI thread; shown_ and calibration_ link the two passes of a
 * calibration.
 */
#include "pages/inkheads/ink_supply_page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <set>
#include <string>

#include "frameworklib/app/utilities.h"
#include "frameworklib/log/zrf_log.h"
#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/ui/zrf_panel.h"
#include "machine/model/io_ids.h"
#include "machine/model/model_sets.h"
#include "machine/parms/machine_parameters.h"
#include "oslayer/ui/message_queue.h"
#include "pages/kit/controls.h"
#include "pages/kit/ink_drops.h"
#include "printer/views/ink_colours.h"
#include "printer/views/ink_columns.h"

namespace {

using Page = UI_PAGE_InkSupplyParms3;
constexpr const char* kName = "InkSupplyParms3";
constexpr int kChannels = Page::kChannels;

// Parameters the page reads besides its controls' own.
constexpr int kCappingType = 1096;
// At 1, and on the models TankMirror checks, channels c and 7 − c work as a pair.
constexpr int kFourTanks = 1107;
constexpr int kCappingPosition = 948;
constexpr int kCarriageMaxSpeedRange = 925;
constexpr int kCarriageJogSpeed = 931;
constexpr int kSpittingOnIdle = 1290, kSpittingOnPrint = 1295, kCleaningOnIdle = 1300;
constexpr int kRecirculationEnable = 1302, kRecirculationInstalled = 1307;
constexpr int kFeedbackOffsetLimit = 120;
// With this value in kCappingType the capping pumps' row is not built.
constexpr int kCappingRevision2 = 2;
constexpr int kMaxColumns = 8;

// The parameters menu's buttons besides this page's, made inactive in the PMU test mode.
constexpr int kOtherMenuButtons[] = {1351, 1346, 298, 440, 594, 918, 1308, 1449, 1481};
// The tabs' groups of the PMU models.
constexpr int kPmuGroup[] = {1257, 1258, 1259, 1266, 1260, 1261, 1262, 1267, 1263, 1264, 1265, 1268, 1269,
                             1270, 1271, 1272, 1282, 1283, 1284, 1285, 1286, 1278, 1280, 1277, 1279, 1276};
// Idle cleaning, 1300 and 1301, has no tab of its own and is shown and hidden with the spitting.
constexpr int kSpittingGroup[] = {1291, 1292, 1293, 1296, 1297, 1298, 1299, 1301, 1290, 1295, 1300};
constexpr int kRecirculationGroup[] = {1303, 1304, 1302};

int Parm(int id) {
    return static_cast<int>(ZRFparm::ById(id));
}

int64_t StatusOf(const printer::PrinterView& printer, int id) {
    return printer.Status(static_cast<status::Id>(id));
}

// The channel of an id in the range first … first + 7; none outside it.
std::optional<int> ChannelOf(int id, int first) {
    // The upper end is excluded: first + 7 is channel 7, first + 8 is none. Ranges that follow one
    // another directly therefore do not claim each other's ids.
    if (id < first || id >= first + kChannels) return std::nullopt;
    return id - first;
}

// Element names live as long as the page's elements: "ID_COLOR1", "ID_COLOR1+1" …
const char* ChannelName(const char* base, int channel) {
    // Channel 0 gets the caller's own pointer, so base must live as long as the elements; string
    // literals do. The other names sit in a set, whose nodes keep their address as it grows.
    if (channel == 0) return base;
    static std::set<std::string> names;
    return names.insert(std::string(base) + "+" + std::to_string(channel)).first->c_str();
}

void Add(ZRFpage& into, int id, const char* name, int32_t style, double x, double y, double w, double h,
         const char* caption = "", const char* bitmap = nullptr) {
    into.AddControls(1, 0, 0, x, y, w, h, bitmap, style, id, name, {caption});
}

// Without a panel this yields the empty widget, so the helpers below can use the result without a
// null check.
ZRFwidget* Widget(int id) {
    ZRFpanel* panel = ZRFpanel::Main();
    return panel != nullptr ? panel->Widget(id) : ZRFwnd::EmptyWidget();
}

void Activate(int id, bool on) {
    Widget(id)->SetEnabled(on ? 1 : 0);
}

template <size_t N>
void ShowGroup(const int (&ids)[N], bool on) {
    for (const int id : ids) Widget(id)->SetVisible(on ? 1 : 0);
}

void TabLed(int id, bool on) {
    ZRFwidget* tab = Widget(id);
    tab->SetLed(on ? 1 : 0, 0, false);
}

void RedrawPages() {
    if (ZRFpanel* panel = ZRFpanel::Main()) panel->UpdatePages(false);
}

// From the executor: the pages' update is always posted to the UI thread, whose update may open the
// keyboard (a panel whose loop does not run yet would otherwise update them on the caller's thread).
void PostRedraw() {
    os::ui::mainPanelQueue().post({UiUpdatePagesMessage, 0, 0, nullptr});
}

// The 40 × 35 ink drop of a colour index; none for an index without a colour (0: unused).
std::string InkDropIcon(int colourIndex) {
    if (views::InkTint(colourIndex) == nullptr) return {};
    return kit::InkDropPicture(colourIndex) + "[40,35]";
}

// A pressure unit's counter as "[d:]h:mm:ss".
std::string Duration(uint32_t seconds) {
    return FormatTime(kTimeDuration, seconds, 0, true);
}

// The controls of the spitting, idle-cleaning and recirculation groups: PMU and other placements.
// On the PMU models the groups take turns with the unit's panel inside its frame, from the frame's top.
// Elsewhere they lie in two rows below the channels' last row (the capping pumps), which they covered;
// the recirculation's two fields side by side in the second row. The toggles are wide enough for their
// captions beside the clock of the hold they ask for.
struct SettingRow {
    int id;
    const char* name;
    int32_t style;
    const char* caption;
    double pmu[4];    // x, y, w, h on the PMU models; w 0: not created there
    double other[4];  // elsewhere; w 0: not created there
};
constexpr int32_t kToggle = 0xC602409, kField = 0x602948, kTabStyle = 0x602409;
// The capping pumps end at 6.85 + 0.55 = 7.4. The fields of 0.6 then reach 8.3 in the first row
// and 9.15 in the second, just above the bottom row at 9.25.
constexpr double kRow1 = 7.7, kRow2 = 8.55;  // the fields' rows below the channels
constexpr double kToggleDown = 0.08;         // a toggle against its row's fields
constexpr SettingRow kSettingRows[] = {
    {1290,
     "ID_SPIT_ONIDLE_ENABLE",
     kToggle,
     "SpittingOnIdle",
     {3.3, 3.2, 1.4, 0.52},
     {1.5, kRow1 + kToggleDown, 1.1, 0.52}},
    {1291, "ID_SPIT_ONIDLE_FREQ", kField, "Freq[sec]", {4.8, 3.1, 0.6, 0.6}, {2.7, kRow1, 0.6, 0.6}},
    {1292, "ID_SPIT_ONIDLE_COUNT", kField, "Count[n]", {5.4, 3.1, 0.6, 0.6}, {3.3, kRow1, 0.6, 0.6}},
    {1293, "ID_SPIT_ONIDLE_DOT", kField, "Dot[1-4]", {6.0, 3.1, 0.6, 0.6}, {3.9, kRow1, 0.6, 0.6}},
    {1295,
     "ID_SPIT_ONPRINT_ENABLE",
     kToggle,
     "SpittingOnPrint",
     {3.3, 3.9, 1.4, 0.52},
     {1.5, kRow2 + kToggleDown, 1.1, 0.52}},
    {1296, "ID_SPIT_ONPRINT_SPACE", kField, "Space[mt]", {4.8, 3.8, 0.6, 0.6}, {2.7, kRow2, 0.6, 0.6}},
    {1297, "ID_SPIT_ONPRINT_COUNT", kField, "Count[n]", {5.4, 3.8, 0.6, 0.6}, {3.3, kRow2, 0.6, 0.6}},
    {1298, "ID_SPIT_ONPRINT_DOT", kField, "Dot[1-4]", {6.0, 3.8, 0.6, 0.6}, {3.9, kRow2, 0.6, 0.6}},
    {1299,
     "ID_SPIT_ONPRINT_POWERCOUNT",
     kField,
     "PowerCnt[n]",
     {5.35, 4.5, 0.7, 0.6},
     {4.5, kRow2, 0.7, 0.6}},
    {1300,
     "ID_ONIDLE_CLEAN_ENABLE",
     kToggle,
     "CleaningOnIdle",
     {3.3, 5.3, 1.4, 0.52},
     {5.3, kRow1 + kToggleDown, 1.1, 0.52}},
    {1301, "ID_ONIDLE_CLEAN_FREQ", kField, "Freq[min]", {4.8, 5.1, 0.9, 0.7}, {5.3, kRow2, 0.9, 0.6}},
    {1288, "ID_SPITTING_TAB", kTabStyle, "Spitting", {3.8, 1.85, 0.8, 0.6}, {0, 0, 0, 0}},
    {1302,
     "ID_RECIRC_ENABLE",
     kToggle,
     "Recirculation",
     {3.3, 3.2, 1.4, 0.52},
     {6.55, kRow1 + kToggleDown, 1.1, 0.52}},
    {1303, "ID_RECIRC_ONIDLE_FREQ", kField, "Freq[min]", {4.8, 3.1, 0.75, 0.6}, {6.55, kRow2, 0.7, 0.6}},
    {1304,
     "ID_RECIRC_ONIDLE_DURATION",
     kField,
     "Duration[sec]",
     {5.55, 3.1, 0.75, 0.6},
     {7.25, kRow2, 0.7, 0.6}},
    {1289, "ID_RECIRCULATION_TAB", kTabStyle, "Recirculation", {4.6, 1.85, 0.8, 0.6}, {0, 0, 0, 0}},
};

// The valve and pump rows of the models without a PMU, one control per channel.
struct ChannelRow {
    double y;
    const char* label;
    // The id and name of channel 0; BuildChannelRows derives the other channels' from them.
    int id;
    const char* name;
    const char* caption;
    int32_t style;
};
constexpr int32_t kValve = 0x11400549;
// One row after the other, so that the settings' two rows fit between the last one and the bottom row.
constexpr ChannelRow kValveRows[] = {
    {3.0, "High\npressure", Page::kPressureValve, "ID_INK1_HIPRESS_VALVE", "Vp", kValve},
    {3.55, "Negative\npressure", Page::kVacuumValve, "ID_INK1_NEGPRESS_VALVE", "Vn", kValve},
    {4.1, "Atmospheric\npressure", Page::kVentValve, "ID_INK1_AIR_VALVE", "Vd", kValve},
    {4.65, "Ink\ninlet", Page::kInletValve, "ID_INK1_INTERC_VALVE", "Vi", kValve},
    {5.2, "Ink\noutlet", Page::kOutletValve, "ID_INK1_RECYCLE_VALVE", "Vr", kValve},
    {5.75, "Ink fill up", Page::kFillUp, "ID_INK1_FILL_UP", "F", 0x1100054D},
    {6.3, "Disable\nink loading", Page::kDisableLoading, "ID_INK1_DISABLE_LOADING", "D", 0x1100054A},
    {6.85, "Capping\npump", Page::kCappingPump, "ID_INK1_CAPPING_PUMP", "Cp", 0x1100054C},
};

// A row of four fields of the PMU panel.
struct PmuRow {
    int textId;
    const char* textName;
    const char* text;
    double textY;
    // The ids, names and captions belong together by index, and the same index picks the place in
    // kPmuColumns.
    int ids[4];
    const char* names[4];
    const char* captions[4];
    double y, h;
    int32_t style;
};
constexpr PmuRow kPmuRows[] = {
    {1282,
     "ID_T_VTK",
     "Vacuum tank",
     2.95,
     {1257, 1258, 1259, 1266},
     {"ID_PMU_NEG_PRESS_MIN", "ID_PMU_NEG_PRESS_CURRENT", "ID_PMU_NEG_PRESS_MAX", "ID_PMU_NEG_VALVE_SWITCH"},
     {"Min (mbar)", "Current (mbar)", "Max (mbar)", "Switch"},
     2.6,
     0.75,
     0x802948},
    {1283,
     "ID_T_PTK",
     "Pressure tank",
     3.45,
     {1260, 1261, 1262, 1267},
     {"ID_PMU_POS_PRESS_MIN", "ID_PMU_POS_PRESS_CURRENT", "ID_PMU_POS_PRESS_MAX", "ID_PMU_POS_VALVE_SWITCH"},
     {"Min (mbar)", "Current (mbar)", "Max (mbar)", "Switch"},
     3.35,
     0.5,
     0x802978},
    {1284,
     "ID_T_PCY",
     "Pump cycles",
     4.2,
     {1263, 1264, 1265, 1268},
     {"ID_PMU_PUMP_NEG_CYCLE", "ID_PMU_PUMP_POS_CYCLE", "ID_PMU_PUMP_RUNNING_TIME", "ID_PMU_PUMP_SWITCH"},
     {"Last neg. time", "Last pos. time", "Total time", "Switch"},
     3.85,
     0.75,
     0x802948},
};
// The unit's four columns: 0.8 wide, which holds the pump's total time of days ("1:02:03:04").
constexpr double kPmuColumns[] = {4.0, 4.8, 5.6, 6.4};
constexpr double kPmuColumnWidth = 0.8;

}  // namespace

// The lowest bit is the blink phase: OnUpdate counts the blink ticks and UpdateChannel shows a
// loading channel's icon on odd counts.
std::atomic<uint32_t> UI_PAGE_InkSupplyParms3::blinkCount_{0};

UI_PAGE_InkSupplyParms3::UI_PAGE_InkSupplyParms3() {
    Register(this, kName);
}

// ---- Rules ----

std::vector<Page::MeniscusField> Page::MeniscusFields(int pairing, int colours) {
    // A field stands at the first channel it serves and is 0.75 wide per channel. Pairing 0 gives
    // one field per channel, 1 one per pair, 2 one for all. Five colours with pairing 1 give
    // channels 0 and 2 at 1.5 and channel 4, which has no partner, at 0.75; with pairing 2 they
    // give a single field of 3.75. Another pairing gives no fields.
    colours = std::clamp(colours, 0, kChannels);
    std::vector<MeniscusField> fields;
    switch (pairing) {
        case 0:
            for (int c = 0; c < colours; ++c) fields.push_back({c, 0.75});
            break;
        case 1:
            for (int c = 0; c < colours; c += 2) fields.push_back({c, c == colours - 1 ? 0.75 : 1.5});
            break;
        case 2:
            if (colours > 0) fields.push_back({0, 0.75 * colours});
            break;
        default:
            break;
    }
    return fields;
}

// Head columns that share one temperature. The sizes have to be powers of two, because
// TemperatureEdited finds a group's first column with a bit mask.
int Page::GroupSize(int model) {
    if (model == model::kVq3) return 4;
    return model::kHeadPairs.Has(model) ? 2 : 1;
}

int Page::HeadColumns(int /*model*/) {
    // Four colours with two heads make 8 columns. A product above 8 is cut to 8 and logged once
    // per run; a negative one counts as 0.
    const int columns = std::max(0, Parm(parm::kNumberOfColors) * Parm(parm::kNumberOfHeads));
    if (columns > kMaxColumns) {
        static std::atomic<bool> logged{false};
        if (!logged.exchange(true))
            LogPrintf(GetLog(), kit::LogSource(), "Ink supply page: %d head columns, the first %d shown",
                      columns, kMaxColumns);
    }
    return std::min(columns, kMaxColumns);
}

// The channel whose offset stands for the whole group, in line with MeniscusFields: with pairing
// 1, channel 5 goes to 4. An unknown pairing gives −1, on which MeniscusEntered stops.
int Page::OffsetChannel(int pairing, int channel) {
    switch (pairing) {
        case 0:
            return channel;
        case 1:
            return channel & ~1;
        case 2:
            return 0;
        default:
            return -1;
    }
}

// The pressure at the sensor should be the entered one plus the tanks' height; what the reading
// has beyond that is the offset. A reading of −40 with −55 entered and a height of 9.1 gives −40 +
// 45.9 = 5.9, cut to 5. The result is held to −120 … 120.
int Page::FeedbackOffset(double reading, double entered, double tanksHeight) {
    const double offset = std::trunc(reading - (entered + tanksHeight));
    // Checked before the cast, since converting a NaN to int is undefined. An infinite value gives
    // 0 too, not the limit.
    if (!std::isfinite(offset)) return 0;
    return static_cast<int>(std::clamp(offset, double(-kFeedbackOffsetLimit), double(kFeedbackOffsetLimit)));
}

// The partner channel on a shared tank, or −1 without one. With eight channels, 2 and 5 are
// partners, and mirroring twice leads back to the start.
int Page::TankMirror(int model, int channel) {
    if (!model::kVq4_16Config.Has(model) || Parm(kFourTanks) != 1) return -1;
    return kChannels - 1 - channel;
}

// ---- Controls ----

int Page::Label(ZRFpage& into, double y, double h, const char* text) {
    // BuildControls sets the counter back to kLabels, so labels get the same ids on each build
    // with the same layout.
    const int id = nextLabel_++;
    Add(into, id, "label++", 0x108, 1.0, y, 0.8, h, text);
    return id;
}

void Page::BuildTopRows(ZRFpage& into, int model, int colours, int columns) {
    const bool twelve = model == model::kMiniVesto;
    const double first = twelve ? 1.78 : 1.8;
    // The icons go by head column, while the tank LEDs below go by colour. With several heads per
    // colour there are more icons than LED pairs.
    for (int c = 0; c < columns; ++c) {
        const double x = first + 0.75 * c;
        Add(into, kColour + c, ChannelName("ID_COLOR1", c), 0x100000, x, 0, 0, 0, "", "[40,35]");
        Add(into, kLowInk + c, ChannelName("ID_INK1_LOW_LEVEL", c), 0, x, 0, 0, 0, "", "Icon_LowInk[40,35]");
    }
    for (int c = 0; c < colours; ++c) {
        const double x = 1.8 + 0.75 * c + (twelve ? 0.37 : 0.42);
        Add(into, kTankMax + c, ChannelName("ID_INK1_L2MAX", c), 0x1002, x, 0.01, 0, 0, "", "[17,17]");
        Add(into, kTankMin + c, ChannelName("ID_INK1_L2MIN", c), 0x1003, x, 0.32, 0, 0, "", "[17,17]");
        // This model has a second pair of tank LEDs per channel, set 0.17 to the right of the
        // first.
        if (!twelve) continue;
        const double x2 = 1.8 + 0.75 * c + 0.54;
        Add(into, kTankMax2 + c, ChannelName("ID_INK1_L2MAX2", c), 0x1002, x2, 0.01, 0, 0, "", "[17,17]");
        Add(into, kTankMin2 + c, ChannelName("ID_INK1_L2MIN2", c), 0x1003, x2, 0.32, 0, 0, "", "[17,17]");
    }
    const int group = GroupSize(model);
    Label(into, 0.7, 0.55, "Temperature\nsetpoint");
    // One field per temperature group, under the id of its first column: a group size of 4 over
    // eight columns gives fields at 0 and 4, each 3.0 wide.
    for (int g = 0; g < columns; g += group)
        Add(into, kTargetTemperature + g, ChannelName("ID_TARGET_TEMP1", g), 0x400900, 1.8 + 0.75 * g, 0.7,
            0.75 * group, 0.55);
    Label(into, 1.25, 0.4, "Avg. Temp.");
    for (int g = 0; g < columns; g += group)
        Add(into, kTemperature + g, ChannelName("ID_INK1_TEMPERATURE", g), 0x2908, 1.8 + 0.75 * g, 1.25,
            0.75 * group, 0.4);
}

void Page::BuildChannelRows(ZRFpage& into, int colours, int pairing) {
    Label(into, 1.8, 0.55, "Pressure\nvalue");
    Label(into, 2.35, 0.45, "Current P.");
    // Controls exist for the first channel of a group only, so an event from a pressure control
    // carries that channel.
    for (const MeniscusField& field : MeniscusFields(pairing, colours)) {
        const int c = field.channel;
        const double x = 1.8 + 0.75 * c;
        Add(into, kTargetMeniscus + c, ChannelName("ID_TARGET_MENISCUS1", c), 0x400900, x, 1.8, field.width,
            0.55);
        Add(into, kMeniscus + c, ChannelName("ID_MENISCUS1", c), 0xC602908, x, 2.35, field.width, 0.45);
    }
    const bool cappingPumps = Parm(kCappingType) != kCappingRevision2;
    for (const ChannelRow& row : kValveRows) {
        if (row.id == kCappingPump && !cappingPumps) continue;
        Label(into, row.y, 0.55, row.label);
        for (int c = 0; c < colours; ++c)
            Add(into, row.id + c, ChannelName(row.name, c), row.style, 1.8 + 0.75 * c, row.y, 0.75, 0.55,
                row.caption);
    }
}

void Page::BuildPmuRows(ZRFpage& into, const printer::PrinterView& printer) {
    Add(into, nextLabel_++, "label++", 0x108, 1.0, 2.3, 0.8, 0.55, "Pressure\nvalue");
    Add(into, kTargetMeniscus, "ID_TARGET_MENISCUS1", 0x400938, 1.8, 2.3, 0.7, 0.55, "Pressure value");
    Add(into, nextLabel_++, "label++", 0x108, 1.0, 2.85, 0.8, 0.45, "Current P.");
    Add(into, kMeniscus, "ID_MENISCUS1", 0xC602908, 1.8, 2.85, 0.7, 0.45);
    // Relies on the table's first three rows being the pressure, vacuum and vent valves. Their ids
    // are used without a channel added, as the unit's valves are shown once and not per channel.
    const ChannelRow* valves = kValveRows;
    for (int k = 0; k < 3; ++k) {
        const double y = 3.5 + 0.55 * k;
        Add(into, nextLabel_++, "label++", 0x108, 1.0, y, 0.8, 0.55, valves[k].label);
        Add(into, valves[k].id, valves[k].name, kValve, 1.8, y, 0.7, 0.55, valves[k].caption);
    }
    if (printer.InkSupply().pumpTest)
        Add(into, kPwmFactor, "ID_PMU_PWM_FACTOR", 0x802908, 1.8, 5.15, 0.7, 0.75, "PWM Factor");
    Add(into, 0, "", 0x1400, 3.0, 2.6, 4.35, 4.0);
    for (const PmuRow& row : kPmuRows) {
        Add(into, row.textId, row.textName, 0x148, 3.0, row.textY, 0.9, 0.4, row.text);
        for (int k = 0; k < 4; ++k)
            Add(into, row.ids[k], row.names[k], row.style, kPmuColumns[k], row.y, kPmuColumnWidth, row.h,
                row.captions[k]);
    }
    Add(into, 1285, "ID_T_CTK", 0x148, 3.0, 4.95, 0.9, 0.4, "Carriage tanks");
    // The carriage tanks' captions name the meniscus sensor the unit has.
    const bool hps = printer.Pmu().highPrecisionSensor;
    const char* const tanks[4][2] = {{"ID_PMU_CKD_FB", hps ? "HPS fb" : "CKD fb"},
                                     {"ID_PMU_SMC_FB", hps ? "SMC2 fb" : "SMC fb"},
                                     {"ID_PMU_CKD_A", hps ? "HPS analog" : "CKD analog"},
                                     {"ID_PMU_SMC_A", hps ? "SMC2 analog" : "SMC analog"}};
    // The four ids follow kMeniscusFeedback in the order of the captions above. The captions are
    // fixed when the page is built, so a different sensor type is named at the next build.
    for (int k = 0; k < 4; ++k)
        into.AddControlsCopy(1, 0, 0, kPmuColumns[k], 4.6, kPmuColumnWidth, 0.75, nullptr, 0x2948,
                             kMeniscusFeedback + k, tanks[k][0], {tanks[k][1]});
    Add(into, 1286, "ID_T_STS", 0x140, 3.0, 5.45, 0.9, 0.4, "Status");
    Add(into, kPmuStatus, "ID_PMU_STATUS", 0xC0, 4.0, 5.45, 3.0, 0.4);
    Add(into, kPmuDegasserTrap, "ID_PMU_DEGASSER_TRAP", 0x314A, 3.8, 5.95, 0.9, 0.4, "Degasser trap",
        "[17,17]");
    Add(into, kResetFault, "ID_PMU_RESET_FAULT", 0x2408, 4.0, 5.95, 1.0, 0.6, "Reset fault");
    Add(into, kCalibration, "ID_PMU_CALIBRATION", 0xC80240B, 5.0, 5.95, 1.0, 0.6, "Calibration");
    Add(into, kPidEnabled, "ID_PMU_PID_ENABLED", 0x802409, 6.0, 5.95, 1.0, 0.6, "PID enabled");
    // The tabs stand on the frame's top edge: at y 4.5 they covered the carriage tanks' row.
    Add(into, kPmuTab, "ID_PMU_TAB", kTabStyle, 3.0, 1.85, 0.8, 0.6, "PMU");
}

void Page::BuildBottomRows(ZRFpage& into, int model, int colours) {
    const bool pmu = IsPmuModel(model);
    // Both in the small font: "Degasser" is wider than its button in the default one.
    Add(into, 28, "ID_CAPPING", 0x401 | UI_FONT_SMALL, 1.8, 9.25, 0.75, 0.75, "Capping");
    if (!pmu)
        Add(into, kDegasserPower, "ID_DEBUG_DEGASSER_POWER", 0x400401 | UI_FONT_SMALL, 2.55, 9.25, 0.75, 0.75,
            "Degasser");
    const bool tanksChoice = model == model::kVq4 || model == model::kVq4x || model::kVq4_16Config.Has(model);
    if (tanksChoice && colours == kChannels)
        Add(into, kNumberOfTanks, "ID_NUMBER_OF_TANKS", 0x6028C8, 6.25, 9.25, 1.0, 0.75, "Number of tanks");
    if (!pmu) Add(into, kVacuumType, "ID_VACUUM_TYPE", 0x6028C8, 3.5, 9.25, 1.0, 0.75, "Vacuum type");
    if (model == model::kMiniVesto) {
        // The second tank's LEDs right of the first's: only as wide as the LED, they would otherwise cover
        // the first one's caption and LED.
        const double led = kit::Pixels(ZRFwidget::kLedSize), x2 = 7.83;
        Add(into, kAirTrap2, "ID_INKSUPPLY_AIR_TRAP2", 0x3149, x2, 9.35, led, 0.3, "", "[17,17]");
        Add(into, kDegasserTrap2, "ID_INKSUPPLY_DEGASSER_TRAP2", 0x3149, x2, 9.65, led, 0.3, "", "[17,17]");
    }
    if (model == model::kMiniVesto || model == model::kVqk20) {
        // The caption moves left on this model to leave room for the second tank's LED at 7.83.
        const double x = model == model::kMiniVesto ? 7.65 : 7.8;
        Add(into, kAirTrap, "ID_INKSUPPLY_AIR_TRAP", 0x3149, x, 9.35, 2.0, 0.3, "Air trap", "[17,17]");
        Add(into, kDegasserTrap, "ID_INKSUPPLY_DEGASSER_TRAP", 0x3149, x, 9.65, 2.0, 0.3, "Degasser trap",
            "[17,17]");
    }
}

// On the PMU models the groups lie on top of one another: 1290 and 1302 both stand at 3.3, 3.2.
// OnEnter and SelectTab must therefore keep all but one hidden. Elsewhere the places are distinct
// and no tabs are created.
void Page::BuildSettings(ZRFpage& into, bool pmu) {
    for (const SettingRow& row : kSettingRows) {
        const double* place = pmu ? row.pmu : row.other;
        if (place[2] == 0) continue;
        Add(into, row.id, row.name, row.style, place[0], place[1], place[2], place[3], row.caption);
    }
}

void Page::BuildControls(ZRFpage* target) {
    ZRFpage& into = kit::BuildTarget(*this, target);
    into.AddSubPage("MenuParms", 1101);
    const printer::Printer* printer = printer::Current();
    // Without a printer there is no model to lay out, so the page has its menu entry and nothing
    // more.
    if (printer == nullptr) return;
    const int model = printer->Model();
    const int colours = std::clamp(Parm(parm::kNumberOfColors), 0, kChannels);
    // Must come before the first builder that adds a label, or the ids would go on from the last
    // build.
    nextLabel_ = kLabels;
    BuildTopRows(into, model, colours, HeadColumns(model));
    const bool pmu = IsPmuModel(model);
    if (pmu)
        BuildPmuRows(into, *printer);
    else
        BuildChannelRows(into, colours, printer->InkSupply().pairing);
    BuildBottomRows(into, model, colours);
    BuildSettings(into, pmu);
}

// ---- Showing ----

void Page::OnEnter() {
    // Calibrate reads this flag when its first part ends, to tell whether the operator is still
    // there to type the pressure.
    shown_ = true;
    printer::Printer* printer = printer::Current();
    if (printer == nullptr) return;
    // Tells the printer that the page is open; OnLeave takes the request back, so the two calls
    // must stay paired.
    printer->SetRequest(printer::Request::InkPageShown, 0, true);
    for (int c = 0; c < kChannels; ++c)
        GetWidget(kColour + c)->SetImage(InkDropIcon(views::InkColumnColour(c)).c_str(), false);
    if (printer->InkSupply().pmuTestMode)
        for (const int id : kOtherMenuButtons) GetWidget(id)->SetEnabled(0);
    if (!IsPmuModel(printer->Model())) return;
    TabLed(kPmuTab, true);
    // The groups were all created visible and overlap, so the PMU panel is made the one on show,
    // and tab_ and its LED have to agree with that.
    ShowGroup(kSpittingGroup, false);
    ShowGroup(kRecirculationGroup, false);
    tab_ = kPmuPanel;
}

void Page::OnLeave() {
    // Cleared before Abandon is tried, so that a first part still running on the executor sees the
    // page closed when it ends and finishes the run itself.
    shown_ = false;
    printer::Printer* printer = printer::Current();
    if (printer == nullptr) return;
    printer->SetRequest(printer::Request::InkPageShown, 0, false);
    // A run that waits for the operator's pressure ends without it: the pressure is restored.
    if (calibration_.Abandon()) {
        // The posted event leads to Calibrate's asynchronous pass, which finishes the run there
        // and not in this call. If it cannot be posted, the log is the only sign.
        if (ZRFpanel* panel = ZRFpanel::Main();
            panel == nullptr || !panel->PostAsyncEvent(kCalibration, false))
            LogPrintf(GetLog(), kit::LogSource(), "PMU calibration: the restore could not start");
    }
}

void Page::UpdatePmu(const printer::PrinterView& printer) {
    const printer::PmuState pmu = printer.Pmu();
    Activate(kResetFault, pmu.fault);
    // Calibrating needs access level 3 and is not offered with the high precision sensor, whose
    // LED below is green without a calibration.
    Activate(kCalibration, printer.AccessLevel() >= 3 && !pmu.highPrecisionSensor);
    ZRFwidget* calibration = GetWidget(kCalibration);
    // Green stands for the high precision sensor or a calibration from the EEPROM, blue for one
    // from the parameters, and off for any other source.
    if (pmu.highPrecisionSensor || pmu.source == printer::PmuState::kEeprom)
        calibration->SetLed(1, kit::kGreen, false);
    else if (pmu.source == printer::PmuState::kParameters)
        calibration->SetLed(1, kit::kBlue, false);
    else
        calibration->SetLed(0, 0, false);
    GetWidget(kPressureValve)->SetValue(static_cast<int>(StatusOf(printer, status::kPressureValve)));
    GetWidget(kVacuumValve)->SetValue(static_cast<int>(StatusOf(printer, status::kVacuumValve)));
    GetWidget(kVentValve)->SetValue(static_cast<int>(StatusOf(printer, status::kVentValve)));
    // The unit gives the vacuum as a positive figure, and the page shows it as a negative
    // pressure: 250.7 becomes −250, as the cast cuts the fraction.
    GetWidget(kNegativeCurrent)->SetText("%d", -static_cast<int>(pmu.vacuum));
    GetWidget(kNegativeSwitches)->SetText("%u", pmu.vacuumSwitches);
    GetWidget(kPositiveCurrent)->SetText("%d", static_cast<int>(pmu.pressure));
    GetWidget(kPositiveSwitches)->SetText("%u", pmu.pressureSwitches);
    GetWidget(kNegativeCycle)->SetText("%d", pmu.lastNegativeSeconds);
    GetWidget(kPositiveCycle)->SetText("%d", pmu.lastPositiveSeconds);
    GetWidget(kPumpTime)->SetTextString(Duration(pmu.pumpSeconds));
    GetWidget(kPumpSwitches)->SetText("%u", pmu.pumpCycles);
    // The two sensors have different scales: a meniscus figure of 5530 is shown as −55.3, while
    // the other is divided by 10. Both change sign like the vacuum.
    GetWidget(kMeniscusFeedback)->SetText("%.1f", -pmu.meniscus / 100);
    GetWidget(kSmcFeedback)->SetText("%.1f", -pmu.smc / 10);
    GetWidget(kMeniscusAnalog)->SetText("%d", pmu.meniscusRaw);
    GetWidget(kSmcAnalog)->SetText("%d", pmu.smcRaw);
    GetWidget(kPidEnabled)->SetValue(pmu.pidEnabled ? 1 : 0);
    GetWidget(kPmuStatus)->SetTextString(pmu.statusText);
    GetWidget(kPmuDegasserTrap)->SetValue(pmu.degasserTrap ? 1 : 0);
    const printer::InkSupplyState ink = printer.InkSupply();
    GetWidget(kAirTrap)->SetValue(ink.airTrap[0]);
    GetWidget(kAirTrap2)->SetValue(ink.airTrap[1]);
    GetWidget(kDegasserTrap)->SetValue(ink.degasserTrap[0]);
    GetWidget(kDegasserTrap2)->SetValue(ink.degasserTrap[1]);
}

void Page::UpdateChannel(const printer::PrinterView& printer, const printer::InkSupplyState& ink, int c) {
    const size_t k = static_cast<size_t>(c);
    const printer::InkSupplyChannel& channel = ink.channels[k];
    const bool pmu = IsPmuModel(printer.Model());
    GetWidget(kMeniscus + c)->SetText("%.1f", channel.meniscus);
    GetWidget(kOutletValve + c)->SetValue(static_cast<int>(StatusOf(printer, status::kOutletValve + c)));
    GetWidget(kInletValve + c)->SetValue(static_cast<int>(StatusOf(printer, status::kInletValve + c)));
    // On the PMU models UpdatePmu has already set these three valves from the unit's single set.
    if (!pmu) {
        GetWidget(kPressureValve + c)
            ->SetValue(static_cast<int>(StatusOf(printer, status::kPressureValve + c)));
        GetWidget(kVacuumValve + c)->SetValue(static_cast<int>(StatusOf(printer, status::kVacuumValve + c)));
        GetWidget(kVentValve + c)->SetValue(static_cast<int>(StatusOf(printer, status::kVentValve + c)));
    }
    GetWidget(kCappingPump + c)->SetValue(static_cast<int>(StatusOf(printer, status::kCappingPump + c)));
    // A channel low on ink shows the low-ink icon; the colour icon blinks while the channel's pump loads.
    const bool low = StatusOf(printer, status::kInkLow + c) != 0;
    const bool loading = StatusOf(printer, status::kInkPumpLoading + c) != 0;
    GetWidget(kLowInk + c)->SetVisible(low ? 1 : 0);
    // The low-ink icon takes the colour icon's place, so low ink wins over loading. Without
    // either, the colour icon is steady.
    GetWidget(kColour + c)->SetVisible(!low && (!loading || (blinkCount_ & 1) != 0) ? 1 : 0);
    const bool disabled = Parm(kDisableLoading + c) != 0;
    const bool requested = printer.RequestSet(printer::Request::FillUp, c);
    // A requested fill-up stays pressable whatever its state, so that it can be cancelled; a new
    // one needs state 0. Both need loading allowed, channel status 2, room in the waste tank and
    // an active ink supply.
    Activate(kFillUp + c, !disabled && channel.status == 2 && (requested || channel.fillUpState == 0) &&
                              StatusOf(printer, status::kWasteTankFull) == 0 && ink.active);
    // With a single valve set a fill-up on one channel blocks them all. Otherwise the channel's
    // own bit counts: a mask of 4 blocks channel 2 and leaves the rest free.
    const bool idle = ink.singleValveSet ? ink.fillUpBusyMask == 0 : (ink.fillUpBusyMask & (1u << c)) == 0;
    for (const int id : {kPressureValve, kOutletValve, kInletValve, kVacuumValve, kVentValve, kCappingPump})
        Activate(id + c, idle && ink.active);
    // With shared tanks and a single valve set, channels 4 to 7 follow their partners:
    // DisableLoading on channel 2 also sets 5, so the upper buttons are locked.
    const bool mirrored = ink.singleValveSet && TankMirror(printer.Model(), c) >= 0 && c > 3;
    Activate(kDisableLoading + c, idle && ink.active && !mirrored);
    if (printer.AccessLevel() >= 4) GetWidget(kFillUp + c)->SetText("F [%d]", channel.fillUpCount);
    GetWidget(kFillUp + c)->SetLed(requested ? 1 : 0, channel.fillUpState, false);
    GetWidget(kDisableLoading + c)->SetLed(disabled ? 1 : 0, kit::kRed, false);
    GetWidget(kTankMax + c)->SetValue(ink.tankMax[k]);
    GetWidget(kTankMin + c)->SetValue(ink.tankMin[k]);
    if (printer.Model() == model::kMiniVesto) {
        // The second tanks follow the first ones in the same array: for channel 2 they are at
        // index 10.
        GetWidget(kTankMax2 + c)->SetValue(ink.tankMax[k + kChannels]);
        GetWidget(kTankMin2 + c)->SetValue(ink.tankMin[k + kChannels]);
    }
}

void Page::UpdateSettings(bool pmu) {
    if (tab_ == kSpitting) {
        const bool idle = Parm(kSpittingOnIdle) != 0, print = Parm(kSpittingOnPrint) != 0;
        for (const int id : {1291, 1292, 1293}) Activate(id, idle);
        for (const int id : {1296, 1297, 1298, 1299}) Activate(id, print);
        Activate(1301, Parm(kCleaningOnIdle) != 0);
    }
    // Off the PMU models the recirculation fields are on the page without a tab, so they are
    // updated regardless of tab_.
    if (!pmu || tab_ == kRecirculation)
        for (const int id : {1303, 1304}) Activate(id, Parm(kRecirculationEnable) != 0);
}

void Page::OnUpdate(bool blink) {
    printer::Printer* printer = printer::Current();
    if (printer == nullptr) return;
    // DisableLoading and FillUp call OnUpdate with false to show a press at once, which leaves the
    // blink phase alone.
    blinkCount_ += blink ? 1 : 0;
    // The capping's LED: on while the capping is not open; green while the heads are capped.
    GetWidget(28)->SetLed(StatusOf(*printer, status::kCappingOpenLast) == 0 ? 1 : 0,
                          StatusOf(*printer, status::kCappingClosedLast) != 0 ? kit::kGreen : kit::kYellow,
                          false);
    const int model = printer->Model();
    const bool pmu = IsPmuModel(model);
    if (pmu) UpdatePmu(*printer);
    const printer::InkSupplyState ink = printer->InkSupply();
    const int rows = std::clamp(Parm(parm::kHeadsPerColor), 0, 8);
    const int columns = HeadColumns(model);
    // Averages the head rows of a column: 40, 41 and 42 give 41.0. With no rows it shows 0.0 and
    // avoids dividing by zero. Groups have a field at their first column, and that is the column
    // averaged there.
    for (int c = 0; c < columns; ++c) {
        float sum = 0;
        for (int r = 0; r < rows; ++r)
            sum += ink.channels[static_cast<size_t>(c)].headTemperatures[static_cast<size_t>(r)];
        GetWidget(kTemperature + c)->SetText("%.1f", rows > 0 ? sum / rows : 0.0f);
    }
    const int colours = std::clamp(Parm(parm::kNumberOfColors), 0, kChannels);
    for (int c = 0; c < colours; ++c) UpdateChannel(*printer, ink, c);
    // The icons go by head column and may outnumber the colours; the loop above does not reach the
    // extra ones, so their low-ink icons are hidden here.
    for (int c = colours; c < kChannels; ++c) GetWidget(kLowInk + c)->SetVisible(0);
    GetWidget(kDegasserPower)->SetValue(static_cast<int>(StatusOf(*printer, status::kDegasserPower)));
    if (!pmu) Activate(kPmuTab, false);
    UpdateSettings(pmu);
    // The calibration waits for the operator's pressure: the keyboard, here on the UI thread.
    if (shown_ && calibration_.TakeKeyboard()) {
        calibration_.Typed(AskCalibrationPressure());
        ZRFpanel* panel = ZRFpanel::Main();
        if (panel == nullptr || !panel->PostAsyncEvent(kCalibration, false))
            LogPrintf(GetLog(), kit::LogSource(), "PMU calibration: the restore could not start");
    }
}

std::optional<int> Page::AskCalibrationPressure() {
    ZRFparm& entered = ZRFparm::ById(kEnteredPressure);
    // The entry uses the calibration's own keyboard page, which is set before the parameter is
    // opened for editing.
    entered.SetKeyboardPage(ZRFpage::Find(PmuCalibrationPageName()));
    ZRFpanel* panel = ZRFpanel::Main();
    // No value means that there is no panel or the entry was not accepted, which the caller passes
    // on as it is. A typed 0 is a value.
    if (panel == nullptr || !panel->EditParameter("Enter current pressure (mbar)", &entered, false))
        return std::nullopt;
    return static_cast<int>(entered);
}

// ---- Presses ----

bool Page::ToggleOutput(printer::Printer& printer, int id) {
    // Pairs the button of channel 0 with its output of channel 0; the channel is added to both.
    static constexpr std::pair<int, int> kOutputs[] = {
        {kInletValve, output::kInletValve},       {kOutletValve, output::kOutletValve},
        {kPressureValve, output::kPressureValve}, {kVacuumValve, output::kVacuumValve},
        {kVentValve, output::kVentValve},         {kCappingPump, output::kCappingPump},
    };
    for (const auto& [first, out] : kOutputs) {
        const std::optional<int> c = ChannelOf(id, first);
        if (!c) continue;
        // The output's number also serves as the status id that tells its state. The new value
        // comes from that state and not from the button, so any state but 0 switches the output
        // off.
        printer.SetOutput(out + *c, StatusOf(printer, out + *c) == 0 ? 1 : 0);
        RedrawPages();
        return true;
    }
    return false;
}

void Page::DisableLoading(printer::Printer& printer, int channel) {
    // The parameter already holds the new choice when the event arrives; here it is sent to the
    // output.
    const int value = Parm(kDisableLoading + channel);
    printer.SetOutput(output::kLoadingDisabled + channel, value);
    const int mirror = TankMirror(printer.Model(), channel);
    // Without a partner the work is done. Otherwise the partner's parameter and output take the
    // same value, so the pair cannot differ after a press.
    if (mirror < 0) return;
    // Channels c and 7 − c share one tank.
    ZRFparm::ById(kDisableLoading + mirror) = value;
    printer.SetOutput(output::kLoadingDisabled + mirror, value);
    OnUpdate(false);
}

// Toggles the fill-up request of a channel, in one or two passes. Cancelling, or starting with the
// capping open or in the PMU test mode, is done at once. Any other start posts its own event, and
// the asynchronous pass opens the capping and moves the carriage before it sets the request.
bool Page::FillUp(printer::Printer& printer, int channel, bool async) {
    const bool requested = printer.RequestSet(printer::Request::FillUp, channel);
    if (!async && !requested && StatusOf(printer, status::kCappingOpen) == 0 &&
        !printer.InkSupply().pmuTestMode) {
        // The capping opens and the carriage comes over it first: on the executor.
        ZRFpanel* panel = ZRFpanel::Main();
        if (panel == nullptr || !panel->PostAsyncEvent(kFillUp + channel, true))
            LogPrintf(GetLog(), kit::LogSource(), "Ink fill-up %d: busy, not started", channel + 1);
        return true;
    }
    if (async) {
        // If the capping or the carriage does not get there, the request stays unset, so no ink is
        // asked for with the carriage out of place.
        if (!printer.MoveCapping(printer::CappingMove::Open)) return true;
        // The jog speed is a percentage of the maximum: 30 of 2000 gives 600. Multiplying first
        // keeps the whole-number division from losing the percentage.
        const int32_t speed = Parm(kCarriageJogSpeed) * Parm(kCarriageMaxSpeedRange) / 100;
        if (!printer.MoveCarriage(Parm(kCappingPosition), speed)) return true;
    }
    // Read again and not taken from requested, because the state may have changed while the
    // capping and the carriage moved.
    const bool next = !printer.RequestSet(printer::Request::FillUp, channel);
    printer.SetRequest(printer::Request::FillUp, channel, next);
    // The partner gets the same new state and is not toggled by itself; if the two had drifted
    // apart, this brings them together again.
    if (const int mirror = TankMirror(printer.Model(), channel); mirror >= 0)
        printer.SetRequest(printer::Request::FillUp, mirror, next);
    // OnUpdate touches the widgets, so the executor's pass posts a redraw while the UI thread's
    // pass updates directly.
    if (async)
        PostRedraw();
    else
        OnUpdate(false);
    return true;
}

// Copies the edited value to the whole group, so the heads that share a field get one setpoint.
// For a group of 4, channel 6 & ~3 is 4, and channels 4 to 7 are written. The value is cut to a
// whole number on the way.
void Page::TemperatureEdited(int model, int channel) {
    const int group = GroupSize(model);
    if (group == 1) return;
    const int value = static_cast<int>(ZRFparm::ById(kTargetTemperature + channel).Value());
    const int first = channel & ~(group - 1);
    for (int c = first; c < std::min(first + group, kChannels); ++c)
        ZRFparm::ById(kTargetTemperature + c) = value;
}

void Page::MeniscusEntered(printer::Printer& printer, int channel) {
    ZRFparm& entered = ZRFparm::ById(kEnteredPressure);
    // Clears the last entry, so the keyboard does not start from an old pressure.
    entered.SetValue(0.0);
    if (IsPmuModel(printer.Model())) return;
    ZRFpanel* panel = ZRFpanel::Main();
    if (panel == nullptr || !panel->EditParameter("Enter current pressure (mbar)", &entered, false)) return;
    // The pressure is negative, so a 55 typed without its sign is taken as −55.
    if (static_cast<int>(entered) > 0) entered = -static_cast<int>(entered);
    const int g = OffsetChannel(printer.InkSupply().pairing, channel);
    if (g < 0 || g >= kChannels) return;
    ZRFparm& offset = ZRFparm::ById(kFeedbackOffset + g);
    // The old offset is taken out and the heads' status updated before the reading is used.
    // Otherwise the reading would still contain the old offset, and the new one would be worked
    // out from a corrected value. The second update after the new offset brings the status in line
    // with it.
    offset = 0;
    printer.UpdateHeadsStatus();
    const double reading = printer.InkSupply().channels[static_cast<size_t>(g)].meniscus;
    offset = FeedbackOffset(reading, static_cast<int>(entered), ZRFparm::ById(parm::kInkTanksHeight).Value());
    printer.UpdateHeadsStatus();
}

// Shows one group and hides the other two, which occupy the same places. tab_ is kept for
// UpdateSettings.
void Page::SelectTab(int tab) {
    tab_ = tab;
    ShowGroup(kPmuGroup, tab == kPmuPanel);
    ShowGroup(kSpittingGroup, tab == kSpitting);
    // If recirculation is not installed its tab can still be chosen and lights up, but its
    // controls stay hidden.
    const bool recirculation = tab == kRecirculation && Parm(kRecirculationInstalled) != 0;
    ShowGroup(kRecirculationGroup, recirculation);
    TabLed(kPmuTab, tab == kPmuPanel);
    TabLed(kSpittingTab, tab == kSpitting);
    TabLed(kRecirculationTab, tab == kRecirculation);
}

bool Page::Calibrate(printer::Printer& printer, bool async) {
    // Gives the run the panel's clock, or the system's without a panel, and a way to ask for a
    // redraw. PostRedraw is what gets OnUpdate called on the UI thread, where the keyboard can
    // open.
    const PmuCalibrationRun::Waits waits{
        ZRFpanel::Main() != nullptr ? ZRFpanel::Main()->Clock() : os::Clock::system(), PostRedraw};
    if (async) {
        // The same event serves both halves: a run in its starting stage begins, and in any other
        // stage the event means that the pressure was typed or the run abandoned, so it is
        // finished.
        if (calibration_.GetStage() == PmuCalibrationRun::kStarting)
            calibration_.Begin(printer, waits);
        else
            calibration_.Finish(printer, waits);
        // The page was left while the first part ran: nobody asks for the pressure.
        if (!shown_ && calibration_.Abandon()) calibration_.Finish(printer, waits);
        return true;
    }
    // The run is claimed before it is posted, so a second press in the meantime finds it taken and
    // does nothing. If the event cannot be posted the claim is given back, or later presses would
    // be refused.
    if (!calibration_.Claim(printer)) return true;
    ZRFpanel* panel = ZRFpanel::Main();
    if (panel == nullptr || !panel->PostAsyncEvent(kCalibration, true)) calibration_.Release();
    return true;
}

bool Page::OnEvent(int id, bool async) {
    printer::Printer* printer = printer::Current();
    if (printer == nullptr) return ZRFpage::OnEvent(id, async);
    const int model = printer->Model();
    // Calibration and fill-up come before the async test below because they have an asynchronous
    // pass of their own; other asynchronous events go to the base page.
    if (id == kCalibration) return Calibrate(*printer, async);
    if (const std::optional<int> c = ChannelOf(id, kFillUp)) return FillUp(*printer, *c, async);
    if (async) return ZRFpage::OnEvent(id, async);
    if (const std::optional<int> c = ChannelOf(id, kColour)) {
        if (printer->AccessLevel() < 4) return true;
        // The request follows the button's state: pressed sets it, and an event with the button
        // released clears it. Below access level 4 the press is swallowed without effect.
        const bool pressed = GetWidget(id)->pressed;
        printer->SetRequest(printer::Request::ForceLoading, *c, pressed);
        LogPrintf(GetLog(), kit::LogSource(), "Plotter.InkSupply.ForceLoading[%d]=%d", *c, pressed ? 1 : 0);
        return true;
    }
    if (ToggleOutput(*printer, id)) return true;
    if (const std::optional<int> c = ChannelOf(id, kDisableLoading)) {
        DisableLoading(*printer, *c);
        return true;
    }
    if (const std::optional<int> c = ChannelOf(id, kTargetTemperature)) {
        TemperatureEdited(model, *c);
        return true;
    }
    if (const std::optional<int> c = ChannelOf(id, kMeniscus)) {
        MeniscusEntered(*printer, *c);
        return true;
    }
    switch (id) {
        case kVacuumType:
            printer->SetOutput(output::kDegasserPower, Parm(kVacuumType));
            return true;
        case kDegasserPower:
            printer->SetOutput(output::kDegasserPower,
                               StatusOf(*printer, status::kDegasserPower) == 0 ? 1 : 0);
            return true;
        case kPidEnabled:
            // The new state is the opposite of what the unit reports, not of what the button
            // shows.
            printer->EnableMeniscusPid(!printer->Pmu().pidEnabled);
            return true;
        case kResetFault:
            printer->ResetPmuFault();
            return true;
        case kPmuTab:
            SelectTab(kPmuPanel);
            return true;
        case kSpittingTab:
            SelectTab(kSpitting);
            return true;
        case kRecirculationTab:
            SelectTab(kRecirculation);
            return true;
        default:
            return ZRFpage::OnEvent(id, async);
    }
}

const char* InkSupplyPageName() {
    return kName;
}
